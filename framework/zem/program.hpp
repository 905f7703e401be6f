#pragma once

#include <cstdint>
#include <string>

#include "zem/flat_map.hpp"
#include "zem/variant.hpp"

namespace zem {

// One program slot: a name of any length and one stored value per parameter
// identifier.
struct Program {
    std::string name;
    flat_map<unsigned int, value_variant> values;
};

// An ordering key and a payload word reserved for timed events (parameter
// changes at a frame offset). Nothing queues one yet; the queue orders the
// smallest key first.
struct Event {
    std::uint32_t key;
    std::uint32_t payload;
};

inline bool operator<(Event const& a, Event const& b) { return a.key > b.key; }

static_assert(sizeof(Event) == 8);

}  // namespace zem
