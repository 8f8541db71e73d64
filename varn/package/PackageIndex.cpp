#include "varn/package/PackageIndex.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/JsonWriter.hpp"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>

namespace varn {

void appendLowerCase(std::string& out, std::string_view text) {
    std::size_t at = out.size();
    out.append(text);
    for (std::size_t i = at; i < out.size(); ++i) {
        char c = out[i];
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c - 'A' + 'a');
        }
    }
}

std::string lowerCase(std::string_view text) {
    std::string out;
    appendLowerCase(out, text);
    return out;
}

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

// Asks for huge pages over the whole 2 MB pages inside [p, p + bytes); only a hint.
void hugePagesHint(const void* p, std::size_t bytes) {
    auto begin = reinterpret_cast<std::uintptr_t>(p);
    std::uintptr_t start = (begin + hugePage - 1) / hugePage * hugePage;
    std::uintptr_t end = (begin + bytes) / hugePage * hugePage;
    if (p != nullptr && end > start) {
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
}

}  // namespace

namespace detail {

void* allocateIndexArray(std::size_t bytes) {
    if (bytes < 2 * hugePage) {
        return ::operator new(bytes);
    }
    std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    ::madvise(p, rounded, MADV_HUGEPAGE);  // only a hint: without huge pages the memory works the same
    return p;
}

void freeIndexArray(void* p, std::size_t bytes) {
    if (bytes < 2 * hugePage) {
        ::operator delete(p);
        return;
    }
    ::munmap(p, (bytes + hugePage - 1) / hugePage * hugePage);
}

}  // namespace detail

namespace {

// Eight bytes a step, then the final mix of MurmurHash3 (the table takes the low bits); the folder number goes
// in first, since the same names come back in many folders ("" and common file names).
std::uint32_t hashKey(std::uint32_t folder, std::string_view key) {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = (static_cast<std::uint64_t>(folder) + 1) * k ^ key.size();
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
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h);
}

}  // namespace

PackageIndex::PackageIndex() : folders_(1), slots_(64, 0) {}

std::shared_ptr<PackageIndex> PackageIndex::create() {
    return std::shared_ptr<PackageIndex>(new PackageIndex());
}

std::uint32_t PackageIndex::findItem(std::uint32_t folder, std::string_view key, std::uint32_t hash) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        std::uint64_t entry = slots_[slot];
        if (entry == 0) {
            return none;
        }
        // The hash sits in the slot, so a different key is passed over without touching its item.
        if (static_cast<std::uint32_t>(entry >> 32) != hash) {
            continue;
        }
        auto number = static_cast<std::uint32_t>(entry) - 1;
        const Item& item = items_[number];
        if (item.folder == folder && this->key(item) == key) {
            return number;
        }
    }
}

