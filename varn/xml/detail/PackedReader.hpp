// The packed XML decoder over bytes in memory: the steps of a read, each over one cursor, building the tree in
// an arena. XmlUnpacker's steps and the readXml functions are adapters over it.
#pragma once

#include "varn/core/Cursor.hpp"
#include "varn/xml/XmlUnpacker.hpp"
#include "varn/xml/detail/TreeStorage.hpp"

#include <memory>
#include <string_view>
#include <variant>
#include <vector>

namespace varn::detail {

// Whether a name may stand in a packed dictionary: an XML name of ASCII characters.
bool isDictionaryName(std::string_view name);

class PackedReader {
public:
    using DataDescriptor = PackedDataDescriptor;
    using ElementDescriptor = PackedElementDescriptor;

    PackedReader(ByteView bytes, std::string_view name, const XmlOptions& options);

    // The whole document: magic, dictionary and root record. The root owns the arena from then on.
    Element readDocument();

    bool isPacked();
    void readDictionary();
    std::string_view readASCIIZ();
    void readElement(Element& base);
    DataDescriptor readDataDescriptor();
    std::vector<ElementDescriptor> readElementDescriptors(std::size_t count);
    std::uint32_t readData(Element& element, std::uint32_t offset, const DataDescriptor& descriptor);
    std::string_view readString(std::size_t length);
    std::variant<std::int64_t, std::uint64_t> readNumber(std::size_t length);
    std::string_view readFloat(std::size_t length);
    int readBoolean(std::size_t length);
    std::string_view readBase64(std::size_t length);

    // Replaces the dictionary (the names are copied into the arena).
    void setDictionary(const std::vector<std::string>& names);
    // Hands the arena to the root of the tree built in it.
    void keepIn(Element& root) { TreeAccess::keep(root, std::move(arena_)); }

    // Tells the owner of the bytes, now and then, that the reader is done with those before an offset.
    void onRelease(void (*release)(void*, std::size_t), void* context) {
        release_ = release;
        releaseContext_ = context;
    }

    Cursor cursor;
    std::vector<std::string_view> dict;

private:
    // Counts bytes the tree and its text take against the limit.
    void charge(std::uint64_t bytes) {
        used_ += bytes;
        if (used_ > limit_) {
            overBudget();
        }
    }
    [[noreturn]] void overBudget() const;
    std::string_view keep(std::string_view text);

    static constexpr std::size_t RELEASE_STEP = std::size_t(4) << 20;

    std::unique_ptr<Arena> arena_;
    void (*release_)(void*, std::size_t) = nullptr;
    void* releaseContext_ = nullptr;
    std::size_t releaseAt_ = RELEASE_STEP;
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
    int depth_ = 0;
};

}  // namespace varn::detail
