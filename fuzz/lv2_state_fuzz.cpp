// Arbitrary LV2 states through the glue's restore, for the plug-in class the
// build chose: a bank property of any bytes and type, a program property of
// any value, size and type, or none. A refused state changes nothing; a taken
// one saves a state that restores into a fresh instance to the same state; the
// instance processes afterwards; nothing crashes, leaks or reads outside the
// host's bytes.
//
// Input: byte 0 picks the properties (bit 0: a program property; bits 1-2 its
// type: Int, Long, Float, Chunk; bit 3: its size off by one; bit 4: the bank
// typed String) and with bits 5-7 the rate the instances run at (48 kHz, else
// low ones, where Echolane's ring is short), bytes 1-4 the program value, the
// rest the bank's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>

#include ZEM_FUZZ_HEADER
#include "lv2_fuzz_support.hpp"
#include "runtime.hpp"
#include "zem/lv2/instance.hpp"

namespace {

using Plugin = ZEM_FUZZ_CLASS;
using Descriptor = zem::lv2::Descriptor<Plugin>;

using Map = fuzz_lv2::UridMap;

struct Property {
    std::uint32_t key;
    std::uint32_t type;
    std::vector<std::uint8_t> bytes;
};
using State = std::vector<Property>;

LV2_State_Status store(LV2_State_Handle h, std::uint32_t key, void const* value, std::size_t size, std::uint32_t type,
                       std::uint32_t) {
    auto const* b = static_cast<std::uint8_t const*>(value);
    static_cast<State*>(h)->push_back({key, type, std::vector<std::uint8_t>(b, b + size)});
    return LV2_STATE_SUCCESS;
}

// Each property in a heap block of exactly its size: a read past it is a report.
struct Retrieval {
    State const* state;
    std::vector<void*> blocks;
    ~Retrieval() {
        for (void* b : blocks) std::free(b);
    }
};

void const* retrieve(LV2_State_Handle h, std::uint32_t key, std::size_t* size, std::uint32_t* type, std::uint32_t* flags) {
    auto& r = *static_cast<Retrieval*>(h);
    for (Property const& p : *r.state) {
        if (p.key != key) continue;
        void* block = std::malloc(p.bytes.empty() ? 1 : p.bytes.size());
        if (!p.bytes.empty()) std::memcpy(block, p.bytes.data(), p.bytes.size());
        r.blocks.push_back(block);
        *size = p.bytes.size();
        *type = p.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return block;
    }
    return nullptr;
}

struct Instance {
    explicit Instance(double rate_) : rate(rate_) {}
    double rate;
    Map map;
    LV2_Feature const* features[2] = {&map.feature, nullptr};
    LV2_Descriptor const* d = Descriptor::get();
    LV2_Handle h = d->instantiate(d, rate, "", features);
    LV2_State_Interface const* state = static_cast<LV2_State_Interface const*>(d->extension_data(LV2_STATE__interface));

    ~Instance() { d->cleanup(h); }
    State save() {
        State s;
        if (state->save(h, store, &s, 0, features) != LV2_STATE_SUCCESS) std::abort();
        return s;
    }
    LV2_State_Status restore(State const& s) {
        Retrieval r{&s, {}};
        return state->restore(h, retrieve, &r, 0, features);
    }
};

std::vector<std::uint8_t> const& bytes_of(State const& s, std::uint32_t key) {
    for (Property const& p : s)
        if (p.key == key) return p.bytes;
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 5) return 0;
    std::uint8_t const flags = data[0];
    static constexpr double rates[] = {48000.0, 1000.0, 2000.0, 4000.0, 8000.0, 11025.0, 22050.0, 44100.0};
    Instance first(rates[flags >> 5]);
    if (!first.h) std::abort();
    Map& map = first.map;
    std::uint32_t const bank_key = map.id(zem::lv2::state_bank_uri);
    std::uint32_t const program_key = map.id(zem::lv2::state_program_uri);

    State input;
    input.push_back({bank_key, map.id((flags & 0x10) ? LV2_ATOM__String : LV2_ATOM__Chunk),
                     std::vector<std::uint8_t>(data + 5, data + size)});
    if (flags & 0x01) {
        static char const* const types[] = {LV2_ATOM__Int, LV2_ATOM__Long, LV2_ATOM__Float, LV2_ATOM__Chunk};
        std::vector<std::uint8_t> value(data + 1, data + 5);
        if (flags & 0x08) value.push_back(0);
        input.push_back({program_key, map.id(types[(flags >> 1) & 3]), value});
    }

    State const before = first.save();
    LV2_State_Status const status = first.restore(input);
    State const after = first.save();
    if (status != LV2_STATE_SUCCESS) {
        // Refused: the same state as before, program included.
        if (bytes_of(after, bank_key) != bytes_of(before, bank_key)) std::abort();
        if (bytes_of(after, program_key) != bytes_of(before, program_key)) std::abort();
    } else {
        // Taken: it carries over to a fresh instance, and from there on saves the
        // same bytes (the first load may put a program's values in key order).
        Instance second(first.rate);
        if (second.restore(after) != LV2_STATE_SUCCESS) std::abort();
        State const again = second.save();
        if (bytes_of(again, program_key) != bytes_of(after, program_key)) std::abort();
        if (bytes_of(again, bank_key).size() != bytes_of(after, bank_key).size()) std::abort();
    }

    // It still processes.
    std::vector<float> in(64, 0.25f);
    std::vector<std::vector<float>> out(static_cast<std::size_t>(zem::Plugin<Plugin>::num_outputs), std::vector<float>(64));
    for (std::uint32_t c = 0; c < 2; ++c) first.d->connect_port(first.h, c, in.data());
    for (std::size_t c = 0; c < out.size(); ++c) first.d->connect_port(first.h, static_cast<std::uint32_t>(2 + c), out[c].data());
    first.d->activate(first.h);
    first.d->run(first.h, 64);
    return 0;
}
