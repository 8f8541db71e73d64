#include "varn/model/ModelReader.hpp"

#include "varn/core/Ascii.hpp"

#include "varn/core/Error.hpp"
#include "varn/model/detail/ModelDetail.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <memory>

// Model assembly: the visual description's vocabulary, and the render sets cut into primitive groups.
namespace varn {

namespace {

constexpr std::string_view WHITESPACE = " \t\n\r\v\f";
// Scene nodes nested deeper than this fail instead of exhausting the stack.
constexpr int MAX_NODE_DEPTH = 256;
// Decoded, a model takes at most about 9 times the bytes of its primitives file. Groups and render sets may share
// vertices, but a visual that repeats them so often that the records would pass this many times the file's size
// (plus the slack) would make a small input into an enormous model.
constexpr std::uint64_t EXPANSION_LIMIT = 64;
// 64 shifted left by 20 is 64 MiB, so a tiny file still has room: one of 1 KiB may grow to 64 KiB
// plus the 64 MiB.
constexpr std::uint64_t EXPANSION_SLACK = std::uint64_t(64) << 20;

// The result points into the argument's characters and lives only as long as they do. Text of
// nothing but white space needs the early return, because substr throws when its start is npos.
std::string_view trim(std::string_view text) {
    std::size_t first = text.find_first_not_of(WHITESPACE);
    if (first == std::string_view::npos) {
        return {};
    }
    std::size_t last = text.find_last_not_of(WHITESPACE);
    return text.substr(first, last - first + 1);
}

// An element without text and one with empty text look the same through this; a caller that must
// tell them apart reads element.text itself, as the alphaReference case does.
std::string_view textOf(const Element& element) {
    return element.text ? std::string_view(*element.text) : std::string_view();
}

// A decimal number with white space allowed around it; nullopt when the text is not one.
std::optional<double> parseNumber(std::string_view piece) {
    piece = trim(piece);
    // from_chars takes a leading minus but no plus, so one plus is dropped here. The look at the
    // next character keeps "+-5" failing; without it the rest, "-5", would be read as a number.
    if (piece.size() > 1 && piece[0] == '+' && piece[1] != '-' && piece[1] != '+') {
        piece.remove_prefix(1);
    }
    double value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The number must use up the whole piece: from "12abc" from_chars reads 12 and stops early, so
    // the end check turns it down. A value out of range fails through ec.
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) {
        return std::nullopt;
    }
    return value;
}

// Works as parseNumber does, but for whole decimal numbers: "7.0" fails because ".0" is left over,
// and a value beyond 64 bits gives nullopt instead of wrapping.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    text = trim(text);
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The text split at every single blank, each piece a number; an empty piece fails.
std::vector<double> numberList(std::string_view text, std::string_view what) {
    std::vector<double> out;
    std::size_t start = 0;
    while (true) {
        std::size_t blank = text.find(' ', start);
        std::string_view piece = text.substr(start, blank == std::string_view::npos ? blank : blank - start);
        std::optional<double> value = parseNumber(piece);
        if (!value) {
            throw Error(ErrorKind::invalid,
                        fmt::format("{}: '{}' is not a list of numbers separated by single blanks ({})", what, text,
                                    trim(piece).empty() ? "an empty piece" : fmt::format("'{}'", piece)));
        }
        out.push_back(*value);
        if (blank == std::string_view::npos) {
            return out;
        }
        start = blank + 1;
    }
}

const Element& require(const Element& parent, std::string_view tag, std::string_view where) {
    const Element* child = parent.find(tag);
    if (child == nullptr) {
        throw Error(ErrorKind::invalid, fmt::format("{}: missing element '{}'", where, tag));
    }
    return *child;
}

// Runs f; an Error from it gets `prefix` put before its message.
template <typename F>
auto withContext(const std::string& prefix, F&& f) {
    try {
        return f();
    } catch (const Error& e) {
        // A new Error is built with the old file, offset and kind, so handlers further out still
        // have them. Nested calls stack up from the inside, for example "renderSet 0
        // primitiveGroup 1: material property 'alphaReference': 'x' is not an integer".
        throw Error(prefix + e.message(), e.file(), e.offset(), e.kind());
    }
}

}  // namespace

