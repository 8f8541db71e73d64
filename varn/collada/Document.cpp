#include "varn/collada/Document.hpp"

#include "varn/core/OrderedMap.hpp"
#include "varn/core/Utf8.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Number.hpp"
#include "varn/core/XmlWriter.hpp"
#include "varn/core/detail/Pieces.hpp"
#include "varn/core/detail/TextOutput.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <pugixml.hpp>
#include <unordered_set>
#include <variant>

namespace varn::collada {

namespace {

// A fixed date keeps the output reproducible; the schema requires both dates.
constexpr const char* documentDate = "1970-01-01T00:00:00Z";

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// ASCII only, and without ':', since an NCName is a name without a namespace colon. The first
// character has a stricter rule, which isNcname and ncname test themselves.
bool isNameChar(char c) {
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// xs:double spells the special values its own way.
void appendReal(std::string& out, double value) {
    // NaN has to be tested first, because a comparison with it is false and could not sort it out
    // later. appendReals repeats these spellings for the arrays, so a change here belongs there
    // too.
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value < 0 ? "-INF" : "INF";
    } else {
        appendFixed6(out, value);
    }
}

// The large number arrays are kept out of the XML tree: the tree gets a marker in their place ("\t" + number +
// "\t", which no other text of the document can hold: image sources escape controls and everything else is a
// name or a number), and the numbers are printed straight into the output when the tree's text is copied.
using Bulk = std::variant<const std::vector<double>*, const std::vector<std::uint32_t>*>;

// Numbers are formatted straight into the output's buffer; a long array on several threads, in pieces.
template <typename Output>
void appendReals(Output& out, const std::vector<double>& reals, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
        // The extra character is the separating blank. The special values are written into the
        // same claimed room, at most four characters for "-INF".
        char* p = out.claim(FIXED6_MAX_CHARS + 1);
        // The test is on the absolute index, not on first: when a list is cut into 0-2 and 3-5,
        // the second piece starts with the blank before value 3, and the joined pieces read as one
        // list.
        if (i > 0) {
            *p++ = ' ';
        }
        double value = reals[i];
        if (std::isnan(value)) {
            std::memcpy(p, "NaN", 3);
            p += 3;
        } else if (std::isinf(value)) {
            std::string_view text = value < 0 ? "-INF" : "INF";
            std::memcpy(p, text.data(), text.size());
            p += text.size();
        } else {
            p = writeFixed6(p, value);
        }
        out.advance(p);
    }
}

template <typename Output>
void appendIntegers(Output& out, const std::vector<std::uint32_t>& integers, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
        // One blank and up to 15 characters for the number; the largest 32-bit value, 4294967295,
        // takes 10, so to_chars cannot run out of room and its error code needs no check.
        char* p = out.claim(16);
        if (i > 0) {
            *p++ = ' ';
        }
        out.advance(std::to_chars(p, p + 15, integers[i]).ptr);
    }
}

// Prints one array in the place of its marker. The cuts between pieces do not show in the text,
// because a number's blank depends on its index in the whole array.
void appendBulk(detail::TextOutput& out, const Bulk& bulk) {
    auto emit = [&out](std::string_view piece) { out.append(piece); };
    if (const auto* reals = std::get_if<const std::vector<double>*>(&bulk)) {
        // Three reals make a vertex's position or normal: pieces of whole vertices, as many as the other writers.
        detail::formatInPieces(
            out, (*reals)->size(),
            [reals](auto& text, std::size_t first, std::size_t last) { appendReals(text, **reals, first, last); },
            emit, 3 * detail::PARALLEL_RECORDS, 3 * detail::PIECE_RECORDS);
        return;
    }
    const std::vector<std::uint32_t>& integers = *std::get<1>(bulk);
    // Nine indices are one triangle when its corners take three indices each, so the thresholds
    // count in whole triangles of that shape. With another stride a piece may end inside a
    // triangle, which leaves the text the same.
    detail::formatInPieces(
        out, integers.size(),
        [&integers](auto& text, std::size_t first, std::size_t last) { appendIntegers(text, integers, first, last); },
        emit, 9 * detail::PARALLEL_RECORDS, 9 * detail::PIECE_RECORDS);
}

