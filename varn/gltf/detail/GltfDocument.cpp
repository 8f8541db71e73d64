#include "varn/gltf/detail/GltfDocument.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/FileLookup.hpp"
#include "varn/core/Platform.hpp"
#include "varn/gltf/detail/GltfScene.hpp"
#include "varn/model/ModelReader.hpp"
#include "varn/texture/Dds.hpp"
#include "varn/texture/Png.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <limits>

namespace varn::gltf::detail {

namespace {

namespace fs = std::filesystem;

// Setting bit 0x20 folds ASCII upper case onto lower case, so a tail of ".dds" also matches
// "SKIN.DDS". The length check comes first because the subtraction would otherwise step before the
// start of text.
bool endsWithNoCase(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) {
        return false;
    }
    return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                      [](char a, char b) { return (a | 0x20) == (b | 0x20); });
}

// The error_code overload makes a path that can't be examined count as no file instead of
// throwing.
bool isFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Cuts the last four characters without looking at them, so the path must end in a three-letter
// extension with its dot; texture() checks for ".dds" first.
std::string withPngExtension(std::string_view path) {
    return std::string(path.substr(0, path.size() - 4)) + ".png";
}

// Rounds up to a multiple of 4 by adding 3 and clearing the two low bits: 5 gives 8, while 8 stays
// 8.
constexpr std::size_t padded(std::size_t bytes) {
    return (bytes + 3) & ~std::size_t(3);
}

// The index counts entries of the "textures" array, not of "images"; the texture then names its
// image.
void textureInfo(JsonWriter& json, const char* key, std::size_t index) {
    json.key(key).beginObject().key("index").value(static_cast<std::uint64_t>(index)).endObject();
}

// Writes the low byte first whatever the machine's byte order, as GLB requires: 0x12345678 becomes
// 78 56 34 12.
void putU32(std::string& out, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) {
        out += static_cast<char>((value >> (8 * k)) & 0xFF);
    }
}

// The GLB header, JSON chunk and BIN chunk header of an output whose JSON text is json (padded here).
std::string glbHead(std::string& json, std::size_t bufferBytes) {
    // The outer remainder keeps a length that already fits unchanged: 13 bytes get 3 spaces, 16
    // get none. Spaces are used because the padding is part of the JSON chunk and must still
    // parse.
    json.append((4 - json.size() % 4) % 4, ' ');
    // Counts the 12-byte file header, each 8-byte chunk header and the chunk contents. With 16
    // bytes of JSON and 8 of buffer that is 12 + 8 + 16 + 8 + 8 = 52. The sum is 64-bit so that
    // the check below sees the true size before it is narrowed to the header's 32-bit field.
    std::uint64_t total = 12 + 8 + json.size() + (bufferBytes > 0 ? 8 + std::uint64_t(bufferBytes) : 0);
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        throw Error(ErrorKind::limit, fmt::format("the output needs {} bytes, more than a GLB file can hold", total));
    }
    std::string head = "glTF";
    putU32(head, 2);
    putU32(head, static_cast<std::uint32_t>(total));
    putU32(head, static_cast<std::uint32_t>(json.size()));
    head += "JSON";
    return head;
}

std::string binHead(std::size_t bufferBytes) {
    std::string chunk;
    putU32(chunk, static_cast<std::uint32_t>(bufferBytes));
    // The explicit length keeps the zero byte that ends the chunk type; appending the bare literal
    // would stop before it and leave the header one byte short.
    chunk.append("BIN\0", 4);
    return chunk;
}

}  // namespace

