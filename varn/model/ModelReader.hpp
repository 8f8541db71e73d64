// Reads a model: the primitives file (named binary sections behind a section table at the file's end) and its
// visual description (packed or plain XML) into a Primitive. Safe for untrusted input: truncated sections, unknown
// vertex formats, missing elements and out-of-range ordinals end in a varn::Error naming the file and what is wrong;
// nothing is returned partly. This is the byte path, ModelDecoder; the ModelReader class with its stream and cursor
// forms sits in ModelForms.hpp.
#pragma once

#include "varn/core/ByteStream.hpp"
#include "varn/core/Cursor.hpp"
#include "varn/core/Diagnostics.hpp"
#include "varn/model/ModelRecords.hpp"
#include "varn/model/ModelView.hpp"
#include "varn/model/VertexTypes.hpp"
#include "varn/xml/Element.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

// One section of a primitives file, with its bytes loaded.
struct Section {
    std::uint64_t position = 0;  // offset of its first byte in the file
    std::uint32_t size = 0;      // length as the table gives it, padding not included
    std::string name;
    std::optional<MemoryStream> data;  // positioned at the section's first byte once loaded
};

// One entry of an index section's group table.
struct GroupRange {
    std::int64_t id = 0;  // ordinal in the table, from 0
    std::uint32_t startIndex = 0;
    std::uint32_t primitivesCount = 0;  // triangles: the group covers 3 times as many indices
    std::uint32_t startVertex = 0;
    std::uint32_t verticesCount = 0;
    bool operator==(const GroupRange&) const = default;
};

struct ModelReadOptions {
    bool debug = false;                  // trace lines of the sections, vertices, indices, streams and groups
    Diagnostics* diagnostics = nullptr;  // where trace lines and warnings go; nullptr: Diagnostics::standard()
    // A render set whose vertex format is unknown is left out with a warning naming the format and the set,
    // rather than failing the model.
    bool skipUnknownFormats = false;
};

// The byte path of the model reader: primitives and visual bytes in memory into a view or records, and the steps
// of it (the section table walk, each section's header checked and viewed) for callers that go step by step.
class ModelDecoder {
public:
    ModelDecoder() = default;
    explicit ModelDecoder(const ModelReadOptions& options)
        : debug(options.debug), diagnostics(options.diagnostics), skipUnknownFormats(options.skipUnknownFormats) {}

    bool debug = false;
    Diagnostics* diagnostics = nullptr;  // nullptr: Diagnostics::standard()
    bool skipUnknownFormats = false;     // as in ModelReadOptions

    // A trace line to the diagnostics sink, when debug is on.
    void out(std::string_view text) const;

    // Every section of the bytes of a primitives file, by name in table order; each section's data is a view into
    // those bytes.
    OrderedMap<std::string, Section> readSections(ByteView primitives, std::string_view name) const;

    // The format named by a vertex section's type (subtype absent) or by its subtype; nullptr when none matches.
    static const VertexFormat* getVertType(std::string_view type, const std::optional<std::string>& subtype);

    // The model made of the bytes of both files; the names are for messages.
    Primitive read(ByteView primitives, std::string_view primitivesName, ByteView visual,
                   std::string_view visualName) const;
    // The model with its vertices and indices left in the primitives bytes, which must outlive the view. Traces
    // and failures are those of read, in the same order.
    ModelView readView(ByteView primitives, std::string_view primitivesName, ByteView visual,
                       std::string_view visualName) const;
    // The same over a visual already decoded by readVisual, for a caller that looks into it first: it is
    // decoded once.
    ModelView readView(const Element& visual, ByteView primitives, std::string_view primitivesName,
                       std::string_view visualName) const;
    // The element tree of a visual's bytes, decoded as read and readView decode it.
    static Element readVisual(ByteView visual, std::string_view visualName);
    Material readMaterial(const Element& material) const;
    SceneNode readNode(const Element& node) const;

    // A vertex section's header, checked to hold count whole vertices.
    struct VertexHeader {
        std::string type;
        std::optional<std::string> subtype;
        std::uint32_t count = 0;
        const VertexFormat* format = nullptr;
        ByteView vertices;  // count * SIZE bytes
    };
    VertexHeader readVertexHeader(Cursor& cursor) const;

    // An index section's header and group table, checked to hold its indices and entries, nothing decoded.
    struct IndexHeader {
        std::string format;
        std::size_t width = 2;    // bytes per index
        std::uint32_t count = 0;  // N as stored
        std::uint32_t groupCount = 0;
        ByteView indices;  // the N / 3 whole triangles as stored
        ByteView table;    // groupCount entries of 16 bytes
        GroupRange group(std::size_t g) const;
    };
    IndexHeader readIndexHeader(Cursor& cursor) const;

    // A stream section's header, checked to hold its entries, nothing decoded.
    struct StreamHeader {
        std::string kind;
        std::uint32_t count = 0;
        ByteView colours;  // count * 4 bytes when the kind is "colour"
        ByteView uv2;      // count * 8 bytes when the kind contains "uv2"
    };
    StreamHeader readStreamHeader(Cursor& cursor) const;
    // The stream section of a render set of vertexCount vertices: the form above, or, where that holds no
    // colour or uv2 type, raw entries without a header (4 bytes a vertex for a section named "...colour", 8 for
    // one named "...uv2"), when the section's length is exactly that. Otherwise the form above, errors and all.
    StreamHeader readStreamHeader(Cursor& cursor, std::string_view sectionName, std::uint32_t vertexCount) const;

protected:
    // The section table walk: every section's place, size and name, nothing loaded.
    OrderedMap<std::string, Section> walkSections(ByteView primitives, std::string_view name) const;

private:
    SceneNode readNode(const Element& node, int depth) const;
    // The render sets of a decoded visual cut into groups over the primitives bytes.
    ModelView assemble(const Element& root, ByteView primitives, std::string_view primitivesName,
                       std::string_view visualName) const;
};

// 1 when the trimmed, lower-cased text is "true" or "1", else 0.
int readBool(std::string_view text);
// 0 for an absent text, else the text as a decimal integer (white space around it allowed); an Error otherwise.
std::int64_t readInt(const std::optional<std::string>& text);

}  // namespace varn
