// The package index: a tree of folder maps whose keys keep their insertion order and whose files hold the path
// of the package that has them. One hash step finds a key in a folder; nothing here touches an archive. The JSON
// cache form is read with simdjson; text that is not an index of that form, or nests folders deeper than any zip
// entry name is allowed to, is refused, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

class PackageIndex;
class IndexIterator;

namespace detail {
struct IndexStorage;
}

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
    // The most folder names a path may have. A zip entry name of 65,535 bytes spells fewer than this with
    // non-empty folder names; the index skips deeper entries and refuses a cache that nests deeper.
    static constexpr std::size_t maxDepth = 32768;

    ~PackageIndex();
    static std::shared_ptr<PackageIndex> create();
    // The index a cache text holds; null for text that is not JSON, for JSON null, and for JSON that is not an
    // object whose values are texts and objects of the same kind.
    static std::shared_ptr<PackageIndex> fromJson(std::string_view json);
    // The same for the content of a cache file; null too when it cannot be read or is not a regular file (it is
    // opened without blocking, so a FIFO put in its place cannot hang the caller).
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
    std::size_t entryCount() const;
    // Every package path a file of the index names, each once, in the order first stored.
    std::vector<std::string> packagePaths() const;

private:
    friend class IndexNode;
    friend class IndexIterator;

    PackageIndex();
    IndexNode node(bool folder, std::uint32_t id) const { return IndexNode(shared_from_this(), folder, id); }
    // json must be readable for simdjson's padding past size.
    static std::shared_ptr<PackageIndex> fromPadded(const char* json, std::size_t size);

    std::unique_ptr<detail::IndexStorage> storage_;
};

}  // namespace varn