void Accessors::primitive(JsonWriter& json, const GroupGeometry& geometry) {
    static constexpr const char* names[] = {"POSITION",   "NORMAL",  "TANGENT",   "TEXCOORD_0",
                                            "TEXCOORD_1", "COLOR_0", "_JOINTS_0", "_WEIGHTS_0"};
    static constexpr const char* types[] = {"VEC3", "VEC3", "VEC4", "VEC2", "VEC2", "VEC4", "VEC4", "VEC4"};
    json.key("attributes").beginObject();
    for (const Run& run : geometry.runs) {
        auto a = static_cast<std::size_t>(run.attribute);
        bool bytes = run.attribute == Attribute::Colour || run.attribute == Attribute::Joints;
        bool position = run.attribute == Attribute::Position;
        std::size_t index = add(run.offset, run.bytes, geometry.vertexCount, bytes ? UNSIGNED_BYTE : FLOAT, types[a],
                                run.attribute == Attribute::Colour, ARRAY_BUFFER, position ? &geometry.min : nullptr,
                                position ? &geometry.max : nullptr);
        const char* name = names[a];
        if (!geometry.joints.empty() && run.attribute == Attribute::Joints) {
            name = "JOINTS_0";
        } else if (!geometry.joints.empty() && run.attribute == Attribute::Weights) {
            name = "WEIGHTS_0";
        }
        json.key(name).value(static_cast<std::uint64_t>(index));
    }
    json.endObject();
    std::size_t indices = add(geometry.indexOffset, geometry.indexBytes, geometry.triangleCount * 3,
                              geometry.wideIndices ? UNSIGNED_INT : UNSIGNED_SHORT, "SCALAR", false,
                              ELEMENT_ARRAY_BUFFER);
    json.key("indices").value(static_cast<std::uint64_t>(indices));
}

// Records a range with its element format and returns the accessor's number. That number counts
// typed entries only, and so can differ from the position in entries_, which is the buffer view's
// number. After add, view, add the accessors are 0 and 1, and the second one uses buffer view 2.
// The type text is kept as a pointer and must live until write().
std::size_t Accessors::add(std::size_t offset, std::size_t bytes, std::size_t count, int componentType,
                           const char* type, bool normalized, int target, const std::array<float, 3>* min,
                           const std::array<float, 3>* max) {
    Entry entry{offset, bytes, count, componentType, type, normalized, target, std::nullopt, std::nullopt};
    if (min != nullptr && max != nullptr) {
        entry.min = *min;
        entry.max = *max;
    }
    entries_.push_back(entry);
    return accessorCount_++;
}

// Registers a range without an accessor, as embedded images need. The null type marks it for
// write() to skip in "accessors", and accessorCount_ stays as it is so that later accessor numbers
// still match. The result is a buffer view number.
std::size_t Accessors::view(std::size_t offset, std::size_t bytes) {
    entries_.push_back({offset, bytes, 0, 0, nullptr, false, 0, std::nullopt, std::nullopt});
    return entries_.size() - 1;
}

// Must run after everything that calls add() or view(), Materials::write() included, since later
// entries would be missing from the output. Empty arrays are left out because glTF doesn't allow
// them.
void Accessors::write(JsonWriter& json) const {
    bool any = std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.type != nullptr; });
    if (any) {
        json.key("accessors").beginArray();
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const Entry& a = entries_[i];
            if (a.type == nullptr) {
                continue;
            }
            // The loop index serves as the buffer view number because the second loop writes one
            // view for each entry, in the same order and without skipping.
            json.beginObject().key("bufferView").value(static_cast<std::uint64_t>(i));
            json.key("componentType").value(a.componentType);
            if (a.normalized) {
                json.key("normalized").value(true);
            }
            json.key("count").value(static_cast<std::uint64_t>(a.count)).key("type").value(a.type);
            if (a.min && a.max) {
                json.key("min").beginArray();
                for (float v : *a.min) {
                    json.value(v);
                }
                json.endArray().key("max").beginArray();
                for (float v : *a.max) {
                    json.value(v);
                }
                json.endArray();
            }
            json.endObject();
        }
        json.endArray();
    }
    if (!entries_.empty()) {
        json.key("bufferViews").beginArray();
        for (const Entry& a : entries_) {
            json.beginObject().key("buffer").value(0).key("byteOffset").value(static_cast<std::uint64_t>(a.offset));
            json.key("byteLength").value(static_cast<std::uint64_t>(a.bytes));
            // Image ranges carry target 0, for which the member is omitted: the target only
            // describes vertex and index data.
            if (a.target != 0) {
                json.key("target").value(a.target);
            }
            json.endObject();
        }
        json.endArray();
    }
}

// Derived from the first attribute alone: 9 values of VEC3 make 3 vertices. json() gives this
// count to the other attributes as well, so they must describe the same number of vertices.
std::size_t RawPrimitive::vertexCount() const {
    if (attributes.empty()) {
        return 0;
    }
    const Values& first = attributes.front();
    std::size_t width = std::string_view(first.type) == "VEC3" ? 3 : std::string_view(first.type) == "VEC2" ? 2 : 1;
    return first.values.size() / width;
}

