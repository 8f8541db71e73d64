#include "varn/package/PackageIndex.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/package/detail/IndexStorage.hpp"

#include "varn/core/Platform.hpp"

#include <simdjson.h>
#include <limits>
#include <chrono>
#include <cstring>
#include <vector>

namespace varn {

namespace detail {

namespace {

std::uint64_t drawSeed() {
    std::uint64_t seed = 0;
    if (!platform::randomBytes(&seed, sizeof seed)) {
        // Without a generator the clock still differs from run to run.
        seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (platform::processId() << 32);
    }
    return seed;
}

}  // namespace

// Eight bytes a step, then the final mix of MurmurHash3 (the table takes the low bits); the folder number goes
// in first, since the same names come back in many folders ("" and common file names). The seed makes the
// slots of a name unknown outside the process: names cannot be chosen offline to pile up in one probe run.
std::uint32_t indexHash(std::uint32_t folder, std::string_view key) {
    static const std::uint64_t seed = drawSeed();
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = ((static_cast<std::uint64_t>(folder) + 1) * k ^ key.size()) ^ seed;
    h = (h ^ (h >> 29)) * k;
    const char* p = key.data();
    std::size_t left = key.size();
    for (; left >= 8; p += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * k;
        h ^= h >> 31;
    }
    if (left > 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, left);
        h = (h ^ word) * k;
    }
    h ^= seed >> 7;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h);
}

std::uint32_t IndexStorage::findItem(std::uint32_t folder, std::string_view key, std::uint32_t hash) const {
    std::size_t mask = slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        std::uint64_t entry = slots[slot];
        if (entry == 0) {
            return none;
        }
        // The hash sits in the slot, so a different key is passed over without touching its item.
        if (static_cast<std::uint32_t>(entry >> 32) != hash) {
            continue;
        }
        auto number = static_cast<std::uint32_t>(entry) - 1;
        const Item& item = items[number];
        if (item.folder == folder && this->key(item) == key) {
            return number;
        }
    }
}

void IndexStorage::place(LargeVector<std::uint64_t>& table, std::uint32_t hash, std::uint32_t number) {
    std::size_t mask = table.size() - 1;
    std::size_t slot = hash & mask;
    while (table[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    table[slot] = (static_cast<std::uint64_t>(hash) << 32) | (number + 1);
}

void IndexStorage::reserve(std::size_t count) {
    // Room reserved is not touched until used; only the slot table is sized (and cleared) at once.
    items.reserve(count);
    keys.reserve(count * 16);
    std::size_t size = slots.size();
    while (size < count * 2) {
        size *= 2;
    }
    slots.assign(size, 0);
}

void IndexStorage::grow() {
    LargeVector<std::uint64_t> table(slots.size() * 2, 0);
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        place(table, items[i].hash, i);
    }
    slots.swap(table);
}

std::uint32_t IndexStorage::insert(std::uint32_t folder, std::string_view key, std::uint32_t hash, bool isFolder,
                                   std::uint32_t value) {
    if (items.size() >= none - 1 || key.size() >= none) {
        throw Error(ErrorKind::limit, "package index too large");
    }
    if ((items.size() + 1) * 2 > slots.size()) {
        grow();
    }
    auto number = static_cast<std::uint32_t>(items.size());
    items.push_back({keys.size(), static_cast<std::uint32_t>(key.size()), hash, folder, none, value, isFolder});
    keys.insert(keys.end(), key.begin(), key.end());
    place(slots, hash, number);
    Folder& parent = folders[folder];
    if (parent.last == none) {
        parent.first = number;
    } else {
        items[parent.last].next = number;
    }
    parent.last = number;
    ++parent.count;
    return number;
}

std::uint32_t IndexStorage::package(std::string_view path) {
    // Files come in runs from one package: the last one asked for is the usual answer.
    if (!packages.empty() && packages[lastPackage] == path) {
        return lastPackage;
    }
    auto found = packageNumbers.find(path);
    if (found != packageNumbers.end()) {
        return lastPackage = found->second;
    }
    auto number = static_cast<std::uint32_t>(packages.size());
    packageNumbers.emplace(packages.emplace_back(path), number);
    return lastPackage = number;
}

}  // namespace detail

using detail::indexHash;
using detail::IndexStorage;

PackageIndex::PackageIndex() : storage_(std::make_unique<IndexStorage>()) {}
PackageIndex::~PackageIndex() = default;

std::shared_ptr<PackageIndex> PackageIndex::create() {
    return std::shared_ptr<PackageIndex>(new PackageIndex());
}

