// A library whose only entry point is `main`, returning what the test asks for:
// mode 0 no record, 1 a record without the magic, 2 a record without a dispatcher,
// 3 a valid record that does nothing.
#include "zem/vst2/abi.hpp"

using namespace zem::vst;

namespace {

int g_mode = 3;
AEffect g_record{};

std::intptr_t dispatcher(AEffect*, std::int32_t, std::int32_t, std::intptr_t, void*, float) { return 0; }

}  // namespace

extern "C" __attribute__((visibility("default"))) void zem_fake_set_mode(int mode) { g_mode = mode; }

// A C++ function cannot be called main and return a pointer; the assembler name does it.
extern "C" __attribute__((visibility("default"))) AEffect* zem_fake_entry(HostCallback host) __asm__("main");
extern "C" AEffect* zem_fake_entry(HostCallback) {
    if (g_mode == 0) return nullptr;
    g_record = AEffect{};
    g_record.magic = g_mode == 1 ? 0x12345678 : kEffectMagic;
    g_record.dispatcher = g_mode == 2 ? nullptr : dispatcher;
    return &g_record;
}
