// A plug-in that answers the host normally and dies with SIGSEGV in its first
// processing call, as a buggy plug-in would.
#include <csignal>

#include "zem/vst2/abi.hpp"

using namespace zem::vst;

namespace {

AEffect g_record{};

std::intptr_t dispatcher(AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void* ptr, float) {
    if (opcode == effGetEffectName && ptr != nullptr) {
        static char const name[] = "Crasher";
        for (unsigned i = 0; i < sizeof name; ++i) static_cast<char*>(ptr)[i] = name[i];
        return 1;
    }
    return 0;
}
void process(AEffect*, float**, float**, std::int32_t) { std::raise(SIGSEGV); }
void set_parameter(AEffect*, std::int32_t, float) {}
float get_parameter(AEffect*, std::int32_t) { return 0.0f; }

}  // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(HostCallback) {
    g_record = AEffect{};
    g_record.magic = kEffectMagic;
    g_record.dispatcher = dispatcher;
    g_record.setParameter = set_parameter;
    g_record.getParameter = get_parameter;
    g_record.processReplacing = process;
    g_record.numInputs = 2;
    g_record.numOutputs = 2;
    g_record.flags = effFlagsCanReplacing;
    return &g_record;
}
