// The package index's arrays: folder maps, keys in insertion order and an open-addressing table over them, with
// a hash keyed per process so that names chosen to collide cannot make building or loading quadratic.
#pragma once

#include "varn/core/OrderedMap.hpp"
#include "varn/core/detail/HugePages.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace varn::detail {

// The key's hash in a folder, keyed with a secret drawn once per process.
std::uint32_t indexHash(std::uint32_t folder, std::string_view key);

// std::hash for texts is the same in every process; this one is keyed like the index.
struct IndexStorage {
    static constexpr std::uint32_t none = 0xFFFFFFFF;

    struct Folder {
        std::uint32_t first = none;
        std::uint32_t last = none;
        std::uint32_t count = 0;
    };
    struct Item {
        std::size_t keyOffset;
        std::uint32_t keyLength;
        std::uint32_t hash;
        std::uint32_t folder;  // the folder map the key belongs to
        std::uint32_t next;    // the folder's next key in insertion order
        std::uint32_t value;   // folder number or package number
        bool isFolder;
    };

    IndexStorage() : folders(1), slots(64, 0) {}

    std::string_view key(const Item& item) const { return {keys.data() + item.keyOffset, item.keyLength}; }
    std::uint32_t findItem(std::uint32_t folder, std::string_view key, std::uint32_t hash) const;
    std::uint32_t insert(std::uint32_t folder, std::string_view key, std::uint32_t hash, bool isFolder,
                         std::uint32_t value);
    std::uint32_t package(std::string_view path);
    void grow();
    // Makes room for about `items` keys; only while the index is empty.
    void reserve(std::size_t items);
    static void place(LargeVector<std::uint64_t>& slots, std::uint32_t hash, std::uint32_t number);

    LargeVector<Folder> folders;
    LargeVector<Item> items;
    LargeVector<char> keys;
    std::deque<std::string> packages;  // a deque keeps the strings in place for the views below
    std::unordered_map<std::string_view, std::uint32_t, hashing::TextHash> packageNumbers;
    std::uint32_t lastPackage = 0;
    LargeVector<std::uint64_t> slots;  // open addressing over items: hash << 32 | item number + 1; 0 when free
};

}  // namespace varn::detail
