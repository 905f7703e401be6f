/*
 * Checks two container behaviours. zem::flat_map keeps entries in append order and sets sorted to
 * false until a lookup sorts them, then finds keys by search. zem::Event is ordered so that
 * std::priority_queue yields the smallest key first, not the largest.
 */
#include <gtest/gtest.h>

#include <queue>
#include <stdexcept>
#include <string>

#include "zem/flat_map.hpp"
#include "zem/program.hpp"

namespace {

TEST(FlatMap, SortsOnFirstLookupAndFindsEveryKey) {
    zem::flat_map<unsigned int, std::string> m;
    EXPECT_TRUE(m.sorted);
    for (unsigned int k : {5u, 1u, 16u, 0u, 3u}) m.append(k, std::to_string(k));
    EXPECT_FALSE(m.sorted);
    EXPECT_EQ(m.entries.front().first, 5u) << "insertion order until a lookup";
    // This lookup is what sorts the map; iteration afterwards goes in ascending key order.
    EXPECT_EQ(m.at(16u), "16");
    EXPECT_TRUE(m.sorted);
    unsigned int previous = 0;
    for (auto const& [key, value] : m) {
        EXPECT_LE(previous, key);
        previous = key;
    }
    for (unsigned int k : {0u, 1u, 3u, 5u, 16u}) EXPECT_EQ(m.at(k), std::to_string(k));
}

TEST(FlatMap, MissingKeyIsKeyNotFound) {
    zem::flat_map<unsigned int, int> m;
    m.append(1u, 10);
    try {
        m.at(2u);
        FAIL();
    } catch (std::out_of_range const& e) {
        // A missing key throws std::out_of_range with this exact message, and so does any lookup
        // in an empty map.
        EXPECT_STREQ(e.what(), "Key not found");
    }
    zem::flat_map<unsigned int, int> empty;
    EXPECT_THROW(empty.at(0u), std::out_of_range);
}

TEST(FlatMap, SignedEnumKeysSortSigned) {
    enum Key : int { minus = -1, zero = 0, two = 2 };
    zem::flat_map<Key, unsigned int> m;
    m.append(two, 0);
    m.append(minus, 1);
    m.append(zero, 2);
    EXPECT_EQ(m.at(minus), 1u);
    // After sorting, the enum's signed value decides the order, so −1 comes before 0 and 2.
    EXPECT_EQ(m.entries.front().first, minus);
}

TEST(EventQueue, SmallestKeyComesFirst) {
    std::priority_queue<zem::Event> q;
    for (std::uint32_t k : {7u, 0xFFFFFFF0u, 1u, 3u}) q.push({k, 0});
    // 0xFFFFFFF0 is pushed second but stays at the back, because the queue orders by key value,
    // not by insertion.
    EXPECT_EQ(q.top().key, 1u);
    q.pop();
    EXPECT_EQ(q.top().key, 3u);
}

}  // namespace