// Gives the four numbers of a color element, red, green, blue and alpha. Each channel is followed
// by a blank, so the alpha can be appended directly. Channels are not clamped to 0..1.
std::string colorText(const Color& color) {
    std::string out;
    for (double value : {color.r, color.g, color.b}) {
        appendReal(out, value);
        out += ' ';
    }
    out += "1.000000";
    return out;
}

// Builds the XML tree and checks what the schema would reject on the way.
class Renderer {
public:
    // The node is a handle into the caller's pugi::xml_document, which has to outlive the
    // Renderer.
    explicit Renderer(pugi::xml_node root) : root_(root) {}

    // The arrays in the order their markers were made: entry n belongs to marker n. The pointers
    // lead into the rendered Document.
    const std::vector<Bulk>& bulk() const { return bulk_; }

    void render(const Document& doc) {
        root_.append_attribute("xmlns") = "http://www.collada.org/2005/11/COLLADASchema";
        root_.append_attribute("version") = "1.4.1";
        asset(doc.upAxis);
        if (!doc.images.empty()) {
            pugi::xml_node library = root_.append_child("library_images");
            for (const Image& image : doc.images) {
                pugi::xml_node node = withId(library.append_child("image"), image.id);
                text(node.append_child("init_from"), uriText(image.source));
            }
        }
        if (!doc.effects.empty()) {
            pugi::xml_node library = root_.append_child("library_effects");
            for (const Effect& effect : doc.effects) {
                this->effect(library.append_child("effect"), effect);
            }
        }
        if (!doc.materials.empty()) {
            pugi::xml_node library = root_.append_child("library_materials");
            for (const Material& material : doc.materials) {
                pugi::xml_node node = withName(withId(library.append_child("material"), material.id), material.name);
                node.append_child("instance_effect").append_attribute("url") = ("#" + material.effect).c_str();
            }
        }
        if (!doc.geometries.empty()) {
            pugi::xml_node library = root_.append_child("library_geometries");
            for (const Geometry& geometry : doc.geometries) {
                this->geometry(library.append_child("geometry"), geometry);
            }
        }
        if (!doc.scenes.empty()) {
            pugi::xml_node library = root_.append_child("library_visual_scenes");
            for (const VisualScene& scene : doc.scenes) {
                visualScene(library.append_child("visual_scene"), scene);
            }
        }
        if (doc.scene) {
            root_.append_child("scene").append_child("instance_visual_scene").append_attribute("url") =
                ("#" + *doc.scene).c_str();
        }
    }

private:
    static void text(pugi::xml_node node, const std::string& value) {
        node.append_child(pugi::node_pcdata).set_value(value.c_str(), value.size());
    }

    // The marker's number is the array's index, taken before the push: the first array gets
    // "\t0\t", the second "\t1\t". Calls must follow the order in which the nodes stand in the
    // tree, since render expects the numbers to rise through the text. The vector behind the
    // pointer must not move or change until the output is made.
    void bulkText(pugi::xml_node node, Bulk values) {
        std::string marker(1, '\t');
        marker += std::to_string(bulk_.size());
        marker += '\t';
        text(node, marker);
        bulk_.push_back(values);
    }

    static void ncnameOnly(const std::string& value, const char* what) {
        if (!isNcname(value)) {
            throw Error(ErrorKind::invalid,
                        std::string("COLLADA document: ") + what + " '" + value + "' is not an NCName");
        }
    }

    pugi::xml_node withId(pugi::xml_node node, const std::string& id) {
        ncnameOnly(id, "id");
        if (!ids_.insert(id).second) {
            throw Error(ErrorKind::invalid, "COLLADA document: id '" + id + "' is used twice");
        }
        node.append_attribute("id") = id.c_str();
        return node;
    }

    static pugi::xml_node withName(pugi::xml_node node, const std::string& name) {
        ncnameOnly(name, "name");
        node.append_attribute("name") = name.c_str();
        return node;
    }

    // Unlike an id, a sid is only unique within its scope, so repeats are not refused: the
    // technique of each effect has the sid "common".
    static pugi::xml_node withSid(pugi::xml_node node, const std::string& sid) {
        ncnameOnly(sid, "sid");
        node.append_attribute("sid") = sid.c_str();
        return node;
    }

