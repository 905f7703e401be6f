// reliability_render <library.so>: loads one plug-in library alone in this
// process and prints one line per coexistence step. A step whose rendering
// differs between two fresh instances (a per-instance random draw) prints "*".
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "coexistence.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <plug-in library>\n", argv[0]);
        return 2;
    }
    try {
        auto library = zem::host::Library::open(argv[1]);
        for (int step = 0; step < reliability::coexistence::steps; ++step) {
            reliability::Instance a{library};
            reliability::Instance b{library};
            std::string const first = reliability::coexistence::run_step(a, step);
            std::string const second = reliability::coexistence::run_step(b, step);
            std::printf("%s\n", first == second ? first.c_str() : "*");
        }
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