std::vector<std::string> PackageIndex::packagePaths() const {
    return {storage_->packages.begin(), storage_->packages.end()};
}

std::size_t PackageIndex::entryCount() const {
    return storage_->items.size();
}

std::uint32_t PackageIndex::addFolder(std::uint32_t folder, std::string_view key) {
    IndexStorage& s = *storage_;
    std::uint32_t hash = indexHash(folder, key);
    std::uint32_t found = s.findItem(folder, key, hash);
    if (found != none) {
        return s.items[found].isFolder ? s.items[found].value : none;
    }
    auto child = static_cast<std::uint32_t>(s.folders.size());
    s.folders.emplace_back();
    s.insert(folder, key, hash, true, child);
    return child;
}

bool PackageIndex::addFile(std::uint32_t folder, std::string_view key, std::string_view packagePath) {
    IndexStorage& s = *storage_;
    std::uint32_t hash = indexHash(folder, key);
    if (s.findItem(folder, key, hash) != none) {
        return false;
    }
    s.insert(folder, key, hash, false, s.package(packagePath));
    return true;
}

std::uint32_t PackageIndex::childFolder(std::uint32_t folder, std::string_view key) const {
    const IndexStorage& s = *storage_;
    std::uint32_t found = s.findItem(folder, key, indexHash(folder, key));
    return found != none && s.items[found].isFolder ? s.items[found].value : none;
}

std::optional<IndexNode> PackageIndex::get(std::uint32_t folder, std::string_view key) const {
    const IndexStorage& s = *storage_;
    std::uint32_t found = s.findItem(folder, key, indexHash(folder, key));
    if (found == none) {
        return std::nullopt;
    }
    return node(s.items[found].isFolder, s.items[found].value);
}

std::shared_ptr<PackageIndex> PackageIndex::fromJson(std::string_view json) {
    simdjson::padded_string padded(json);
    return fromPadded(padded.data(), padded.size());
}

namespace {

// A file mapped read-only with its pages filled in at once; unmapped when this goes.
struct MappedFile {
    const char* data = nullptr;
    std::size_t size = 0;
    ~MappedFile() {
        if (size != 0) {
            platform::releaseView(data, size);
        }
    }
};

}  // namespace

std::shared_ptr<PackageIndex> PackageIndex::fromCacheFile(const std::string& path) {
    // Opened without blocking and read only when it is a regular file: whatever sits at the path, this returns.
    platform::Handle file = platform::openRead(platform::pathFromUtf8(path));
    if (!file) {
        return nullptr;
    }
    platform::Status status = platform::status(file);
    if (status.kind != platform::Kind::regular || status.size == 0 ||
        status.size > std::numeric_limits<std::size_t>::max() / 2) {
        return nullptr;
    }
    auto size = static_cast<std::size_t>(status.size);
    // A cache is tens of megabytes: mapping it spares a copy and a page fault per page of a fresh buffer. The
    // parser reads a little past the end; the zeros after the file's end in its last page serve when they are
    // enough, else the file is read into a padded buffer.
    std::size_t pageSize = platform::pageSize();
    std::size_t slack = (pageSize - size % pageSize) % pageSize;
    if (slack >= simdjson::SIMDJSON_PADDING) {
        if (const char* mapped = platform::mapFile(file, size)) {
            MappedFile view{mapped, size};
            return fromPadded(view.data, view.size);
        }
    }
    simdjson::padded_string text(size);
    std::size_t got = 0;
    while (got < size) {
        std::int64_t n = platform::read(file, text.data() + got, size - got);
        if (n <= 0) {
            return nullptr;
        }
        got += static_cast<std::size_t>(n);
    }
    return fromPadded(text.data(), size);
}

