/*
 * Holds a tree of folders whose leaves name packages, and turns it into JSON and back. All items
 * live in one list; a single hash table finds them by folder number and key, while each folder
 * chains its own items in the order they were added. An item's value is a folder number or a
 * package number, depending on isFolder. Adding goes through findItem first, since insert does not
 * look for duplicates. Nodes and iterators are handles, an index and a number, that read these
 * same lists.
 */
#include "varn/PackageIndex.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/JsonWriter.hpp"

#include <simdjson.h>

namespace varn {

// Changes only A to Z, so the bytes of UTF-8 sequences stay intact, and leaves what out already
// held alone: appending "B.C" to "A/" gives "A/b.c".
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

// FNV-1a over the key, then the folder number mixed in: keys repeat across folders ("" and common names).
std::uint32_t hashKey(std::uint32_t folder, std::string_view key) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char c : key) {
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    }
    // Without the 1 added, folder 0 would multiply to zero and mix nothing into its keys' hashes.
    h ^= (static_cast<std::uint64_t>(folder) + 1) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

}  // namespace

// The slot count must stay a power of two, because size - 1 serves as the bit mask; grow() keeps
// this by doubling. A slot of 0 means empty.
PackageIndex::PackageIndex() : folders_(1), slots_(64, 0) {}

std::shared_ptr<PackageIndex> PackageIndex::create() {
    return std::shared_ptr<PackageIndex>(new PackageIndex());
}

// Probes from the hash's slot onwards, wrapping at the end, until an empty slot proves the key
// absent. The loop is sure to end because insert() keeps at least half of the slots empty. Slots
// hold the item number plus 1, hence the subtractions.
std::uint32_t PackageIndex::findItem(std::uint32_t folder, std::string_view key, std::uint32_t hash) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        std::uint32_t entry = slots_[slot];
        if (entry == 0) {
            return none;
        }
        const Item& item = items_[entry - 1];
        if (item.hash == hash && item.folder == folder && this->key(item) == key) {
            return entry - 1;
        }
    }
}

// Places every item again by its stored hash, so no key is read. Item numbers do not change, which
// keeps the folder chains valid.
void PackageIndex::grow() {
    std::vector<std::uint32_t> slots(slots_.size() * 2, 0);
    std::size_t mask = slots.size() - 1;
    for (std::uint32_t i = 0; i < items_.size(); ++i) {
        std::size_t slot = items_[i].hash & mask;
        while (slots[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = i + 1;
    }
    slots_.swap(slots);
}

std::uint32_t PackageIndex::insert(std::uint32_t folder, std::string_view key, std::uint32_t hash, bool isFolder,
                                   std::uint32_t value) {
    // Keeps every item number below none, which marks the end of a chain and a failed search, and
    // lets the key length fit its 32-bit field.
    if (items_.size() >= none - 1 || key.size() >= none) {
        throw Error("package index too large");
    }
    // With 64 slots, the 32nd item still fits (64 > 64 is false) and the 33rd (66) doubles the
    // table. This must come before the mask is taken below.
    if ((items_.size() + 1) * 2 > slots_.size()) {
        grow();
    }
    auto number = static_cast<std::uint32_t>(items_.size());
    // The key's offset is the length of keys_ before the append that follows; in the other order
    // it would point past the key.
    items_.push_back({keys_.size(), static_cast<std::uint32_t>(key.size()), hash, folder, none, value, isFolder});
    keys_.append(key);
    std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    while (slots_[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    slots_[slot] = number + 1;
    // Keeping the last item lets a new one be linked without walking the chain, and preserves the
    // order of adding.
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

// Adding a folder that exists returns its number again; if the key already belongs to a file, the
// result is none.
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
    auto found = packageNumbers_.find(path);
    if (found != packageNumbers_.end()) {
        return found->second;
    }
    auto number = static_cast<std::uint32_t>(packages_.size());
    // The lookup key is made from the stored string, not from the caller's view.
    packageNumbers_.emplace(packages_.emplace_back(path), number);
    return number;
}

// The first entry for a key stays, be it file or folder. A refused file does not register its
// package either, since package() is called only after the check.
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
        // Moved on before a child folder is pushed, so that the walk resumes at the next sibling
        // once the child is closed.
        stack.back() = item.next;
        if (!first) {
            out += ", ";
        }
        JsonWriter::appendString(out, key(item));
        out += ": ";
        if (item.isFolder) {
            out += '{';
            stack.push_back(folders_[item.value].first);
            // No comma goes before a folder's first key. Closing a folder clears the flag, so even
            // after an empty one the next sibling gets its comma: {"a": {}, "b": "p"}.
            first = true;
        } else {
            JsonWriter::appendString(out, packages_[item.value]);
            first = false;
        }
    }
}

std::shared_ptr<PackageIndex> PackageIndex::fromJson(std::string_view json) {
    // Deep enough for any path a zip entry name can spell; the walk below keeps its own stack.
    constexpr std::size_t maxDepth = 40000;
    simdjson::dom::parser parser(simdjson::SIMDJSON_MAXSIZE_BYTES);
    if (parser.allocate(json.size(), maxDepth) != simdjson::SUCCESS) {
        return nullptr;
    }
    // simdjson reads a little past the end of its input, so it gets a padded copy.
    simdjson::padded_string padded(json);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS || !root.is_object()) {
        return nullptr;
    }
    std::shared_ptr<PackageIndex> index = create();
    struct Level {
        simdjson::dom::object::iterator at;
        simdjson::dom::object::iterator end;
        std::uint32_t folder;
    };
    std::vector<Level> stack;
    simdjson::dom::object top = root.get_object().value_unsafe();
    stack.push_back({top.begin(), top.end(), PackageIndex::top});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.at == level.end) {
            stack.pop_back();
            continue;
        }
        simdjson::dom::key_value_pair field = *level.at;
        ++level.at;
        // Copied out because the push_back below may move the levels and leave the reference
        // dangling; the iterator is advanced beforehand for the same reason.
        std::uint32_t folder = level.folder;
        std::uint32_t hash = hashKey(folder, field.key);
        std::uint32_t found = index->findItem(folder, field.key, hash);
        bool isFolder = field.value.is_object();
        std::uint32_t value;
        if (isFolder) {
            value = static_cast<std::uint32_t>(index->folders_.size());
            index->folders_.emplace_back();
            simdjson::dom::object object = field.value.get_object().value_unsafe();
            stack.push_back({object.begin(), object.end(), value});
        } else if (field.value.is_string()) {
            value = index->package(field.value.get_string().value_unsafe());
        } else {
            // One value that is neither object nor string rejects the whole index, not just that
            // entry.
            return nullptr;
        }
        if (found == none) {
            index->insert(folder, field.key, hash, isFolder, value);
        } else {
            // A key given twice: the later value wins, at the place of the first (as JSON objects read elsewhere).
            index->items_[found].isFolder = isFolder;
            // For {"a": {"x": "p"}, "a": "q"}, "a" ends up as package "q"; the first folder's
            // items remain stored, but nothing leads to them.
            index->items_[found].value = value;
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

// Counts direct items only, not those of nested folders.
std::size_t IndexNode::size() const {
    return folder_ ? index_->folders_[id_].count : 0;
}

std::optional<IndexNode> IndexNode::find(std::string_view key) const {
    if (!folder_) {
        return std::nullopt;
    }
    // Stored keys are compared byte for byte, so lowering the argument finds only keys stored
    // without capitals A to Z.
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
        // A finished iterator lets go of the index and must not be dereferenced or advanced again.
        index_.reset();
    }
    return *this;
}

}  // namespace varn