    void asset(const std::string& upAxis) {
        pugi::xml_node asset = root_.append_child("asset");
        text(asset.append_child("contributor").append_child("authoring_tool"), "varn");
        text(asset.append_child("created"), documentDate);
        text(asset.append_child("modified"), documentDate);
        pugi::xml_node unit = asset.append_child("unit");
        unit.append_attribute("name") = "meter";
        unit.append_attribute("meter") = "1";
        text(asset.append_child("up_axis"), upAxis);
    }

    static void channel(pugi::xml_node node, const Channel& value) {
        if (const Color* color = std::get_if<Color>(&value)) {
            text(node.append_child("color"), colorText(*color));
            return;
        }
        // The texture attribute takes the sampler's sid as a bare name, not as a '#' reference,
        // hence the NCName test.
        const TextureRef& texture = std::get<TextureRef>(value);
        ncnameOnly(texture.sampler, "texture");
        ncnameOnly(texture.texcoord, "texcoord");
        pugi::xml_node node_texture = node.append_child("texture");
        node_texture.append_attribute("texture") = texture.sampler.c_str();
        node_texture.append_attribute("texcoord") = texture.texcoord.c_str();
    }

    void effect(pugi::xml_node node, const Effect& effect) {
        withId(node, effect.id);
        pugi::xml_node profile = node.append_child("profile_COMMON");
        for (const NewParam& param : effect.params) {
            pugi::xml_node newparam = profile.append_child("newparam");
            if (const SurfaceParam* surface = std::get_if<SurfaceParam>(&param)) {
                withSid(newparam, surface->sid);
                pugi::xml_node node_surface = newparam.append_child("surface");
                node_surface.append_attribute("type") = "2D";
                // Within a surface, init_from holds the id of an image, while under an image
                // element it holds the path. That is why uriText is not applied here.
                text(node_surface.append_child("init_from"), surface->image);
            } else {
                const SamplerParam& sampler = std::get<SamplerParam>(param);
                withSid(newparam, sampler.sid);
                text(newparam.append_child("sampler2D").append_child("source"), sampler.surface);
            }
        }
        pugi::xml_node technique = withSid(profile.append_child("technique"), "common");
        pugi::xml_node phong = technique.append_child("phong");
        // The schema fixes the order of the channels in phong: diffuse has to come before
        // specular.
        channel(phong.append_child("diffuse"), effect.diffuse);
        channel(phong.append_child("specular"), effect.specular);
    }

    // Writes the array and the accessor that tells how to read it. For 12 values with the
    // components X, Y and Z, the float_array has count 12 and the accessor count 4 and stride 3.
    void source(pugi::xml_node node, const FloatSource& source) {
        withId(node, source.id);
        std::string arrayId = source.id + "-array";
        pugi::xml_node array = withId(node.append_child("float_array"), arrayId);
        array.append_attribute("count") = static_cast<unsigned long long>(source.values.size());
        bulkText(array, &source.values);
        // Without components the values count as single numbers; a stride of 0 would divide by
        // zero in the accessor's count.
        std::size_t stride = source.components.empty() ? 1 : source.components.size();
        pugi::xml_node accessor = node.append_child("technique_common").append_child("accessor");
        accessor.append_attribute("source") = ("#" + arrayId).c_str();
        accessor.append_attribute("count") = static_cast<unsigned long long>(source.values.size() / stride);
        accessor.append_attribute("stride") = static_cast<unsigned long long>(stride);
        for (const std::string& component : source.components) {
            pugi::xml_node param = accessor.append_child("param");
            ncnameOnly(component, "param name");
            param.append_attribute("name") = component.c_str();
            param.append_attribute("type") = "float";
        }
    }