Primitive ModelDecoder::read(ByteView primitives, std::string_view primitivesName, ByteView visual,
                            std::string_view visualName) const {
    return readView(primitives, primitivesName, visual, visualName).toPrimitive();
}

ModelView ModelDecoder::readView(ByteView primitives, std::string_view primitivesName, ByteView visual,
                                std::string_view visualName) const {
    return assemble(readVisual(visual, visualName), primitives, primitivesName, visualName);
}

ModelView ModelDecoder::readView(const Element& visual, ByteView primitives, std::string_view primitivesName,
                                std::string_view visualName) const {
    return assemble(visual, primitives, primitivesName, visualName);
}

Element ModelDecoder::readVisual(ByteView visual, std::string_view visualName) {
    return readXml(visual, visualName);
}

ModelView ModelDecoder::assemble(const Element& root, ByteView bytes, std::string_view primitivesName,
                                std::string_view visualName) const {
    const std::string file(primitivesName);
    const std::string visualFile(visualName);
    OrderedMap<std::string, Section> sections = walkSections(bytes, file);
    // Each section is a view into the file's bytes; a section placed past the end gets only the bytes that exist.
    auto sectionBytes = [&](const Section& section) {
        std::size_t start = std::min<std::uint64_t>(section.position, bytes.size());
        std::size_t length = std::min<std::uint64_t>(section.size, bytes.size() - start);
        return bytes.subspan(start, length);
    };

    // Errors about the visual's own content name the visual; those from sections already name the primitives file.
    auto fromVisual = [&](auto&& f) {
        try {
            return f();
        } catch (const Error& e) {
            throw e.withFile(visualFile);
        }
    };

    ModelView result;
    fromVisual([&] {
        result.nodes.set("Scene Root", readNode(require(root, "node", "visual")));
        const Element& box = require(root, "boundingBox", "visual");
        result.boundingBox[0] = numberList(textOf(require(box, "min", "boundingBox")), "boundingBox/min");
        result.boundingBox[1] = numberList(textOf(require(box, "max", "boundingBox")), "boundingBox/max");
        return 0;
    });

    // A section named by several render sets decodes from its start each time. Headers are read again for every
    // set (their trace lines belong to it), but no list is decoded here: groups take views of their ranges.
    auto cursorOver = [&](const std::string& name, std::string_view kind, std::size_t set) -> Cursor {
        const Section* section = sections.find(name);
        if (section == nullptr) {
            throw Error(ErrorKind::invalid,
                        fmt::format("{} section '{}' of renderSet {} is not in the primitives file", kind, name, set),
                        file);
        }
        return Cursor(sectionBytes(*section), section->position, file);
    };
    auto inSection = [](std::string_view kind, const std::string& name, auto&& f) {
        return withContext(fmt::format("{} section '{}': ", kind, name), f);
    };

    const std::uint64_t budget = EXPANSION_LIMIT * bytes.size() + EXPANSION_SLACK;
    std::uint64_t used = 0;
    std::size_t setNumber = 0;
    for (const Element* set : root.findAll("renderSet")) {
        std::string where = fmt::format("renderSet {}", setNumber);
        RenderSetView renderSet;
        for (const Element* node : set->findAll("node")) {
            renderSet.nodes.push_back(node->text);
        }
        if (const Element* worldSpace = set->find("treatAsWorldSpaceObject")) {
            renderSet.treatAsWorldSpaceObject = readBool(textOf(*worldSpace)) == 1;
        }
        std::string verticesName;
        std::string indicesName;
        std::optional<std::string> streamName;
        const Element* geometry = nullptr;
        fromVisual([&] {
            geometry = &require(*set, "geometry", where);
            verticesName = trim(textOf(require(*geometry, "vertices", where + "/geometry")));
            indicesName = trim(textOf(require(*geometry, "primitive", where + "/geometry")));
            if (const Element* stream = geometry->find("stream")) {
                streamName = std::string(trim(textOf(*stream)));
            }
            return 0;
        });

        Cursor vertexCursor = cursorOver(verticesName, "vertex", setNumber);
        VertexHeader vertices;
        try {
            vertices = inSection("vertex", verticesName, [&] { return readVertexHeader(vertexCursor); });
        } catch (const Error& e) {
            if (!skipUnknownFormats || e.kind() != ErrorKind::unsupported) {
                throw;
            }
            (diagnostics != nullptr ? *diagnostics : Diagnostics::standard())
                .warning(fmt::format("{}: {}; the render set is left out", where, e.message()), file, e.offset());
            ++setNumber;
            continue;
        }
        Cursor indexCursor = cursorOver(indicesName, "index", setNumber);
        IndexHeader indices = inSection("index", indicesName, [&] { return readIndexHeader(indexCursor); });
        const std::size_t indexCount = indices.indices.size() / indices.width;
        renderSet.vertexFormat = std::string(vertices.format->V_TYPE);
        StreamHeader stream;
        if (streamName && !streamName->empty() && sections.contains(*streamName)) {
            Cursor streamCursor = cursorOver(*streamName, "stream", setNumber);
            stream = inSection("stream", *streamName,
                               [&] { return readStreamHeader(streamCursor, *streamName, vertices.count); });
            for (std::size_t entries : {stream.colours.size() / 4, stream.uv2.size() / 8}) {
                if (entries != 0 && entries < vertices.count) {
                    throw Error(ErrorKind::invalid,
                                fmt::format("stream section '{}' has {} entries for the {} vertices of '{}'",
                                            *streamName, entries, vertices.count, verticesName),
                                file);
                }
            }
            if (!stream.colours.empty()) {
                renderSet.streams.push_back("colour");
            }
            if (!stream.uv2.empty()) {
                renderSet.streams.push_back("uv2");
            }
        }

        std::size_t groupNumber = 0;
        for (const Element* group : geometry->findAll("primitiveGroup")) {
            std::string groupWhere = fmt::format("{} primitiveGroup {}: ", where, groupNumber);
            GroupView made;
            GroupRange range;
            fromVisual([&] {
                return withContext(groupWhere, [&] {
                    made.material = readMaterial(require(*group, "material", "primitiveGroup"));
                    if (const Element* origin = group->find("groupOrigin")) {
                        made.origin = numberList(trim(textOf(*origin)), "groupOrigin");
                    }
                    std::optional<std::int64_t> ordinal = parseInteger(textOf(*group));
                    if (!ordinal) {
                        throw Error(ErrorKind::invalid,
                                    fmt::format("group ordinal '{}' is not an integer", textOf(*group)));
                    }
                    if (*ordinal < 0 || std::uint64_t(*ordinal) >= indices.groupCount) {
                        throw Error(ErrorKind::invalid,
                                    fmt::format("group ordinal {} is outside the group table of '{}' ({} entries)",
                                                *ordinal, indicesName, indices.groupCount));
                    }
                    range = indices.group(static_cast<std::size_t>(*ordinal));
                    return 0;
                });
            });

            std::uint64_t indexStart = range.startIndex;
            std::uint64_t indexEnd = indexStart + 3 * std::uint64_t(range.primitivesCount);
            std::uint64_t vertexStart = range.startVertex;
            std::uint64_t vertexEnd = vertexStart + range.verticesCount;
            out(fmt::format("group indices {} / {} ({} - {})", indexEnd - indexStart, indexCount, indexStart,
                            indexEnd));
            out(fmt::format("group vertices {} / {} ({} - {})", vertexEnd - vertexStart, vertices.count, vertexStart,
                            vertexEnd));
            // Ranges are cut at the end of their lists.
            std::size_t firstIndex = std::min<std::uint64_t>(indexStart, indexCount);
            std::size_t lastIndex = std::min<std::uint64_t>(indexEnd, indexCount);
            std::size_t firstVertex = std::min<std::uint64_t>(vertexStart, vertices.count);
            std::size_t lastVertex = std::min<std::uint64_t>(vertexEnd, vertices.count);
            // Charged as the records would take, so a visual that repeats ranges fails the same way whether the
            // model is made into records or written straight from the view.
            used += (lastVertex - firstVertex) * sizeof(Vertex) + (lastIndex - firstIndex) * sizeof(std::int64_t);
            if (used > budget) {
                throw Error(ErrorKind::limit,
                            fmt::format("{}the render sets repeat the file's vertices and indices so often that the "
                                        "model would take more than {} MB",
                                        groupWhere, budget >> 20),
                            visualFile);
            }

            std::size_t vertexCount = lastVertex - firstVertex;
            std::size_t size = vertices.format->SIZE;
            made.vertices = VertexRun(
                *vertices.format, vertices.vertices.subspan(firstVertex * size, vertexCount * size),
                stream.colours.empty() ? ByteView() : stream.colours.subspan(firstVertex * 4, vertexCount * 4),
                stream.uv2.empty() ? ByteView() : stream.uv2.subspan(firstVertex * 8, vertexCount * 8));
            made.indices = IndexRun(indices.indices, indices.width, firstIndex, lastIndex - firstIndex,
                                    static_cast<std::int64_t>(vertexStart));
            renderSet.groups.push_back(std::move(made));
            ++groupNumber;
        }
        result.renderSets.push_back(std::move(renderSet));
        ++setNumber;
    }
    return result;
}

