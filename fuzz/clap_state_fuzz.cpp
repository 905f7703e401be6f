// Arbitrary bytes as a CLAP state, for a plug-in the first byte picks, read
// through a stream that delivers as many bytes per call as the second byte
// says (one at a time included). A state that is refused changes nothing; one
// that is taken saves again to a state that loads whole, and from then on the
// bytes stay fixed. A second byte of 255 gives a stream that fails (answers
// -1) where the bytes end: the state is refused and nothing changes.
//
// Nothing here processes audio, so three instances of each plug-in are kept
// for the whole run. The first is reset before each input as a host resets
// one it keeps, by loading the state a fresh instance saved; the other two
// only ever load whole states an instance saved, which set every value of
// every slot and the program, so nothing of an earlier input survives in them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "clap_fuzz_support.hpp"

namespace {

namespace c = zem::clap;

struct Reader {
    std::uint8_t const* data;
    std::size_t size;
    std::size_t step;
    bool fails;
    std::size_t pos = 0;
};

bool load(fuzz_clap::Instance& x, std::uint8_t const* data, std::size_t size, std::size_t step, bool fails = false) {
    Reader r{data, size, step, fails};
    c::clap_istream_t const s{&r, [](c::clap_istream_t const* st, void* buffer, std::uint64_t want) -> std::int64_t {
                                  auto* rd = static_cast<Reader*>(st->ctx);
                                  std::size_t n = rd->size - rd->pos;
                                  if (n == 0 && rd->fails) return -1;
                                  if (n > rd->step) n = rd->step;
                                  if (n > want) n = static_cast<std::size_t>(want);
                                  if (n) std::memcpy(buffer, rd->data + rd->pos, n);
                                  rd->pos += n;
                                  return static_cast<std::int64_t>(n);
                              }};
    return x.state->load(x.plugin, &s);
}

std::string save(fuzz_clap::Instance& x) {
    std::string out;
    c::clap_ostream_t const s{&out, [](c::clap_ostream_t const* st, void const* buffer, std::uint64_t n) -> std::int64_t {
                                  // Takes at most 5 bytes per call: the plug-in must keep writing.
                                  std::size_t const take = n < 5 ? static_cast<std::size_t>(n) : 5;
                                  static_cast<std::string*>(st->ctx)->append(static_cast<char const*>(buffer), take);
                                  return static_cast<std::int64_t>(take);
                              }};
    if (!x.state->save(x.plugin, &s)) std::abort();
    return out;
}

// An instance kept for the run, and what a fresh one saved.
struct Kept {
    fuzz_clap::Instance x;
    std::string pristine;
    explicit Kept(std::size_t which) : x(which), pristine(save(x)) {}

    fuzz_clap::Instance& reset() {
        if (!load(x, reinterpret_cast<std::uint8_t const*>(pristine.data()), pristine.size(), SIZE_MAX)) std::abort();
        x.host.rescans = 0;
        x.host.restarts = 0;
        return x;
    }
};

fuzz_clap::Instance& kept(std::size_t which, std::size_t k) {
    static std::unique_ptr<Kept> all[fuzz_clap::Suite::count][3];
    std::unique_ptr<Kept>& slot = all[which % fuzz_clap::Suite::count][k];
    if (!slot) slot = std::make_unique<Kept>(which);
    return k == 0 ? slot->reset() : slot->x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 2) return 0;
    std::size_t const which = data[0];
    std::size_t const step = data[1] == 0 ? SIZE_MAX : data[1] % 17 + 1;
    bool const fails = data[1] == 255;
    // The host's bytes exactly: a read past them is a sanitizer report.
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(size - 2 ? size - 2 : 1));
    if (size > 2) std::memcpy(bytes, data + 2, size - 2);

    fuzz_clap::Instance& first = kept(which, 0);
    std::string const before = save(first);
    bool const taken = load(first, bytes, size - 2, step, fails);
    std::free(bytes);
    std::string const after = save(first);
    if (!taken) {
        if (after != before) std::abort();  // refused, and something changed
        if (first.host.rescans != 0) std::abort();
        return 0;
    }
    if (first.host.rescans != 1 || fails) std::abort();

    fuzz_clap::Instance& second = kept(which, 1);
    if (!load(second, reinterpret_cast<std::uint8_t const*>(after.data()), after.size(), 1)) std::abort();
    std::string const again = save(second);
    if (again.size() != after.size()) std::abort();
    fuzz_clap::Instance& third = kept(which, 2);
    if (!load(third, reinterpret_cast<std::uint8_t const*>(again.data()), again.size(), 3)) std::abort();
    if (save(third) != again) std::abort();
    return 0;
}