    void geometry(pugi::xml_node node, const Geometry& geometry) {
        withName(withId(node, geometry.id), geometry.name);
        pugi::xml_node mesh = node.append_child("mesh");
        if (geometry.sources.empty()) {
            throw Error(ErrorKind::invalid, "COLLADA document: geometry '" + geometry.id + "' has no source");
        }
        for (const FloatSource& source : geometry.sources) {
            this->source(mesh.append_child("source"), source);
        }
        // A mesh has exactly one vertices element; triangle lists reach the positions through it.
        std::string positions = "#" + geometry.sources.front().id;
        for (const Triangles& triangles : geometry.triangles) {
            for (const Input& input : triangles.inputs) {
                if (input.semantic == "VERTEX") {
                    positions = input.source;
                }
            }
        }
        std::string verticesId = geometry.id + "-vertices";
        pugi::xml_node vertices = withId(mesh.append_child("vertices"), verticesId);
        pugi::xml_node position = vertices.append_child("input");
        position.append_attribute("semantic") = "POSITION";
        position.append_attribute("source") = positions.c_str();
        for (const Triangles& triangles : geometry.triangles) {
            pugi::xml_node list = mesh.append_child("triangles");
            ncnameOnly(triangles.material, "material symbol");
            list.append_attribute("material") = triangles.material.c_str();
            unsigned stride = 1;
            for (const Input& input : triangles.inputs) {
                stride = std::max(stride, input.offset + 1);
            }
            list.append_attribute("count") = static_cast<unsigned long long>(triangles.indices.size() / stride / 3);
            for (const Input& input : triangles.inputs) {
                pugi::xml_node node_input = list.append_child("input");
                node_input.append_attribute("semantic") = input.semantic.c_str();
                node_input.append_attribute("source") =
                    (input.semantic == "VERTEX" ? "#" + verticesId : input.source).c_str();
                node_input.append_attribute("offset") = input.offset;
            }
            bulkText(list.append_child("p"), &triangles.indices);
        }
    }

    void visualScene(pugi::xml_node node, const VisualScene& scene) {
        withId(node, scene.id);
        if (scene.nodes.empty()) {
            throw Error(ErrorKind::invalid, "COLLADA document: visual scene '" + scene.id + "' has no node");
        }
        for (const Node& child : scene.nodes) {
            pugi::xml_node node_child = withId(node.append_child("node"), child.id);
            for (const GeometryInstance& instance : child.children) {
                pugi::xml_node node_instance = node_child.append_child("instance_geometry");
                node_instance.append_attribute("url") = ("#" + instance.geometry).c_str();
                if (instance.bindings.empty()) {
                    continue;
                }
                pugi::xml_node common = node_instance.append_child("bind_material").append_child("technique_common");
                for (const MaterialBinding& binding : instance.bindings) {
                    pugi::xml_node material = common.append_child("instance_material");
                    ncnameOnly(binding.symbol, "material symbol");
                    material.append_attribute("symbol") = binding.symbol.c_str();
                    material.append_attribute("target") = ("#" + binding.material).c_str();
                    for (const VertexInputBinding& input : binding.inputs) {
                        ncnameOnly(input.semantic, "semantic");
                        ncnameOnly(input.inputSemantic, "input semantic");
                        pugi::xml_node bind = material.append_child("bind_vertex_input");
                        bind.append_attribute("semantic") = input.semantic.c_str();
                        bind.append_attribute("input_semantic") = input.inputSemantic.c_str();
                        bind.append_attribute("input_set") = input.inputSet;
                    }
                }
            }
        }
    }

    pugi::xml_node root_;
    std::unordered_set<std::string, hashing::TextHash, std::equal_to<>> ids_;  // ids come from names in the file
    std::vector<Bulk> bulk_;
};

// The tree's elements and texts through the one XML text writer (the declaration is the writer's own).
void emit(XmlWriter& writer, const pugi::xml_node& node) {
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() == pugi::node_element) {
            writer.open(child.name());
            for (const pugi::xml_attribute& a : child.attributes()) {
                writer.attribute(a.name(), a.value());
            }
            emit(writer, child);
            writer.close();
        } else if (child.type() == pugi::node_pcdata) {
            writer.text(child.value());
        }
    }
}

}  // namespace

