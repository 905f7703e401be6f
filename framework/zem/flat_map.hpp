#pragma once

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zem {

// A small map kept in one vector: appended in any order, sorted by key on the
// first lookup, then searched by bisection without allocating. No removal.
template <class K, class V>
class flat_map {
public:
    using value_type = std::pair<K, V>;

    struct CompareElem {
        bool operator()(value_type const& a, value_type const& b) const { return a.first < b.first; }
        bool operator()(value_type const& a, K const& key) const { return a.first < key; }
    };

    std::vector<value_type> entries;
    bool sorted = true;

    // Keys are not checked for duplicates: the framework appends each key once.
    void append(K key, V value) {
        entries.emplace_back(std::move(key), std::move(value));
        sorted = false;
    }

    void sort() {
        if (!sorted) {
            sorted = true;
            std::sort(entries.begin(), entries.end(), CompareElem{});
        }
    }

    // Throws std::out_of_range("Key not found").
    V& at(K const& key) {
        sort();
        auto it = std::lower_bound(entries.begin(), entries.end(), key, CompareElem{});
        if (it == entries.end() || key < it->first) throw std::out_of_range("Key not found");
        return it->second;
    }

    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
    std::size_t size() const { return entries.size(); }
};

}  // namespace zem