// Gives each attribute, then the indices, its place from offset on, and advances offset past them.
// Starting at 0, 9 floats take bytes 0 to 35 and 3 indices take 36 to 47, leaving offset at 48.
// Must run before json(), which copies these offsets into the accessors.
void RawPrimitive::layout(std::size_t& offset) {
    for (Values& a : attributes) {
        a.offset = offset;
        offset += padded(a.values.size() * 4);
    }
    indexOffset = offset;
    offset += indices.size() * 4;
}

// Has to send the same ranges in the same order as layout() placed them, since the sink receives
// no offsets.
void RawPrimitive::write(const Sink& sink) const {
    // The values are sent as they lie in memory, which only gives the right bytes on a
    // little-endian machine.
    static_assert(std::endian::native == std::endian::little, "glTF buffers are little-endian");
    static constexpr char zeros[4] = {0, 0, 0, 0};
    for (const Values& a : attributes) {
        sink(std::string_view(reinterpret_cast<const char*>(a.values.data()), a.values.size() * 4));
        sink(std::string_view(zeros, padded(a.values.size() * 4) - a.values.size() * 4));
    }
    sink(std::string_view(reinterpret_cast<const char*>(indices.data()), indices.size() * 4));
}

void RawPrimitive::json(JsonWriter& json, Accessors& accessors) const {
    std::size_t count = vertexCount();
    json.key("attributes").beginObject();
    for (const Values& a : attributes) {
        std::optional<std::array<float, 3>> min, max;
        if (a.name == "POSITION") {
            // Starting from the largest float and its negative lets the first vertex replace both
            // bounds. Positions (1, 2, 3) and (-1, 5, 0) end with min (-1, 2, 0) and max (1, 5,
            // 3).
            min = std::array<float, 3>{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                                       std::numeric_limits<float>::max()};
            max = std::array<float, 3>{-(*min)[0], -(*min)[1], -(*min)[2]};
            // The condition i + 2 < size leaves out an incomplete triple at the end instead of
            // reading past it.
            for (std::size_t i = 0; i + 2 < a.values.size(); i += 3) {
                for (std::size_t k = 0; k < 3; ++k) {
                    (*min)[k] = std::min((*min)[k], a.values[i + k]);
                    (*max)[k] = std::max((*max)[k], a.values[i + k]);
                }
            }
        }
        std::size_t index = accessors.add(a.offset, a.values.size() * 4, count, FLOAT, a.type, false, ARRAY_BUFFER,
                                          min ? &*min : nullptr, max ? &*max : nullptr);
        json.key(a.name).value(static_cast<std::uint64_t>(index));
    }
    json.endObject();
    // A primitive without "indices" is drawn from its vertices in stored order, so no empty
    // accessor is written for it.
    if (!indices.empty()) {
        std::size_t index = accessors.add(indexOffset, indices.size() * 4, indices.size(), UNSIGNED_INT, "SCALAR",
                                          false, ELEMENT_ARRAY_BUFFER);
        json.key("indices").value(static_cast<std::uint64_t>(index));
    }
    // Mode 4, triangles, is the glTF default and needs no member.
    if (mode != 4) {
        json.key("mode").value(mode);
    }
}

MaterialOptions materialOptionsFor(const TextureReferences& textures, const std::filesystem::path& file,
                                   bool embedTextures, Diagnostics* diagnostics) {
    MaterialOptions out{textures, embedTextures, diagnostics};
    if (out.textures.folder.empty()) {
        out.textures.folder = file.parent_path();
    }
    return out;
}

std::size_t Materials::add(const Material& m, const std::string& name, bool textured, std::string extras) {
    Out out;
    out.name = m.identifier.value_or(name);
    auto map = [&](const std::optional<std::string>& path, const char* type) -> std::optional<std::size_t> {
        if (!path || path->empty()) {
            return std::nullopt;
        }
        std::string mapped = options_.textures.mapped(*path, type);
        if (hasControlCharacter(*path) || hasControlCharacter(mapped)) {
            throw Error(ErrorKind::invalid,
                        fmt::format("{}: the {} texture path holds a control character", name, type));
        }
        return textured ? texture(*path, mapped) : std::nullopt;
    };
    out.baseColor = map(m.diffuseMap, "diffuseMap");
    out.specular = map(m.specularMap, "specularMap");
    out.normal = map(m.normalMap, "normalMap");
    // The textures of the other properties have no glTF slot (their names stay in the extras), but the mapping
    // sees them all, so a mapping that copies textures copies these too.
    if (options_.textures.callback) {
        for (const std::string& path : otherTextures(m)) {
            std::string mapped = options_.textures.callback(path, "texture");
            (void)mapped;
        }
    }
    out.doubleSided = m.doubleSided.value_or(0) == 1;
    if (m.alphaReference && *m.alphaReference >= 1 && *m.alphaReference <= 255) {
        out.alphaCutoff = static_cast<double>(*m.alphaReference) / 255.0;
    }
    out.extras = std::move(extras);
    materials_.push_back(std::move(out));
    return materials_.size() - 1;
}

