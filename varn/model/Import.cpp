#include "varn/model/Import.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/ByteStream.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/FileLookup.hpp"
#include "varn/core/Number.hpp"
#include "varn/core/detail/HugePages.hpp"
#include "varn/model/ModelReader.hpp"
#include "varn/model/detail/ImportDetail.hpp"
#include "varn/package/ResourcePath.hpp"
#include "varn/texture/DdsWriter.hpp"
#include "varn/xml/XmlUnpacker.hpp"

#include <fmt/format.h>
#include <map>
#include <new>
#include <algorithm>
#include <cmath>

namespace varn {

namespace fs = std::filesystem;

namespace detail {

ImportContext::ImportContext(const ImportOptions& options, std::string name, fs::path folder)
    : options(options), name(std::move(name)), folder(std::move(folder)) {}

Diagnostics& ImportContext::diagnostics() const {
    return options.diagnostics != nullptr ? *options.diagnostics : Diagnostics::standard();
}

void ImportContext::fail(const std::string& message, ErrorKind kind) const {
    throw Error(kind, message, name);
}

std::optional<fs::path> ImportContext::fileBelow(std::string_view relative) const {
    if (folder.empty() || relative.empty() || relative.front() == '/' ||
        relative.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<std::string> normal = normaliseResourcePath(relative);
    if (!normal || normal->empty()) {
        return std::nullopt;
    }
    // A link below the folder may point anywhere: the file must really lie below it.
    std::error_code ec;
    fs::path base = fs::weakly_canonical(folder, ec);
    fs::path file = fs::weakly_canonical(folder / platform::pathFromUtf8(*normal), ec);
    if (ec || !fs::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    fs::path rest = file.lexically_relative(base);
    if (rest.empty() || *rest.begin() == "..") {
        return std::nullopt;
    }
    return file;
}

std::optional<fs::path> ImportContext::imageBelow(std::string_view uri) const {
    if (folder.empty() || uri.empty() || uri.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    // The uri counts from the input's folder and may climb from it, but never above the root.
    std::error_code ec;
    fs::path root = fs::weakly_canonical(options.root.empty() ? folder : options.root, ec);
    fs::path from = ec ? fs::path() : fs::weakly_canonical(folder, ec).lexically_relative(root);
    if (ec || from.empty() || *from.begin() == "..") {
        return std::nullopt;
    }
    std::string relative(uri);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (relative.front() == '/') {
        return std::nullopt;
    }
    std::string joined = platform::genericUtf8((from / platform::pathFromUtf8(relative)).lexically_normal());
    if (joined.empty() || joined.starts_with("..")) {
        return std::nullopt;
    }
    try {
        return findBelow(root, joined);
    } catch (const Error& e) {
        diagnostics().warning(e.what(), name);
        return std::nullopt;
    }
}

namespace {

// A path's last step without its extension, as a file name with nothing but plain characters.
std::string plainStem(std::string_view path) {
    std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    std::string out;
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || c == '.';
        out += plain ? c : '_';
    }
    return out.empty() ? "texture" : out.substr(0, 64);
}

std::string asDds(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    std::size_t dot = path.rfind('.');
    std::string out(path);
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        out.resize(dot);
    }
    return out + ".dds";
}

}  // namespace

std::string ImportContext::textureReference(const ImageSource& image, const std::optional<std::string>& named,
                                            std::string_view material, TextureKind kind) {
    std::string reference = named ? asDds(*named) : options.textureRoot + plainStem(image.label) + ".dds";
    std::string key = image.embedded != nullptr ? "embedded:" + image.label : "file:" + image.uri;
    if (auto found = references_.find(key + "\n" + reference); found != references_.end()) {
        return found->second;
    }
    references_.emplace(key + "\n" + reference, reference);
    // Two images cannot both be the one file, and neither may silently win.
    for (const ImportedTexture& t : textures) {
        if (t.reference == reference) {
            fail(fmt::format("material '{}': images '{}' and '{}' would both be written to '{}'; rename one", material,
                             t.label, image.label, reference));
        }
    }
    ImportedTexture texture;
    texture.label = image.label;
    texture.reference = reference;
    std::size_t slash = reference.find_last_of('/');
    texture.name = slash == std::string::npos ? reference : reference.substr(slash + 1);
    texture.normalMap = kind == TextureKind::normal;
    texture.maxBytes = options.maxTextureBytes;
    if (image.embedded != nullptr) {
        if (image.size > options.maxTextureBytes) {
            diagnostics().warning(fmt::format("material '{}': image '{}' is {} bytes, over the limit of {}; "
                                              "referred to as '{}' without a DDS file",
                                              material, image.label, image.size, options.maxTextureBytes,
                                              reference),
                                  name);
            return reference;
        }
        texture.embedded = *image.embedded;
    } else {
        std::optional<fs::path> source = imageBelow(image.uri);
        if (!source) {
            diagnostics().warning(fmt::format("material '{}': texture '{}' is not a file below the root folder; "
                                              "referred to as '{}' without a DDS file",
                                              material, image.uri, reference),
                                  name);
            return reference;
        }
        texture.source = *source;
    }
    textures.push_back(std::move(texture));
    return reference;
}

void setProperty(Material& material, std::string_view name, std::string_view type, std::string value) {
    for (MaterialProperty& p : material.properties) {
        if (p.name == name) {
            p.type = type;
            p.value = std::move(value);
            return;
        }
    }
    material.properties.push_back({std::string(name), std::string(type), std::move(value)});
}

void materialFromExtras(const std::string& identifier, const std::string& fx, const std::string& collisionFlags,
                        const std::string& materialKind, const std::vector<MaterialProperty>& properties,
                        Material& out) {
    auto set = [](std::optional<std::string>& field, const std::string& text) {
        if (!text.empty()) {
            field = text;
        }
    };
    set(out.identifier, identifier);
    set(out.fx, fx);
    set(out.collisionFlags, collisionFlags);
    set(out.materialKind, materialKind);
    for (const MaterialProperty& p : properties) {
        for (const TextureSlot& slot : textureSlots) {
            if (p.name == slot.kind && p.type == "Texture") {
                out.*slot.path = texturePath(p.value);
            }
        }
        if (p.name == "doubleSided" && p.type == "Bool") {
            out.doubleSided = readBool(p.value);
        } else if (p.name == "alphaReference" && p.type == "Int") {
            try {
                out.alphaReference = readInt(p.value);
            } catch (const Error&) {
                // A value that is no integer leaves the field as it was; the property keeps its text.
            }
        }
    }
    out.properties = properties;
}

std::string numberText(const std::vector<double>& values) {
    std::string out;
    for (double v : values) {
        if (!out.empty()) {
            out += ' ';
        }
        out += fixed6(v);
    }
    return out;
}

std::shared_ptr<Bytes> madeBytes(std::size_t n) {
    auto out = std::make_shared<Bytes>();
    out->reserve(n);
    adviseHugePages(out->data(), n);
    out->resize(n);
    return out;
}

void fillNormals(const std::vector<std::array<double, 3>>& positions, const std::vector<std::uint32_t>& indices,
                 std::vector<std::array<double, 3>>& normals, const std::vector<bool>& known) {
    std::vector<std::array<double, 3>> sums(positions.size(), {0.0, 0.0, 0.0});
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        std::array<std::size_t, 3> k{indices[t], indices[t + 1], indices[t + 2]};
        const auto& a = positions[k[0]];
        const auto& b = positions[k[1]];
        const auto& c = positions[k[2]];
        std::array<double, 3> e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        std::array<double, 3> e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // Records wind their front faces counter-clockwise, as OBJ and glTF do.
        std::array<double, 3> n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
        for (std::size_t i : k) {
            for (int d = 0; d < 3; ++d) {
                sums[i][d] += n[d];
            }
        }
    }
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (known[i]) {
            continue;
        }
        const auto& s = sums[i];
        double length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        normals[i] = length > 0 && std::isfinite(length)
                         ? std::array<double, 3>{s[0] / length, s[1] / length, s[2] / length}
                         : std::array<double, 3>{0.0, 1.0, 0.0};
    }
}

void setTangent(Vertex& vertex, const std::array<double, 3>& t, double w, const VertexFormat& format) {
    const std::array<double, 3> n = vertex.normal.value_or(std::array<double, 3>{0.0, 1.0, 0.0});
    std::array<double, 3> b{n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
    double sign = w < 0 ? -1.0 : 1.0;
    vertex.tangent = packDirection(t, format);
    vertex.binormal = packDirection({b[0] * sign, b[1] * sign, b[2] * sign}, format);
}

}  // namespace detail

namespace {

ImportedModel importBytes(ByteView bytes, Bytes* owned, std::string_view name, const ImportOptions& options,
                          const fs::path& folder) {
    detail::ImportContext context(options, std::string(name), folder);
    context.input = owned;
    if (!options.format.empty()) {
        detail::vertexFormatNamed(options.format);
    }
    std::string extension = asciiLower(platform::utf8(platform::pathFromUtf8(name).extension()));
    ImportedModel out;
    try {
        if (extension == ".gltf" || extension == ".glb") {
            out = detail::importGltf(bytes, extension == ".glb", context);
        } else if (extension == ".obj") {
            out = detail::importObj(bytes, context);
        } else {
            throw Error(ErrorKind::unsupported, "not a model varn imports (.gltf, .glb or .obj)", std::string(name));
        }
    } catch (const Error& e) {
        // What the packing of a vertex refuses names its place in the input; the file goes around it.
        if (e.file().empty()) {
            throw e.withFile(std::string(name));
        }
        throw;
    } catch (const std::bad_alloc&) {
        // What the parsers underneath allocate is theirs; the failure still names the file.
        throw Error(ErrorKind::limit, "more than the memory there is to import it", std::string(name));
    }
    out.textures = std::move(context.textures);
    if (out.formats.size() != out.model.renderSets.size()) {
        out.formats.assign(out.model.renderSets.size(), out.format);
    }
    return out;
}

}  // namespace

ImportedModel importModel(ByteView bytes, std::string_view name, const ImportOptions& options, const fs::path& folder) {
    return importBytes(bytes, nullptr, name, options, folder);
}

ImportedModel importModel(const fs::path& input, const ImportOptions& options) {
    Bytes bytes = readFile(input);
    fs::path folder = input.parent_path().empty() ? fs::path(".") : input.parent_path();
    return importBytes(bytes, &bytes, platform::utf8(input), options, folder);
}

std::string textureRootFor(const fs::path& folder) {
    fs::path absolute = fs::absolute(folder).lexically_normal();
    std::vector<std::string> steps;
    for (const fs::path& step : absolute) {
        steps.push_back(platform::utf8(step));
    }
    for (std::size_t i = steps.size(); i-- > 0;) {
        if (steps[i] == "res") {
            std::string root;
            for (std::size_t k = i + 1; k < steps.size(); ++k) {
                if (!steps[k].empty()) {
                    root += steps[k] + "/";
                }
            }
            return root;
        }
    }
    return {};
}

}  // namespace varn

