// Arbitrary bytes as a state chunk, loaded as a bank and as a program, for the
// plug-in class the build chose (ZEM_FUZZ_HEADER, ZEM_FUZZ_CLASS). Whatever
// was read must write back and read again to the same bytes (after one round
// trip, see below), and nothing may crash, leak or read outside the host's bytes.
//
// Nothing here processes audio, so the three instances are kept for the whole
// run (creating them anew cost a ring plug-in far more than the chunk). The
// first is reset before each input as a host resets an instance it keeps
// (fuzz::Kept). The other two need no reset: each loads a whole bank that an
// instance saved, which names every slot and sets every value of it, after
// the program is selected, so nothing of an earlier input survives in them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.hpp"

namespace {

using fuzz::AEffect;
using fuzz::dispatch;
using fuzz::save;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    bool const bank = (size & 1) != 0;
    // The host's bytes live exactly as long as the call and no longer: a copy of
    // the exact size lets the sanitizer catch any read past them.
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(bytes, data, size);

    static fuzz::Kept kept[3];
    AEffect* first = kept[0].reset();
    dispatch(first, zem::vst::effSetProgram, 0, static_cast<std::intptr_t>(size % 8), nullptr);
    dispatch(first, zem::vst::effSetChunk, bank ? 0 : 1, static_cast<std::intptr_t>(size), bytes);
    std::free(bytes);

    // A slot never looked up keeps its values in table order, one that was
    // loaded is sorted by identifier: where the two orders differ (Slopecut,
    // Echolane) the first round trip may reorder records, never change their
    // number or size, and from then on the bytes are fixed. (A kept instance
    // has every slot looked up by its reset; fresh ones, which the sequence
    // target makes, write untouched slots in table order.)
    std::string const written = save(first, true);
    std::string again;
    AEffect* second = kept[1].instance();
    dispatch(second, zem::vst::effSetProgram, 0, static_cast<std::intptr_t>(size % 8), nullptr);
    dispatch(second, zem::vst::effSetChunk, 0, static_cast<std::intptr_t>(written.size()),
             const_cast<char*>(written.data()));
    again = save(second, true);
    if (again.size() != written.size()) std::abort();
    AEffect* third = kept[2].instance();
    dispatch(third, zem::vst::effSetProgram, 0, static_cast<std::intptr_t>(size % 8), nullptr);
    dispatch(third, zem::vst::effSetChunk, 0, static_cast<std::intptr_t>(again.size()), again.data());
    if (save(third, true) != again) std::abort();
    return 0;
}