void PackageIndex::place(detail::LargeVector<std::uint64_t>& slots, std::uint32_t hash, std::uint32_t number) {
    std::size_t mask = slots.size() - 1;
    std::size_t slot = hash & mask;
    while (slots[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    slots[slot] = (static_cast<std::uint64_t>(hash) << 32) | (number + 1);
}

void PackageIndex::reserve(std::size_t items) {
    // Room reserved is not touched until used; only the slot table is sized (and cleared) at once.
    items_.reserve(items);
    keys_.reserve(items * 16);
    std::size_t slots = slots_.size();
    while (slots < items * 2) {
        slots *= 2;
    }
    slots_.assign(slots, 0);
}

void PackageIndex::grow() {
    detail::LargeVector<std::uint64_t> slots(slots_.size() * 2, 0);
    for (std::uint32_t i = 0; i < items_.size(); ++i) {
        place(slots, items_[i].hash, i);
    }
    slots_.swap(slots);
}

std::uint32_t PackageIndex::insert(std::uint32_t folder, std::string_view key, std::uint32_t hash, bool isFolder,
                                   std::uint32_t value) {
    if (items_.size() >= none - 1 || key.size() >= none) {
        throw Error("package index too large");
    }
    if ((items_.size() + 1) * 2 > slots_.size()) {
        grow();
    }
    auto number = static_cast<std::uint32_t>(items_.size());
    items_.push_back({keys_.size(), static_cast<std::uint32_t>(key.size()), hash, folder, none, value, isFolder});
    keys_.insert(keys_.end(), key.begin(), key.end());
    place(slots_, hash, number);
    Folder& parent = folders_[folder];
    if (parent.last == none) {
        parent.first = number;
    } else {
        items_[parent.last].next = number;
    }
    parent.last = number;
    ++parent.count;
    return number;
}

std::uint32_t PackageIndex::addFolder(std::uint32_t folder, std::string_view key) {
    std::uint32_t hash = hashKey(folder, key);
    std::uint32_t found = findItem(folder, key, hash);
    if (found != none) {
        return items_[found].isFolder ? items_[found].value : none;
    }
    auto child = static_cast<std::uint32_t>(folders_.size());
    folders_.emplace_back();
    insert(folder, key, hash, true, child);
    return child;
}

std::uint32_t PackageIndex::package(std::string_view path) {
    // Files come in runs from one package: the last one asked for is the usual answer.
    if (!packages_.empty() && packages_[lastPackage_] == path) {
        return lastPackage_;
    }
    auto found = packageNumbers_.find(path);
    if (found != packageNumbers_.end()) {
        return lastPackage_ = found->second;
    }
    auto number = static_cast<std::uint32_t>(packages_.size());
    packageNumbers_.emplace(packages_.emplace_back(path), number);
    return lastPackage_ = number;
}

bool PackageIndex::addFile(std::uint32_t folder, std::string_view key, std::string_view packagePath) {
    std::uint32_t hash = hashKey(folder, key);
    if (findItem(folder, key, hash) != none) {
        return false;
    }
    insert(folder, key, hash, false, package(packagePath));
    return true;
}

std::uint32_t PackageIndex::childFolder(std::uint32_t folder, std::string_view key) const {
    std::uint32_t found = findItem(folder, key, hashKey(folder, key));
    return found != none && items_[found].isFolder ? items_[found].value : none;
}

std::optional<IndexNode> PackageIndex::get(std::uint32_t folder, std::string_view key) const {
    std::uint32_t found = findItem(folder, key, hashKey(folder, key));
    if (found == none) {
        return std::nullopt;
    }
    return node(items_[found].isFolder, items_[found].value);
}

void PackageIndex::appendJson(std::string& out, bool folder, std::uint32_t id) const {
    if (!folder) {
        JsonWriter::appendString(out, packages_[id]);
        return;
    }
    // Room for the text as it will be without escapes: a large index is tens of megabytes, and growing the
    // string step by step would copy it over and over.
    if (id == top) {
        std::size_t estimate = out.size() + 2;
        for (const Item& item : items_) {
            estimate += item.keyLength + 8 + (item.isFolder ? 0 : packages_[item.value].size());
        }
        out.reserve(estimate);
    }
    // An explicit stack: entry names can nest folders far deeper than the call stack should go.
    std::vector<std::uint32_t> stack;  // per open folder map: its next key
    out += '{';
    stack.push_back(folders_[id].first);
    bool first = true;
    while (!stack.empty()) {
        std::uint32_t at = stack.back();
        if (at == none) {
            out += '}';
            stack.pop_back();
            first = false;
            continue;
        }
        const Item& item = items_[at];
        stack.back() = item.next;
        if (!first) {
            out += ", ";
        }
        JsonWriter::appendString(out, key(item));
        out += ": ";
        if (item.isFolder) {
            out += '{';
            stack.push_back(folders_[item.value].first);
            first = true;
        } else {
            JsonWriter::appendString(out, packages_[item.value]);
            first = false;
        }
    }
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
    std::size_t mapped = 0;
    ~MappedFile() {
        if (mapped != 0) {
            ::munmap(const_cast<char*>(data), mapped);
        }
    }
};

}  // namespace

std::shared_ptr<PackageIndex> PackageIndex::fromCacheFile(const std::string& path) {
    // A cache is tens of megabytes: mapping it spares a copy and a page fault per page of a fresh buffer. The
    // parser reads a little past the end; the zeros after the file's end in its last page serve when they are
    // enough, else the file is read into a padded buffer.
    MappedFile file;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status {};
    long page = ::sysconf(_SC_PAGESIZE);
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 && page > 0) {
        auto size = static_cast<std::size_t>(status.st_size);
        std::size_t slack =
            (static_cast<std::size_t>(page) - size % static_cast<std::size_t>(page)) % static_cast<std::size_t>(page);
        if (slack >= simdjson::SIMDJSON_PADDING) {
            void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (mapped != MAP_FAILED) {
                file.data = static_cast<const char*>(mapped);
                file.size = size;
                file.mapped = size;
            }
        }
    }
    ::close(fd);
    if (file.mapped != 0) {
        return fromPadded(file.data, file.size);
    }
    simdjson::padded_string text;
    if (simdjson::padded_string::load(path).get(text) != simdjson::SUCCESS) {
        return nullptr;
    }
    return fromPadded(text.data(), text.size());
}