Material ModelDecoder::readMaterial(const Element& material) const {
    Material result;
    for (const Element& child : material) {
        std::string text(trim(textOf(child)));
        std::string_view tag = child.tag;
        if (tag == "fx") {
            result.fx = text;
        } else if (tag == "collisionFlags") {
            result.collisionFlags = text;
        } else if (tag == "materialKind") {
            result.materialKind = text;
        } else if (tag == "identifier") {
            result.identifier = text;
        } else if (tag == "property") {
            MaterialProperty& property = result.properties.emplace_back();
            property.name = text;
            if (!child.children.empty()) {
                const Element& value = *child.children.begin();
                property.type = std::string(value.tag);
                property.value = std::string(trim(textOf(value)));
            }
            std::string where = fmt::format("material property '{}'", text);
            auto texture = [&] { return texturePath(trim(textOf(require(child, "Texture", where)))); };
            if (text == "diffuseMap") {
                result.diffuseMap = texture();
            } else if (text == "diffuseMap2") {
                result.diffuseMap2 = texture();
            } else if (text == "specularMap") {
                result.specularMap = texture();
            } else if (text == "normalMap") {
                result.normalMap = texture();
            } else if (text == "doubleSided") {
                result.doubleSided = readBool(textOf(require(child, "Bool", where)));
            } else if (text == "alphaReference") {
                result.alphaReference =
                    withContext(where + ": ", [&] { return readInt(require(child, "Int", where).text); });
            }
        }
    }
    return result;
}