// Adds a material with a plain colour and no maps. An alpha below 1 in the fourth component makes
// write() choose blending.
std::size_t Materials::addColour(const std::string& name, const std::array<double, 4>& colour, bool doubleSided) {
    Out out;
    out.name = name;
    out.colour = colour;
    out.doubleSided = doubleSided;
    materials_.push_back(std::move(out));
    return materials_.size() - 1;
}

// The texture of a material's map; nothing when the texture is known to be missing. Every texture has a PNG
// source, so every viewer finds an image: a ".dds" is referred to as the PNG of the same name too, with the DDS as
// the preferred source of MSFT_texture_dds (but where the PNG is embedded).
std::optional<std::size_t> Materials::texture(const std::string& path, const std::string& mapped) {
    if (auto found = textureIndex_.find(mapped); found != textureIndex_.end()) {
        return found->second;
    }
    std::optional<fs::path> file =
        options_.textures.file ? options_.textures.file(path) : findTextureBelow(options_.textures.folder, path);
    if (options_.textures.file && !file) {
        return std::nullopt;
    }
    // Only an image that decodes as the PNG it claims to be goes into the buffer.
    auto decodes = [&](const std::optional<fs::path>& png) -> std::optional<fs::path> {
        if (!options_.embedTextures || !png || !isFile(*png)) {
            return png;
        }
        if (std::optional<std::string> problem = pngProblem(readFile(*png))) {
            (options_.diagnostics != nullptr ? *options_.diagnostics : Diagnostics::standard())
                .warning(fmt::format("{}: not embedded, not a PNG image ({})", platform::shownPath(*png), *problem));
            return std::nullopt;
        }
        return png;
    };
    Texture out;
    if (endsWithNoCase(mapped, ".dds")) {
        std::optional<fs::path> png;
        if (file) {
            // The PNG beside the DDS found, in any letter case, and no link out of its folder.
            png = endsWithNoCase(platform::utf8(*file), ".png")
                      ? file
                      : findBelow(file->parent_path(),
                                  platform::utf8(fs::path(*file).replace_extension(".png").filename()));
        }
        png = decodes(png);
        std::optional<fs::path> dds = file && endsWithNoCase(platform::utf8(*file), ".dds") ? file : std::nullopt;
        if (options_.embedTextures && file && !png && !dds) {
            return std::nullopt;  // a PNG that is none, and no DDS to make one from
        }
        // An output with its textures embedded names a DDS only where one lies at the place its reference says.
        std::error_code ec;
        if (!options_.embedTextures ||
            (dds && fs::equivalent(*dds, options_.textures.folder / platform::pathFromUtf8(mapped), ec))) {
            out.dds = image(mapped, std::nullopt);
        }
        out.source = image(withPngExtension(mapped), png, dds);
    } else {
        std::optional<fs::path> png = file && endsWithNoCase(platform::utf8(*file), ".png") ? decodes(file) : std::nullopt;
        if (options_.embedTextures && file && !png) {
            return std::nullopt;  // not an image that can go in
        }
        out.source = image(mapped, png);
    }
    textures_.push_back(out);
    return textureIndex_[mapped] = textures_.size() - 1;
}

