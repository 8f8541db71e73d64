// A map that keeps its keys in the order they were first inserted, for results whose order shows in output (JSON,
// traces, scene nodes, sections). Lookups go through a hash index keyed by a per-process random seed, so keys
// taken from a hostile file cannot be chosen to pile into one bucket. Replacing a value keeps the key's first place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace varn {

namespace hashing {

// Drawn once per process: the same keys land in other buckets on the next run.
inline const std::array<std::uint64_t, 2>& key() {
    static const std::array<std::uint64_t, 2> k = [] {
        std::random_device device;
        auto draw = [&] { return (std::uint64_t{device()} << 32) ^ device(); };
        return std::array<std::uint64_t, 2>{draw(), draw()};
    }();
    return k;
}

inline std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

// SipHash-1-3 under the process key: a keyed hash, so colliding names cannot be prepared in advance.
inline std::uint64_t bytes(std::string_view data) {
    const auto& k = key();
    std::uint64_t v0 = k[0] ^ 0x736f6d6570736575ULL, v1 = k[1] ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k[0] ^ 0x6c7967656e657261ULL, v3 = k[1] ^ 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
        v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    };
    auto word = [](const char* p, std::size_t n) {
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < n; ++i) {
            m |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
        }
        return m;
    };
    std::size_t whole = data.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = word(data.data() + i, 8);
        v3 ^= m, round(), v0 ^= m;
    }
    std::uint64_t last = word(data.data() + whole, data.size() - whole) | (std::uint64_t{data.size()} << 56);
    v3 ^= last, round(), v0 ^= last;
    v2 ^= 0xFF;
    round(), round(), round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// An integer mixed with the process key: ids that a file picks to share their low bits still spread out.
inline std::uint64_t integer(std::uint64_t x) {
    x ^= key()[0];
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return (x ^ key()[1]) * 0x9E3779B97F4A7C15ULL;
}

// The keyed text hash for standard containers of names taken from files.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return static_cast<std::size_t>(bytes(text)); }
};

// What a key is looked up by: text keys by any text, others by themselves.
template <typename K>
using Lookup = std::conditional_t<std::is_same_v<K, std::string>, std::string_view, K>;

template <typename K>
std::uint64_t of(const Lookup<K>& key) {
    if constexpr (std::is_same_v<K, std::string>) {
        return bytes(key);
    } else {
        static_assert(std::is_integral_v<K>, "OrderedMap keys are texts or integers");
        return integer(static_cast<std::uint64_t>(key));
    }
}

}  // namespace hashing

template <typename K, typename V>
class OrderedMap {
public:
    struct Entry {
        K key;
        V value;
    };
    using Key = hashing::Lookup<K>;

    OrderedMap() = default;

    // Stores value under key; a known key keeps its place and gets the new value.
    V& assign(const Key& key, V value) {
        if (V* found = find(key)) {
            return *found = std::move(value);
        }
        return insert(key, std::move(value));
    }
    void set(const Key& key, V value) { assign(key, std::move(value)); }
    // The value under key, default-constructed at the end when the key is new.
    V& operator[](const Key& key) {
        if (V* found = find(key)) {
            return *found;
        }
        return insert(key, V{});
    }

    V* find(const Key& key) {
        std::size_t at = locate(key);
        return at == npos ? nullptr : &entries_[at].value;
    }
    const V* find(const Key& key) const { return const_cast<OrderedMap*>(this)->find(key); }
    bool contains(const Key& key) const { return locate(key) != npos; }
    // The value under key; std::out_of_range when there is none.
    const V& at(const Key& key) const {
        if (const V* found = find(key)) {
            return *found;
        }
        throw std::out_of_range("key not in map");
    }
    V& at(const Key& key) { return const_cast<V&>(std::as_const(*this).at(key)); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void reserve(std::size_t n) {
        entries_.reserve(n);
        if (n * 2 > slots_.size()) {
            rehash(n * 2);
        }
    }
    // In insertion order. Keys must not be changed through the mutable iterators.
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }

    // Same keys and values in the same order. Written out so that V may be the map's own enclosing type.
    bool operator==(const OrderedMap& other) const {
        if (entries_.size() != other.entries_.size()) {
            return false;
        }
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!(entries_[i].key == other.entries_[i].key) || !(entries_[i].value == other.entries_[i].value)) {
                return false;
            }
        }
        return true;
    }

private:
    static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

    // Open addressing with linear probing; a slot holds an entry's index + 1, 0 when free. At most half full.
    std::size_t locate(const Key& key) const {
        if (slots_.empty()) {
            return npos;
        }
        std::size_t mask = slots_.size() - 1;
        for (std::size_t s = hashing::of<K>(key) & mask;; s = (s + 1) & mask) {
            std::size_t index = slots_[s];
            if (index == 0) {
                return npos;
            }
            if (Key(entries_[index - 1].key) == key) {
                return index - 1;
            }
        }
    }

    V& insert(const Key& key, V value) {
        if ((entries_.size() + 1) * 2 > slots_.size()) {
            rehash(std::max<std::size_t>(16, slots_.size() * 2));
        }
        entries_.push_back(Entry{K(key), std::move(value)});
        place(entries_.size() - 1);
        return entries_.back().value;
    }

    void place(std::size_t index) {
        std::size_t mask = slots_.size() - 1;
        std::size_t s = hashing::of<K>(Key(entries_[index].key)) & mask;
        while (slots_[s] != 0) {
            s = (s + 1) & mask;
        }
        slots_[s] = index + 1;
    }

    void rehash(std::size_t wanted) {
        std::size_t size = 16;
        while (size < wanted) {
            size *= 2;
        }
        slots_.assign(size, 0);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            place(i);
        }
    }

    std::vector<Entry> entries_;
    std::vector<std::size_t> slots_;
};

}  // namespace varn