namespace varn {

ImportTemplate readImportTemplate(ByteView visual, std::string_view name) {
    Element root = readXml(visual, name);
    ModelDecoder reader;
    ImportTemplate out;
    try {
        if (const Element* node = root.find("node")) {
            out.nodes = reader.readNode(*node);
        }
        for (const Element* set : root.findAll("renderSet")) {
            const Element* geometry = set->find("geometry");
            if (geometry == nullptr) {
                continue;
            }
            for (const Element* group : geometry->findAll("primitiveGroup")) {
                if (const Element* material = group->find("material")) {
                    Material m = reader.readMaterial(*material);
                    if (m.identifier && out.materials.find(*m.identifier) == nullptr) {
                        out.materials[*m.identifier] = std::move(m);
                    }
                }
            }
        }
    } catch (const Error& e) {
        throw e.withFile(std::string(name));
    }
    return out;
}

ImportTemplate readImportTemplate(const fs::path& visual) {
    Bytes bytes = readFile(visual);
    return readImportTemplate(bytes, platform::utf8(visual));
}

namespace {

enum class ImageKind { png, jpeg, dds, other };

ImageKind kindOfBytes(ByteView bytes) {
    std::string_view head = asText(bytes.first(std::min<std::size_t>(bytes.size(), 8)));
    if (head.starts_with("\x89PNG\r\n\x1a\n")) {
        return ImageKind::png;
    }
    if (head.starts_with("\xFF\xD8\xFF")) {
        return ImageKind::jpeg;
    }
    if (head.starts_with("DDS ")) {
        return ImageKind::dds;
    }
    return ImageKind::other;
}

std::optional<ImageKind> kindOfName(std::string_view label, std::string_view mimeType) {
    std::string lower = asciiLower(mimeType.empty() ? platform::utf8(platform::pathFromUtf8(label).extension())
                                                    : std::string(mimeType));
    if (lower == ".png" || lower == "image/png") {
        return ImageKind::png;
    }
    if (lower == ".jpg" || lower == ".jpeg" || lower == "image/jpeg") {
        return ImageKind::jpeg;
    }
    if (lower == ".dds" || lower == "image/vnd-ms.dds") {
        return ImageKind::dds;
    }
    return std::nullopt;
}

const char* kindName(ImageKind kind) {
    switch (kind) {
        case ImageKind::png:
            return "a PNG image";
        case ImageKind::jpeg:
            return "a JPEG image";
        case ImageKind::dds:
            return "a DDS texture";
        default:
            return "no image varn knows";
    }
}

// The largest image file (or embedded image) read.
constexpr std::uintmax_t MAX_IMAGE_BYTES = std::uintmax_t(256) << 20;

}  // namespace

std::optional<std::string> importedTextureDds(const ImportedTexture& texture, Diagnostics& diagnostics,
                                              std::string_view model) {
    auto skip = [&](const std::string& why) -> std::optional<std::string> {
        diagnostics.warning(fmt::format("image '{}' {}; no DDS file written for '{}'", texture.label, why,
                                        texture.reference),
                            std::string(model));
        return std::nullopt;
    };
    Bytes read;
    ByteView bytes = texture.embedded;
    std::uint64_t most = std::min<std::uint64_t>(texture.maxBytes, MAX_IMAGE_BYTES);
    if (!texture.source.empty()) {
        // The size is told before a byte is read, and no more than it is read: a file that grows meanwhile
        // (or a sparse one of gigabytes) is never copied whole.
        try {
            FileStream stream(texture.source);
            std::uint64_t size = stream.size();
            if (size > most) {
                return skip(fmt::format("is {} bytes, over the limit of {}", size, most));
            }
            read.resize(static_cast<std::size_t>(size));
            read.resize(size == 0 ? 0 : stream.read(read.data(), read.size()));
        } catch (const Error& e) {
            return skip(fmt::format("cannot be read ({})", e.what()));
        }
        bytes = read;
    } else if (bytes.size() > most) {
        return skip(fmt::format("is {} bytes, over the limit of {}", bytes.size(), most));
    }
    ImageKind kind = kindOfBytes(bytes);
    std::optional<ImageKind> named = kindOfName(texture.label, {});
    if (kind == ImageKind::other) {
        return skip("is no PNG, JPEG or DDS image");
    }
    if (named && *named != kind) {
        return skip(fmt::format("is {}, not what its name says", kindName(kind)));
    }
    switch (kind) {
        case ImageKind::dds:
            return std::string(asText(bytes));
        case ImageKind::jpeg:
            return skip("is a JPEG image, which varn does not decode (save it as PNG)");
        case ImageKind::other:
            return skip("is no PNG, JPEG or DDS image");
        case ImageKind::png:
            break;
    }
    try {
        Image image = readPng(bytes, texture.label);
        return encodeDds(image, ddsFormatFor(image, texture.normalMap));
    } catch (const Error& e) {
        return skip(fmt::format("cannot be converted ({})", e.what()));
    }
}

namespace {

// Where a texture's DDS file goes: below res at its reference, else into folder under its file name; nothing when
// the reference leaves res.
std::optional<fs::path> textureTarget(const ImportedTexture& texture, const fs::path& folder, const fs::path& res) {
    if (res.empty()) {
        return folder / platform::pathFromUtf8(texture.name);
    }
    std::optional<std::string> below = normaliseResourcePath(texture.reference);
    if (!below || below->empty()) {
        return std::nullopt;
    }
    return res / platform::pathFromUtf8(*below);
}

}  // namespace

void checkImportedTextureTargets(const ImportedModel& model, const fs::path& folder, const fs::path& res,
                                 std::string_view name) {
    std::map<fs::path, const ImportedTexture*> targets;
    for (const ImportedTexture& texture : model.textures) {
        std::optional<fs::path> target = textureTarget(texture, folder, res);
        if (!target) {
            continue;
        }
        auto [at, added] = targets.emplace(*target, &texture);
        if (!added) {
            throw Error(ErrorKind::invalid,
                        fmt::format("textures '{}' and '{}' would both be written to '{}'; rename one",
                                    at->second->reference, texture.reference, platform::genericUtf8(*target)),
                        std::string(name));
        }
    }
}

std::vector<fs::path> writeImportedTextures(const ImportedModel& model, const fs::path& folder, const fs::path& res,
                                            Diagnostics& diagnostics, std::string_view name) {
    checkImportedTextureTargets(model, folder, res, name);
    std::vector<fs::path> written;
    for (const ImportedTexture& texture : model.textures) {
        std::optional<fs::path> found = textureTarget(texture, folder, res);
        if (!found) {
            diagnostics.warning(fmt::format("texture path '{}' leaves res/; no DDS file written", texture.reference),
                                std::string(name));
            continue;
        }
        const fs::path& target = *found;
        std::optional<std::string> dds = importedTextureDds(texture, diagnostics, name);
        if (!dds) {
            continue;
        }
        fs::create_directories(target.parent_path());
        writeFileAtomic(target, *dds);
        written.push_back(target);
    }
    return written;
}

fs::path resFolderFor(const fs::path& folder) {
    fs::path absolute = fs::absolute(folder).lexically_normal();
    fs::path at;
    fs::path found;
    for (const fs::path& step : absolute) {
        at /= step;
        if (step == "res") {
            found = at;
        }
    }
    return found;
}

}  // namespace varn
