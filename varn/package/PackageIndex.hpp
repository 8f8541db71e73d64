// The package index: a tree of folder maps whose keys keep their insertion order and whose files hold the path
// of the package that has them. One hash step finds a key in a folder; nothing here touches an archive. The JSON
// cache form is read with simdjson; text that is not an index of that form is refused, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varn {

class PackageIndex;
class IndexIterator;

namespace detail {

// Storage for the index's large arrays. A large index touches tens of megabytes at random: backed by huge pages
// where the system offers them, it costs far fewer page faults and TLB misses. Small arrays use the heap.
void* allocateIndexArray(std::size_t bytes);
void freeIndexArray(void* p, std::size_t bytes);

template <typename T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(allocateIndexArray(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { freeIndexArray(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace detail

// Lower-cases the ASCII letters of text; every other byte stays as it is. Index keys and lookups all use it.
std::string lowerCase(std::string_view text);
void appendLowerCase(std::string& out, std::string_view text);

// One value of the index: a file (the path of the package that holds it) or a folder map. It keeps the index
// it came from alive, so it stays valid after the reader starts a new index.
class IndexNode {
public:
    bool isFile() const { return !folder_; }
    bool isFolder() const { return folder_; }
    // The package path of a file.
    const std::string& package() const;
    // The number of keys of a folder map (0 for a file).
    std::size_t size() const;
    // The value under key (lower-cased first) in a folder map.
    std::optional<IndexNode> find(std::string_view key) const;
    // The JSON form of the cache: a file as a JSON string, a folder map as a JSON object.
    std::string toJson() const;

    // The keys of a folder map in insertion order (none for a file).
    IndexIterator begin() const;
    IndexIterator end() const;

private:
    friend class PackageIndex;
    friend class IndexIterator;
    IndexNode(std::shared_ptr<const PackageIndex> index, bool folder, std::uint32_t id)
        : index_(std::move(index)), folder_(folder), id_(id) {}

    std::shared_ptr<const PackageIndex> index_;
    bool folder_ = false;
    std::uint32_t id_ = 0;  // folder number, or package number for a file
};

struct IndexItem {
    std::string_view key;
    IndexNode value;
};

// Walks the keys of one folder map in insertion order.
class IndexIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = IndexItem;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = IndexItem;
    IndexIterator() = default;
    IndexItem operator*() const;
    IndexIterator& operator++();
    IndexIterator operator++(int) {
        IndexIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const IndexIterator& other) const { return item_ == other.item_; }

private:
    friend class IndexNode;
    IndexIterator(std::shared_ptr<const PackageIndex> index, std::uint32_t item)
        : index_(std::move(index)), item_(item) {}
    std::shared_ptr<const PackageIndex> index_;
    std::uint32_t item_ = 0xFFFFFFFF;
};

class PackageIndex : public std::enable_shared_from_this<PackageIndex> {
public:
    static constexpr std::uint32_t none = 0xFFFFFFFF;
    static constexpr std::uint32_t top = 0;  // the top folder map

    static std::shared_ptr<PackageIndex> create();
    // The index a cache text holds; null for text that is not JSON, for JSON null, and for JSON that is not an
    // object whose values are texts and objects of the same kind.
    static std::shared_ptr<PackageIndex> fromJson(std::string_view json);
    // The same for the content of a cache file; null too when it cannot be read.
    static std::shared_ptr<PackageIndex> fromCacheFile(const std::string& path);

    // The folder under key in folder, added when missing; none when the key holds a file.
    std::uint32_t addFolder(std::uint32_t folder, std::string_view key);
    // Stores a file under key in folder; false (and nothing stored) when the key is taken.
    bool addFile(std::uint32_t folder, std::string_view key, std::string_view package);

    // The folder under a key that is already lower-cased; none when there is none.
    std::uint32_t childFolder(std::uint32_t folder, std::string_view key) const;
    // The value under a key that is already lower-cased.
    std::optional<IndexNode> get(std::uint32_t folder, std::string_view key) const;
    IndexNode topNode() const { return node(true, top); }
    std::size_t entryCount() const { return items_.size(); }

    // The cache text of a value: one line, ", " and ": " separators, ASCII with \u escapes.
    void appendJson(std::string& out, bool folder, std::uint32_t id) const;

private:
    friend class IndexNode;
    friend class IndexIterator;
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

    PackageIndex();
    IndexNode node(bool folder, std::uint32_t id) const { return IndexNode(shared_from_this(), folder, id); }
    std::string_view key(const Item& item) const { return {keys_.data() + item.keyOffset, item.keyLength}; }
    std::uint32_t findItem(std::uint32_t folder, std::string_view key, std::uint32_t hash) const;
    std::uint32_t insert(std::uint32_t folder, std::string_view key, std::uint32_t hash, bool isFolder,
                         std::uint32_t value);
    std::uint32_t package(std::string_view path);
    void grow();
    // Makes room for about `items` keys; only while the index is empty.
    void reserve(std::size_t items);
    // json must be readable for simdjson's padding past size.
    static std::shared_ptr<PackageIndex> fromPadded(const char* json, std::size_t size);
    static void place(detail::LargeVector<std::uint64_t>& slots, std::uint32_t hash, std::uint32_t number);

    detail::LargeVector<Folder> folders_;
    detail::LargeVector<Item> items_;
    detail::LargeVector<char> keys_;
    std::deque<std::string> packages_;  // a deque keeps the strings in place for the views below
    std::unordered_map<std::string_view, std::uint32_t> packageNumbers_;
    std::uint32_t lastPackage_ = 0;  // views into packages_' strings
    detail::LargeVector<std::uint64_t>
        slots_;  // open addressing over items_: hash << 32 | item number + 1; 0 when free
};

}  // namespace varn