std::shared_ptr<PackageIndex> PackageIndex::fromPadded(const char* json, std::size_t size) {
    simdjson::dom::parser parser(simdjson::SIMDJSON_MAXSIZE_BYTES);
    // One level for the top map, one per folder name below it.
    if (parser.allocate(size, maxDepth + 2) != simdjson::SUCCESS) {
        return nullptr;
    }
    simdjson::dom::element root;
    if (parser.parse(json, size, false).get(root) != simdjson::SUCCESS || !root.is_object()) {
        return nullptr;
    }
    std::shared_ptr<PackageIndex> index = create();
    IndexStorage& s = *index->storage_;
    s.reserve(size / 64);
    // Folder maps are read one at a time from a list of pending ones (the order of folders among themselves
    // shows nowhere; each map keeps its own key order). Keys go in by batches whose hash slots are fetched
    // ahead: on a large index nearly every slot is a cache miss, and the batch overlaps them.
    struct Pending {
        simdjson::dom::object object;
        std::uint32_t folder;
    };
    struct Field {
        std::string_view key;
        simdjson::dom::element value;
        std::uint32_t hash;
    };
    constexpr std::size_t batchSize = 16;
    std::vector<Pending> pending;
    pending.push_back({root.get_object().value_unsafe(), top});
    Field batch[batchSize];
    while (!pending.empty()) {
        Pending job = pending.back();
        pending.pop_back();
        auto at = job.object.begin();
        auto end = job.object.end();
        while (at != end) {
            std::size_t count = 0;
            for (; count < batchSize && at != end; ++at, ++count) {
                simdjson::dom::key_value_pair field = *at;
                std::uint32_t hash = indexHash(job.folder, field.key);
                batch[count] = {field.key, field.value, hash};
                __builtin_prefetch(&s.slots[hash & (s.slots.size() - 1)]);
            }
            for (std::size_t i = 0; i < count; ++i) {
                const Field& field = batch[i];
                std::uint32_t found = s.findItem(job.folder, field.key, field.hash);
                bool isFolder = field.value.is_object();
                std::uint32_t value;
                if (isFolder) {
                    value = static_cast<std::uint32_t>(s.folders.size());
                    s.folders.emplace_back();
                    pending.push_back({field.value.get_object().value_unsafe(), value});
                } else if (field.value.is_string()) {
                    value = s.package(field.value.get_string().value_unsafe());
                } else {
                    return nullptr;
                }
                if (found == none) {
                    s.insert(job.folder, field.key, field.hash, isFolder, value);
                } else {
                    // A key given twice: the later value wins, in the place of the first (as JSON objects are
                    // read elsewhere).
                    s.items[found].isFolder = isFolder;
                    s.items[found].value = value;
                }
            }
        }
    }
    return index;
}

const std::string& IndexNode::package() const {
    if (folder_) {
        throw Error(ErrorKind::invalid, "a folder of the package index has no package");
    }
    return index_->storage_->packages[id_];
}

std::size_t IndexNode::size() const {
    return folder_ ? index_->storage_->folders[id_].count : 0;
}

std::optional<IndexNode> IndexNode::find(std::string_view key) const {
    if (!folder_) {
        return std::nullopt;
    }
    return index_->get(id_, asciiLower(key));
}

std::string IndexNode::toJson() const {
    const IndexStorage& s = *index_->storage_;
    JsonWriter out;
    if (!folder_) {
        out.value(s.packages[id_]);
        return out.take();
    }
    // Room for the text as it will be without escapes: a large index is tens of megabytes, and growing the
    // string step by step would copy it over and over.
    if (id_ == PackageIndex::top) {
        std::size_t estimate = 2;
        for (const IndexStorage::Item& item : s.items) {
            estimate += item.keyLength + 8 + (item.isFolder ? 0 : s.packages[item.value].size());
        }
        out.reserve(estimate);
    }
    // An explicit stack: entry names can nest folders far deeper than the call stack should go.
    std::vector<std::uint32_t> stack;  // per open folder map: its next key
    out.beginObject();
    stack.push_back(s.folders[id_].first);
    while (!stack.empty()) {
        std::uint32_t at = stack.back();
        if (at == PackageIndex::none) {
            out.endObject();
            stack.pop_back();
            continue;
        }
        const IndexStorage::Item& item = s.items[at];
        stack.back() = item.next;
        out.key(s.key(item));
        if (item.isFolder) {
            out.beginObject();
            stack.push_back(s.folders[item.value].first);
        } else {
            out.value(s.packages[item.value]);
        }
    }
    return out.take();
}

IndexIterator IndexNode::begin() const {
    return folder_ ? IndexIterator(index_, index_->storage_->folders[id_].first) : IndexIterator();
}

IndexIterator IndexNode::end() const {
    return {};
}

IndexItem IndexIterator::operator*() const {
    const IndexStorage& s = *index_->storage_;
    const IndexStorage::Item& item = s.items[item_];
    return {s.key(item), IndexNode(index_, item.isFolder, item.value)};
}

IndexIterator& IndexIterator::operator++() {
    item_ = index_->storage_->items[item_].next;
    if (item_ == PackageIndex::none) {
        index_.reset();
    }
    return *this;
}

}  // namespace varn