SceneNode ModelDecoder::readNode(const Element& node) const {
    return readNode(node, 0);
}

SceneNode ModelDecoder::readNode(const Element& node, int depth) const {
    if (depth > MAX_NODE_DEPTH) {
        throw Error(ErrorKind::limit, fmt::format("scene nodes nested deeper than {} levels", MAX_NODE_DEPTH));
    }
    SceneNode result;
    const Element& transform = require(node, "transform", "node");
    std::string_view text = trim(textOf(transform));
    if (!text.empty()) {
        result.transform = numberList(text, "node transform");
    } else {
        for (const char* row : {"row0", "row1", "row2", "row3"}) {
            std::vector<double> numbers =
                numberList(trim(textOf(require(transform, row, "node transform"))), fmt::format("transform {}", row));
            result.transform.insert(result.transform.end(), numbers.begin(), numbers.end());
        }
    }
    for (const Element* child : node.findAll("node")) {
        SceneNode decoded = readNode(*child, depth + 1);
        std::string_view identifier = trim(textOf(require(*child, "identifier", "child node")));
        result.children.set(identifier, std::move(decoded));
    }
    return result;
}

// Replaces each ".tga" wherever it stands, not just at the end: "a.tga.b.tga" becomes
// "a.dds.b.dds". The match is exact in letter case, so ".TGA" stays as it is.
std::string texturePath(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = text.find(".tga"); at != std::string_view::npos; at = text.find(".tga", start)) {
        out.append(text.substr(start, at - start));
        out += ".dds";
        start = at + 4;
    }
    out.append(text.substr(start));
    return out;
}