// The image of a URI. With embedTextures, the PNG file goes into the buffer instead when it exists, else the PNG
// made from the DDS file when that exists.
std::size_t Materials::image(const std::string& uri, const std::optional<fs::path>& png,
                             const std::optional<fs::path>& dds) {
    bool embedFile = options_.embedTextures && png && isFile(*png);
    bool embedDds = options_.embedTextures && !embedFile && dds && isFile(*dds);
    std::string made;
    if (embedDds) {
        try {
            made = encodePng(readDds(readFile(*dds), platform::utf8(*dds), &Diagnostics::silent()));
        } catch (const Error& e) {
            embedDds = false;  // the PNG stays a reference, which a PNG put there later fills
            Diagnostics& diagnostics =
                options_.diagnostics != nullptr ? *options_.diagnostics : Diagnostics::standard();
            diagnostics.warning(fmt::format("no PNG made of the texture to embed: {}", e.what()));
        }
    }
    std::string key = embedFile  ? "file:" + platform::utf8(*png)
                      : embedDds ? "dds:" + platform::utf8(*dds)
                                 : "uri:" + uri;
    if (auto found = imageIndex_.find(key); found != imageIndex_.end()) {
        return found->second;
    }
    Image out;
    if (embedFile) {
        std::error_code ec;
        std::uintmax_t size = fs::file_size(*png, ec);
        if (ec) {
            throw Error(ErrorKind::io, fmt::format("{}: {}", platform::shownPath(*png), ec.message()));
        }
        out.embedded = true;
        out.file = *png;
        out.bytes = static_cast<std::size_t>(size);
    } else if (embedDds) {
        out.embedded = true;
        out.png = std::move(made);
        out.bytes = out.png.size();
    } else {
        out.uri = uriOf(uri);
    }
    images_.push_back(std::move(out));
    return imageIndex_[key] = images_.size() - 1;
}

// Reflects the materials and textures added so far, so it must be called after the last add().
std::vector<const char*> Materials::extensions() const {
    std::vector<const char*> out;
    if (std::any_of(materials_.begin(), materials_.end(), [](const Out& m) { return m.specular.has_value(); })) {
        out.push_back("KHR_materials_specular");
    }
    if (std::any_of(textures_.begin(), textures_.end(), [](const Texture& t) { return t.dds.has_value(); })) {
        out.push_back("MSFT_texture_dds");
    }
    return out;
}

// Places the embedded images one after another: 10 bytes at offset 100 put the next image at 112.
// Must come after the last material is added and before write(), which copies the offsets into
// buffer views.
void Materials::layoutImages(std::size_t& offset) {
    for (Image& image : images_) {
        if (image.embedded) {
            image.offset = offset;
            offset += padded(image.bytes);
        }
    }
}

void Materials::writeImages(const Sink& sink) const {
    for (const Image& image : images_) {
        if (!image.embedded) {
            continue;
        }
        if (image.file.empty()) {
            sink(image.png);
        } else {
            Bytes bytes = readFile(image.file);
            if (bytes.size() != image.bytes) {
                throw Error(ErrorKind::io, fmt::format("{}: the texture changed while it was being written",
                                                       platform::shownPath(image.file)));
            }
            sink(asText(ByteView(bytes)));
        }
        static constexpr char zeros[4] = {0, 0, 0, 0};
        sink(std::string_view(zeros, padded(image.bytes) - image.bytes));
    }
}

// Adds a buffer view to accessors for each embedded image, so it must run before
// Accessors::write(), and after layoutImages().
void Materials::write(JsonWriter& json, Accessors& accessors) const {
    if (!materials_.empty()) {
        json.key("materials").beginArray();
        for (const Out& m : materials_) {
            json.beginObject().key("name").value(m.name);
            json.key("pbrMetallicRoughness").beginObject();
            if (m.colour) {
                json.key("baseColorFactor").beginArray();
                for (double c : *m.colour) {
                    json.value(c);
                }
                json.endArray();
            }
            if (m.baseColor) {
                textureInfo(json, "baseColorTexture", *m.baseColor);
            }
            // glTF takes a missing metallicFactor as 1, fully metallic, so the 0 has to be written
            // out.
            json.key("metallicFactor").value(0).key("roughnessFactor").value(1).endObject();
            if (m.normal) {
                textureInfo(json, "normalTexture", *m.normal);
            }
            if (m.specular) {
                json.key("extensions").beginObject().key("KHR_materials_specular").beginObject();
                textureInfo(json, "specularColorTexture", *m.specular);
                json.endObject().endObject();
            }
            // A cutoff takes precedence over a translucent colour, as a material has one
            // alphaMode. With neither, the member is absent and glTF treats the material as
            // opaque.
            if (m.alphaCutoff) {
                json.key("alphaMode").value("MASK").key("alphaCutoff").value(*m.alphaCutoff);
            } else if (m.colour && (*m.colour)[3] < 1) {
                json.key("alphaMode").value("BLEND");
            }
            if (m.doubleSided) {
                json.key("doubleSided").value(true);
            }
            if (!m.extras.empty()) {
                json.key("extras").raw(m.extras);
            }
            json.endObject();
        }
        json.endArray();
    }

    if (!textures_.empty()) {
        json.key("textures").beginArray();
        for (const Texture& t : textures_) {
            json.beginObject();
            if (t.source) {
                json.key("source").value(static_cast<std::uint64_t>(*t.source));
            }
            // A viewer that doesn't know the extension ignores it and uses the PNG source above.
            if (t.dds) {
                json.key("extensions").beginObject().key("MSFT_texture_dds").beginObject();
                json.key("source").value(static_cast<std::uint64_t>(*t.dds)).endObject().endObject();
            }
            json.endObject();
        }
        json.endArray();
        json.key("images").beginArray();
        for (const Image& image : images_) {
            json.beginObject();
            if (image.embedded) {
                json.key("bufferView").value(static_cast<std::uint64_t>(accessors.view(image.offset, image.bytes)));
                json.key("mimeType").value("image/png");
            } else {
                json.key("uri").value(image.uri);
            }
            json.endObject();
        }
        json.endArray();
    }
}

