// Arbitrary bytes as a state chunk, loaded as a bank and as a program, for the
// plug-in class the build chose (ZEM_FUZZ_HEADER, ZEM_FUZZ_CLASS). Whatever
// was read must write back and read again to the same bytes (after one round
// trip, see below), and nothing may crash, leak or read outside the host's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include ZEM_FUZZ_HEADER

namespace {

using Plugin = ZEM_FUZZ_CLASS;
using zem::vst::AEffect;

std::intptr_t dispatch(AEffect* e, std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr) {
    return e->dispatcher(e, opcode, index, value, ptr, 0.0f);
}

std::string save(AEffect* e, bool bank) {
    void* data = nullptr;
    auto const size = dispatch(e, zem::vst::effGetChunk, bank ? 0 : 1, 0, &data);
    return std::string(static_cast<char const*>(data), static_cast<std::size_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    bool const bank = (size & 1) != 0;
    // The host's bytes live exactly as long as the call and no longer: a copy of
    // the exact size lets the sanitizer catch any read past them.
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(bytes, data, size);

    AEffect* first = zem::vst::create_plugin<Plugin>(nullptr);
    dispatch(first, zem::vst::effSetProgram, 0, static_cast<std::intptr_t>(size % 8), nullptr);
    dispatch(first, zem::vst::effSetChunk, bank ? 0 : 1, static_cast<std::intptr_t>(size), bytes);
    std::free(bytes);

    // A slot never looked up keeps its values in table order, one that was
    // loaded is sorted by identifier: where the two orders differ (Slopecut,
    // Echolane) the first round trip may reorder records, never change their
    // number or size, and from then on the bytes are fixed.
    std::string const written = save(first, true);
    std::string again;
    AEffect* second = zem::vst::create_plugin<Plugin>(nullptr);
    dispatch(second, zem::vst::effSetProgram, 0, static_cast<std::intptr_t>(size % 8), nullptr);
    dispatch(second, zem::vst::effSetChunk, 0, static_cast<std::intptr_t>(written.size()),
             const_cast<char*>(written.data()));
    again = save(second, true);
    if (again.size() != written.size()) std::abort();
    AEffect* third = zem::vst::create_plugin<Plugin>(nullptr);
    dispatch(third, zem::vst::effSetProgram, 0, static_cast<std::intptr_t>(size % 8), nullptr);
    dispatch(third, zem::vst::effSetChunk, 0, static_cast<std::intptr_t>(again.size()), again.data());
    if (save(third, true) != again) std::abort();
    dispatch(third, zem::vst::effClose, 0, 0, nullptr);

    dispatch(first, zem::vst::effClose, 0, 0, nullptr);
    dispatch(second, zem::vst::effClose, 0, 0, nullptr);
    return 0;
}