namespace {

// The skeleton is small (names and structure); the number arrays go out in pieces where their markers stand.
void render(const Document& doc, detail::TextOutput& out) {
    pugi::xml_document xml;
    pugi::xml_node declaration = xml.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    Renderer renderer(xml.append_child("COLLADA"));
    renderer.render(doc);
    std::string skeleton;
    XmlWriter writer(skeleton, XmlWriter::Layout::Indented);
    writer.declaration();
    emit(writer, xml);
    writer.finish();

    // The markers come in document order, which is the order the arrays were met in. All are checked before
    // anything goes out.
    std::vector<std::pair<std::size_t, std::size_t>> markers;
    std::size_t at = 0;
    for (std::size_t number = 0; number < renderer.bulk().size(); ++number) {
        std::size_t tab = skeleton.find('\t', at);
        std::size_t end = tab == std::string::npos ? tab : skeleton.find('\t', tab + 1);
        std::size_t found = 0;
        if (end == std::string::npos ||
            std::from_chars(skeleton.data() + tab + 1, skeleton.data() + end, found).ptr != skeleton.data() + end ||
            found != number) {
            throw Error(ErrorKind::invalid, "COLLADA document: a tab in a text of the document");
        }
        markers.emplace_back(tab, end);
        at = end + 1;
    }
    if (skeleton.find('\t', at) != std::string::npos) {
        throw Error(ErrorKind::invalid, "COLLADA document: a tab in a text of the document");
    }
    at = 0;
    for (std::size_t number = 0; number < markers.size(); ++number) {
        out.append(std::string_view(skeleton).substr(at, markers[number].first - at));
        appendBulk(out, renderer.bulk()[number]);
        at = markers[number].second + 1;
    }
    out.append(std::string_view(skeleton).substr(at));
}

}  // namespace

std::string Document::text() const {
    detail::TextOutput out;
    std::size_t size = 0;
    for (const Geometry& geometry : geometries) {
        for (const FloatSource& source : geometry.sources) {
            // An estimate to spare reallocations, not a limit: "-0.123456" and its blank take 10
            // characters, so 3000 reals reserve 30000. Longer numbers just let the string grow.
            size += source.values.size() * 10;
        }
        for (const Triangles& triangles : geometry.triangles) {
            size += triangles.indices.size() * 8;
        }
    }
    out.text().reserve(size + 4096);
    render(*this, out);
    return std::move(out.text());
}

// The order is binding: finish hands over what is still buffered, and only then may commit put the
// file in place. An Error thrown by render leaves before commit is reached.
void Document::write(const std::filesystem::path& path) const {
    AtomicFile file(path);
    detail::TextOutput out(file, false);
    render(*this, out);
    out.finish();
    file.commit();
}

// Stricter than XML, which also allows many non-ASCII letters. Whatever ncname returns passes this
// test.
bool isNcname(std::string_view text) {
    if (text.empty() || !(isAsciiLetter(text[0]) || text[0] == '_')) {
        return false;
    }
    for (char c : text) {
        if (!isNameChar(c)) {
            return false;
        }
    }
    return true;
}

// For example "2é.x" becomes "2_.x" and then "_2_.x", because a digit cannot come first. Different
// texts can give the same name, as "a b" and "a/b" both become "a_b", so uniqueness is left to the
// caller.
std::string ncname(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = utf8SequenceLength(text, i);
        if (length == 1 && isNameChar(text[i])) {
            out += text[i];
        } else {
            out += '_';
        }
        // A length of 0 marks a byte that starts no valid UTF-8 sequence. It counts as one
        // character, which also keeps the loop moving.
        i += length == 0 ? 1 : length;
    }
    if (out.empty() || !(isAsciiLetter(out[0]) || out[0] == '_')) {
        out.insert(out.begin(), '_');
    }
    return out;
}

// "a b.png" becomes "a%20b.png" and "50%.png" becomes "50%25.png", while an existing "%20" stays.
// Applying the function to its own result therefore changes nothing.
std::string uriText(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        // The number of bytes to copy unchanged; 0 means that this one byte is escaped. For a byte
        // that is not valid UTF-8 the sequence length is 0, so 0xFF becomes "%FF".
        std::size_t keep = 0;
        if (c >= 0x80) {
            keep = utf8SequenceLength(path, i);
        } else if (c > 0x20 && c < 0x7F &&
                   std::string_view("\"#<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos) {
            // The size is tested first so that the two digits are not read past the end: in a path
            // ending in "%4" only two bytes remain, and the '%' becomes "%25".
            keep = c != '%' || (path.size() - i > 2 && isHex(path[i + 1]) && isHex(path[i + 2])) ? 1 : 0;
        }
        if (keep > 0) {
            out.append(path.substr(i, keep));
            i += keep;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
            ++i;
        }
    }
    return out;
}

}  // namespace varn::collada