// The extensions are listed as used, not as required, so a viewer without them may still load the
// file.
void writeAsset(JsonWriter& json, const std::vector<const char*>& extensions) {
    json.key("asset").beginObject().key("version").value("2.0").key("generator").value("varn").endObject();
    if (!extensions.empty()) {
        json.key("extensionsUsed").beginArray();
        for (const char* name : extensions) {
            json.value(name);
        }
        json.endArray();
    }
}

WrittenFiles writeOutput(const Output& output, const std::filesystem::path& filename, bool binary) {
    try {
        if (binary) {
            std::string json = output.json({});
            std::string head = glbHead(json, output.bufferBytes);
            AtomicFile file(filename);
            file.write(head);
            file.write(json);
            json = std::string();
            if (output.bufferBytes > 0) {
                file.write(binHead(output.bufferBytes));
                output.buffer([&file](std::string_view bytes) { file.write(bytes); });
            }
            file.commit();
            return {platform::utf8(filename), std::string()};
        }
        fs::path bin;
        if (output.bufferBytes > 0) {
            bin = filename.parent_path() / platform::pathFromUtf8(platform::utf8(filename.stem()) + ".bin");
        }
        std::string json = output.json(bin.empty() ? std::string() : platform::utf8(bin.filename()));
        if (!bin.empty()) {
            AtomicFile file(bin);
            output.buffer([&file](std::string_view bytes) { file.write(bytes); });
            file.commit();
        }
        writeFileAtomic(filename, json);
        return {platform::utf8(filename), platform::utf8(bin)};
    } catch (const Error& error) {
        throw error.withFile(platform::shownPath(filename));
    }
}

// The returned functions hold references to json and buffer, so both strings must outlive the
// Output. The name passed to the JSON function is ignored, so the text must already name its
// buffer.
Output memoryOutput(const std::string& json, const std::string& buffer, bool binary) {
    std::size_t bytes = buffer.size();
    // A GLB chunk must be a multiple of 4 bytes long: a buffer of 10 bytes is announced as 12 and
    // followed by 2 zeros. For a separate .bin the size stays exact and the padding is empty.
    std::size_t size = binary ? padded(bytes) : bytes;
    return {[&json](const std::string&) { return json; }, size, [&buffer, size](const Sink& sink) {
                sink(buffer);
                static constexpr char zeros[4] = {0, 0, 0, 0};
                sink(std::string_view(zeros, size - buffer.size()));
            }};
}

std::string glbBytes(const Output& output) {
    std::string json = output.json({});
    std::string out = glbHead(json, output.bufferBytes);
    // Reserved after glbHead() has padded json, so the sum is the final size: the head already in
    // out, the JSON, 8 bytes of BIN header and the buffer.
    out.reserve(out.size() + json.size() + 8 + output.bufferBytes);
    out += json;
    if (output.bufferBytes > 0) {
        out += binHead(output.bufferBytes);
        output.buffer([&out](std::string_view bytes) { out.append(bytes); });
    }
    return out;
}

}  // namespace varn::gltf::detail
