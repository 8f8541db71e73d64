// A map that keeps its keys in the order they were first inserted: the chunk results are written out as JSON and
// traced, so their order must follow the file, not a hash. Replacing a value keeps the key's first place.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varn::chunks {

template <typename K, typename V>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;

    // Stores value under key; an existing key keeps its place and gets the new value.
    V& assign(const K& key, V value) {
        auto [it, inserted] = index_.try_emplace(key, items_.size());
        if (inserted) {
            return items_.emplace_back(key, std::move(value)).second;
        }
        return items_[it->second].second = std::move(value);
    }
    // The value under key, default-constructed at the end when the key is new.
    V& operator[](const K& key) {
        auto [it, inserted] = index_.try_emplace(key, items_.size());
        if (inserted) {
            items_.emplace_back(key, V{});
        }
        return items_[it->second].second;
    }
    const V* find(const K& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    V* find(const K& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    const V& at(const K& key) const {
        if (const V* v = find(key)) {
            return *v;
        }
        throw std::out_of_range("key not in map");
    }
    bool contains(const K& key) const { return index_.count(key) != 0; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    bool operator==(const OrderedMap& other) const { return items_ == other.items_; }

private:
    std::vector<value_type> items_;
    std::unordered_map<K, std::size_t> index_;
};

}  // namespace varn::chunks