std::vector<std::string> otherTextures(const Material& material) {
    std::vector<std::string> out;
    for (const MaterialProperty& p : material.properties) {
        bool slot = std::any_of(textureSlots.begin(), textureSlots.end(),
                                [&](const TextureSlot& s) { return s.kind == p.name; });
        if (p.type != "Texture" || slot || p.value.empty()) {
            continue;
        }
        std::string path = texturePath(p.value);
        if (std::find(out.begin(), out.end(), path) == out.end()) {
            out.push_back(std::move(path));
        }
    }
    return out;
}

std::vector<MaterialProperty> currentProperties(const Material& material) {
    std::vector<MaterialProperty> out;
    std::vector<std::string_view> done;
    // Adds the property of field `name` (from `had` when that still says the same); false when no field has the name.
    auto field = [&](std::string_view name, const MaterialProperty* had) {
        const std::optional<std::string>* path = nullptr;
        for (const TextureSlot& slot : textureSlots) {
            path = slot.kind == name ? &(material.*slot.path) : path;
        }
        std::optional<MaterialProperty> made;
        if (path != nullptr) {
            if (*path) {
                bool same = had != nullptr && had->type == "Texture" && texturePath(had->value) == **path;
                made = MaterialProperty{std::string(name), "Texture", same ? had->value : **path};
            }
        } else if (name == "doubleSided") {
            if (material.doubleSided) {
                bool same = had != nullptr && had->type == "Bool" && readBool(had->value) == *material.doubleSided;
                made = MaterialProperty{std::string(name), "Bool",
                                        same ? had->value : *material.doubleSided == 1 ? "true" : "false"};
            }
        } else if (name == "alphaReference") {
            if (material.alphaReference) {
                bool same = had != nullptr && had->type == "Int" && parseInteger(had->value) == material.alphaReference;
                made = MaterialProperty{std::string(name), "Int",
                                        same ? had->value : std::to_string(*material.alphaReference)};
            }
        } else {
            return false;
        }
        if (std::find(done.begin(), done.end(), name) == done.end()) {
            done.push_back(name);
            if (made) {
                out.push_back(std::move(*made));
            }
        }
        return true;
    };
    for (const MaterialProperty& p : material.properties) {
        if (!field(p.name, &p)) {
            out.push_back(p);
        }
    }
    for (std::string_view name :
         {"diffuseMap", "diffuseMap2", "specularMap", "normalMap", "doubleSided", "alphaReference"}) {
        field(name, nullptr);
    }
    return out;
}

// Never fails: "true" in any letter case and "1" give 1, and anything else, empty text included,
// gives 0.
int readBool(std::string_view text) {
    std::string lower = asciiLower(trim(text));
    return lower == "true" || lower == "1" ? 1 : 0;
}

std::int64_t readInt(const std::optional<std::string>& text) {
    if (!text) {
        return 0;
    }
    std::optional<std::int64_t> value = parseInteger(*text);
    if (!value) {
        throw Error(ErrorKind::invalid, fmt::format("'{}' is not an integer", *text));
    }
    return *value;
}

}  // namespace varn