std::shared_ptr<PackageIndex> PackageIndex::fromPadded(const char* json, std::size_t size) {
    // Deep enough for any path a zip entry name can spell; the walk below keeps its own list.
    constexpr std::size_t maxDepth = 40000;
    simdjson::dom::parser parser(simdjson::SIMDJSON_MAXSIZE_BYTES);
    if (parser.allocate(size, maxDepth) != simdjson::SUCCESS || parser.doc.allocate(size) != simdjson::SUCCESS) {
        return nullptr;
    }
    // The parser's buffers are fresh memory, each touched once from start to end: on huge pages a large cache
    // loads with a few dozen page faults instead of tens of thousands. The lengths are the least the parser
    // allocates for this capacity; the advice changes nothing but speed.
    hugePagesHint(parser.doc.tape.get(), size * sizeof(std::uint64_t));
    hugePagesHint(parser.doc.string_buf.get(), size);
    hugePagesHint(parser.implementation->structural_indexes.get(), size * sizeof(std::uint32_t));
    simdjson::dom::element root;
    if (parser.parse(json, size, false).get(root) != simdjson::SUCCESS || !root.is_object()) {
        return nullptr;
    }
    std::shared_ptr<PackageIndex> index = create();
    index->reserve(size / 64);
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
    pending.push_back({root.get_object().value_unsafe(), PackageIndex::top});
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
                std::uint32_t hash = hashKey(job.folder, field.key);
                batch[count] = {field.key, field.value, hash};
                __builtin_prefetch(&index->slots_[hash & (index->slots_.size() - 1)]);
            }
            for (std::size_t i = 0; i < count; ++i) {
                const Field& field = batch[i];
                std::uint32_t found = index->findItem(job.folder, field.key, field.hash);
                bool isFolder = field.value.is_object();
                std::uint32_t value;
                if (isFolder) {
                    value = static_cast<std::uint32_t>(index->folders_.size());
                    index->folders_.emplace_back();
                    pending.push_back({field.value.get_object().value_unsafe(), value});
                } else if (field.value.is_string()) {
                    value = index->package(field.value.get_string().value_unsafe());
                } else {
                    return nullptr;
                }
                if (found == none) {
                    index->insert(job.folder, field.key, field.hash, isFolder, value);
                } else {
                    // A key given twice: the later value wins, in the place of the first (as JSON objects are
                    // read elsewhere).
                    index->items_[found].isFolder = isFolder;
                    index->items_[found].value = value;
                }
            }
        }
    }
    return index;
}

const std::string& IndexNode::package() const {
    if (folder_) {
        throw Error("a folder of the package index has no package");
    }
    return index_->packages_[id_];
}

std::size_t IndexNode::size() const {
    return folder_ ? index_->folders_[id_].count : 0;
}

std::optional<IndexNode> IndexNode::find(std::string_view key) const {
    if (!folder_) {
        return std::nullopt;
    }
    return index_->get(id_, lowerCase(key));
}

std::string IndexNode::toJson() const {
    std::string out;
    index_->appendJson(out, folder_, id_);
    return out;
}

IndexIterator IndexNode::begin() const {
    return folder_ ? IndexIterator(index_, index_->folders_[id_].first) : IndexIterator();
}

IndexIterator IndexNode::end() const {
    return {};
}

IndexItem IndexIterator::operator*() const {
    const PackageIndex::Item& item = index_->items_[item_];
    return {index_->key(item), IndexNode(index_, item.isFolder, item.value)};
}

IndexIterator& IndexIterator::operator++() {
    item_ = index_->items_[item_].next;
    if (item_ == PackageIndex::none) {
        index_.reset();
    }
    return *this;
}

}  // namespace varn
