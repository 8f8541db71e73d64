// Wavefront OBJ into model records: tinyobjloader reads the lines and hands them over in file order, so each
// group keeps the vertex lines written for it, in their order; material libraries come from below the OBJ's folder.
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"
#include "varn/model/ModelWriter.hpp"
#include "varn/model/detail/ImportDetail.hpp"

// The double-precision build of the library: coordinates reach the records without a detour through float.
#ifndef TINYOBJLOADER_USE_DOUBLE
#define TINYOBJLOADER_USE_DOUBLE
#endif
#include <tiny_obj_loader.h>

#include <fmt/format.h>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <streambuf>
#include <tuple>

namespace varn::detail {

namespace {

struct Corner {
    std::int64_t v = -1;
    std::int64_t vt = -1;
    std::int64_t vn = -1;
};

// The faces of one run of a material in one object, and the vertex lines that came before them since the run began.
// While every corner uses its position's number for its texture coordinate and normal too (as varn's OBJ writer
// lays groups out), a corner is its position's number and which of the other two it names; past the first that does
// not, the numbers of all three are kept.
struct Run {
    std::string object;
    std::string material;
    std::size_t firstVertex = 0;  // the position lines counted when the run began
    std::size_t endVertex = 0;    // ... and when it ended
    std::vector<std::uint32_t> v;      // each corner's position, three per triangle
    std::vector<std::uint8_t> names;   // while aligned: 1 the corner names a texture coordinate, 2 a normal
    std::vector<std::int32_t> vt, vn;  // once not aligned: each corner's texture coordinate and normal, -1 none
    bool aligned = true;

    std::size_t size() const { return v.size(); }
    bool empty() const { return v.empty(); }
    Corner at(std::size_t k) const {
        if (aligned) {
            std::int64_t p = v[k];
            return {p, names[k] & 1 ? p : -1, names[k] & 2 ? p : -1};
        }
        return {v[k], vt[k], vn[k]};
    }
    void push(const Corner& c) {
        bool same =
            static_cast<std::size_t>(c.v) >= firstVertex && (c.vt < 0 || c.vt == c.v) && (c.vn < 0 || c.vn == c.v);
        if (aligned && !same) {
            vt.resize(v.size());
            vn.resize(v.size());
            for (std::size_t k = 0; k < v.size(); ++k) {
                Corner was = at(k);
                vt[k] = static_cast<std::int32_t>(was.vt);
                vn[k] = static_cast<std::int32_t>(was.vn);
            }
            std::vector<std::uint8_t>().swap(names);
            aligned = false;
        }
        v.push_back(static_cast<std::uint32_t>(c.v));
        if (aligned) {
            names.push_back(static_cast<std::uint8_t>((c.vt >= 0 ? 1 : 0) | (c.vn >= 0 ? 2 : 0)));
        } else {
            vt.push_back(static_cast<std::int32_t>(c.vt));
            vn.push_back(static_cast<std::int32_t>(c.vn));
        }
    }
};

// The bytes of the OBJ as a stream, without a copy.
class MemoryBuffer : public std::streambuf {
public:
    explicit MemoryBuffer(std::string_view text) {
        char* first = const_cast<char*>(text.data());
        setg(first, first, first + text.size());
    }
};

// The most materials (and primitive groups) one imported model may have.
constexpr std::size_t maxMaterials = 65536;

// Material libraries only from below the OBJ's folder.
class LibraryReader : public tinyobj::MaterialReader {
public:
    explicit LibraryReader(const ImportContext& context) : context_(context) {}

    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* map, std::string* warn, std::string* err) override {
        std::optional<std::filesystem::path> file = context_.fileBelow(name);
        if (!file) {
            *warn += fmt::format("material library '{}' is not a file below the OBJ's folder\n", name);
            return false;
        }
        Bytes bytes = readFile(*file);
        // Each material the library reads costs a kilobyte and more of records: a count past what a visual holds
        // is refused before it parses them.
        std::string_view text = asText(bytes);
        std::size_t declared = 0;
        for (std::size_t at = text.find("newmtl"); at != std::string_view::npos; at = text.find("newmtl", at + 6)) {
            declared += at == 0 || text[at - 1] == '\n' || text[at - 1] == ' ' || text[at - 1] == '\t';
        }
        if (declared > maxMaterials) {
            throw Error(ErrorKind::limit,
                        fmt::format("{} materials, more than the {} a model may have", declared, maxMaterials),
                        platform::shownPath(*file));
        }
        std::istringstream stream{std::string(text)};
        tinyobj::LoadMtl(map, materials, &stream, warn, err);
        return true;
    }

private:
    const ImportContext& context_;
};

// What one pass over the lines finds before tinyobjloader reads them: the line of the first face index its int
// would not hold (it reads "99999999999999999999" as some other number), and how many position, normal and texture
// coordinate lines there are, so their lists are made once at their size.
struct ObjScan {
    std::optional<std::string> bad;
    std::size_t positions = 0;
    std::size_t normals = 0;
    std::size_t uvs = 0;
};

ObjScan scanLines(std::string_view text) {
    ObjScan out;
    std::size_t line = 1;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view row = text.substr(at, end - at);
        std::size_t first = row.find_first_not_of(" \t");
        auto keyword = [&](std::string_view word) {
            return first != std::string_view::npos && row.size() > first + word.size() &&
                   row.substr(first, word.size()) == word &&
                   (row[first + word.size()] == ' ' || row[first + word.size()] == '\t');
        };
        if (keyword("v")) {
            ++out.positions;
        } else if (keyword("vn")) {
            ++out.normals;
        } else if (keyword("vt")) {
            ++out.uvs;
        } else if (keyword("f")) {
            for (std::size_t k = first + 1; k < row.size();) {
                if (row[k] < '0' || row[k] > '9') {
                    ++k;
                    continue;
                }
                std::size_t digits = k;
                while (digits < row.size() && row[digits] >= '0' && row[digits] <= '9') {
                    ++digits;
                }
                std::string_view number = row.substr(k, digits - k);
                std::int64_t value = 0;
                auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
                if (ec != std::errc() || value > std::numeric_limits<int>::max()) {
                    out.bad = fmt::format("line {}: face index {} is past any vertex list", line, number);
                    return out;
                }
                k = digits;
            }
        }
        at = end + 1;
        ++line;
    }
    return out;
}

class ObjImport {
public:
    explicit ObjImport(ImportContext& context)
        : context_(context), yUp_(context.options.up.value_or(WriterOptions{}.up) == axes::Up::y) {}

    ImportedModel run(ByteView bytes) {
        tinyobj::callback_t callback;
        callback.vertex_cb = [](void* self, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z, tinyobj::real_t) {
            static_cast<ObjImport*>(self)->positions_.push_back({x, y, z});
        };
        callback.normal_cb = [](void* self, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z) {
            static_cast<ObjImport*>(self)->normals_.push_back({x, y, z});
        };
        callback.texcoord_cb = [](void* self, tinyobj::real_t u, tinyobj::real_t v, tinyobj::real_t) {
            static_cast<ObjImport*>(self)->uvs_.push_back({u, v});
        };
        callback.index_cb = [](void* self, tinyobj::index_t* indices, int count) {
            static_cast<ObjImport*>(self)->face(indices, count);
        };
        callback.usemtl_cb = [](void* self, const char* name, int) {
            static_cast<ObjImport*>(self)->begin(std::nullopt, name);
        };
        callback.mtllib_cb = [](void* self, const tinyobj::material_t* materials, int count) {
            auto* me = static_cast<ObjImport*>(self);
            for (int i = 0; i < count; ++i) {
                me->libraries_.emplace(materials[i].name, materials[i]);
            }
        };
        callback.object_cb = [](void* self, const char* name) {
            static_cast<ObjImport*>(self)->begin(std::string(name), std::nullopt);
        };

        ObjScan scan = scanLines(asText(bytes));
        if (scan.bad) {
            context_.fail(*scan.bad);
        }
        positions_.reserve(scan.positions);
        normals_.reserve(scan.normals);
        uvs_.reserve(scan.uvs);
        MemoryBuffer buffer(asText(bytes));
        std::istream stream(&buffer);
        LibraryReader libraries(context_);
        std::string warning;
        std::string error;
        bool ok = tinyobj::LoadObjWithCallback(stream, callback, this, &libraries, &warning, &error);
        // What the library warns about (a material library refused, a line it skipped) is said, not dropped.
        for (std::size_t at = 0; at < warning.size();) {
            std::size_t end = std::min(warning.find('\n', at), warning.size());
            if (end > at) {
                context_.diagnostics().warning(warning.substr(at, end - at), context_.name);
            }
            at = end + 1;
        }
        if (failure_) {
            context_.fail(*failure_);
        }
        if (!ok) {
            context_.fail(error.empty() ? "not an OBJ file tinyobjloader can read" : error);
        }
        if (!runs_.empty()) {
            runs_.back().endVertex = positions_.size();
        }
        context_.releaseInput();
        return build();
    }

private:
    // A new run at an object or material change; a run without faces yet just takes the new name.
    void begin(std::optional<std::string> object, std::optional<std::string> material) {
        if (failure_) {
            return;
        }
        if (runs_.empty() || !runs_.back().empty()) {
            if (runs_.size() >= maxMaterials) {
                failure_ = fmt::format("more than {} runs of one object and material, which a model may have",
                                       maxMaterials);
                return;
            }
            if (!runs_.empty()) {
                runs_.back().endVertex = positions_.size();
            }
            Run next;
            if (!runs_.empty()) {
                next.object = runs_.back().object;
                next.material = runs_.back().material;
            }
            next.firstVertex = positions_.size();
            runs_.push_back(std::move(next));
        }
        if (object) {
            runs_.back().object = *object;
        }
        if (material) {
            runs_.back().material = *material;
        }
    }

    // An OBJ number: from 1 counting forward, from -1 back from the last line so far; 0 is none.
    bool resolve(int raw, std::size_t lines, const char* what, std::int64_t& out) {
        if (raw == 0) {
            out = -1;
            return true;
        }
        std::int64_t index = raw > 0 ? std::int64_t(raw) - 1 : std::int64_t(lines) + raw;
        if (index < 0 || index >= static_cast<std::int64_t>(lines)) {
            failure_ = fmt::format("face {}: {} index {} is outside the {} {} lines so far", faces_ + 1, what, raw,
                                   lines, what);
            return false;
        }
        out = index;
        return true;
    }

    void face(tinyobj::index_t* indices, int count) {
        if (failure_) {
            return;
        }
        if (runs_.empty()) {
            begin(std::nullopt, std::nullopt);
        }
        std::vector<Corner>& corners = faceCorners_;
        corners.assign(static_cast<std::size_t>(std::max(count, 0)), Corner{});
        for (std::size_t i = 0; i < corners.size(); ++i) {
            Corner& c = corners[i];
            if (!resolve(indices[i].vertex_index, positions_.size(), "position", c.v) ||
                !resolve(indices[i].texcoord_index, uvs_.size(), "texture coordinate", c.vt) ||
                !resolve(indices[i].normal_index, normals_.size(), "normal", c.vn)) {
                return;
            }
            if (c.v < 0) {
                failure_ = fmt::format("face {}: a corner without a position", faces_ + 1);
                return;
            }
        }
        ++faces_;
        // Polygons become fans of triangles around their first corner.
        Run& out = runs_.back();
        for (std::size_t i = 1; i + 1 < corners.size(); ++i) {
            out.push(corners[0]);
            out.push(corners[i]);
            out.push(corners[i + 1]);
        }
    }

    // A position or normal of the file in the records' axes.
    std::array<double, 3> axes(const std::array<double, 3>& v) const {
        return yUp_ ? recordFromGltf(v) : v;
    }

    Vertex vertex(const Corner& c) const {
        Vertex v;
        v.position = axes(positions_[static_cast<std::size_t>(c.v)]);
        if (c.vn >= 0) {
            v.normal = axes(normals_[static_cast<std::size_t>(c.vn)]);
        }
        // OBJ texture coordinates are the records' own (origin at the bottom left).
        v.uv = c.vt >= 0 ? uvs_[static_cast<std::size_t>(c.vt)] : std::array<double, 2>{0.0, 0.0};
        return v;
    }

    // The group of a run, packed as the format stores it. When every corner uses the same number for its position,
    // texture coordinate and normal and stays among the run's own vertex lines (as varn's OBJ writer lays groups
    // out), the vertices are those lines, in order, all of them; otherwise each distinct corner is one vertex, in
    // order of first use.
    GroupView group(const Run& run, const VertexFormat& format, std::string_view where, ModelView& into) const {
        std::vector<Corner> distinct;  // the vertices, when they are not the run's lines
        std::vector<std::uint32_t> indices(run.size());
        std::size_t count = 0;
        bool anyUv = false;
        bool anyNormal = false;
        if (run.aligned && run.endVertex > run.firstVertex) {
            for (std::uint8_t names : run.names) {
                anyUv = anyUv || (names & 1) != 0;
                anyNormal = anyNormal || (names & 2) != 0;
            }
            for (std::size_t k = 0; k < run.size(); ++k) {
                indices[k] = static_cast<std::uint32_t>(run.v[k] - run.firstVertex);
            }
            count = run.endVertex - run.firstVertex;
        } else {
            std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::uint32_t> seen;
            for (std::size_t k = 0; k < run.size(); ++k) {
                Corner c = run.at(k);
                auto [at, added] =
                    seen.emplace(std::tuple{c.v, c.vt, c.vn}, static_cast<std::uint32_t>(distinct.size()));
                if (added) {
                    distinct.push_back(c);
                }
                indices[k] = at->second;
            }
            count = distinct.size();
        }
        auto corner = [&](std::size_t i) -> Corner {
            if (distinct.empty()) {
                auto k = static_cast<std::int64_t>(run.firstVertex + i);
                bool uv = anyUv && static_cast<std::size_t>(k) < uvs_.size();
                bool normal = anyNormal && static_cast<std::size_t>(k) < normals_.size();
                return {k, uv ? k : -1, normal ? k : -1};
            }
            return distinct[i];
        };
        // Vertices without a normal take that of their surface.
        std::vector<std::array<double, 3>> filled;
        std::vector<bool> known(count);
        bool missing = false;
        for (std::size_t i = 0; i < count; ++i) {
            known[i] = corner(i).vn >= 0;
            missing = missing || !known[i];
        }
        if (missing) {
            std::vector<std::array<double, 3>> points(count);
            for (std::size_t i = 0; i < count; ++i) {
                points[i] = axes(positions_[static_cast<std::size_t>(corner(i).v)]);
            }
            filled.resize(count);
            fillNormals(points, indices, filled, known);
        }
        auto vertices = madeBytes(count * format.SIZE);
        for (std::size_t i = 0; i < count; ++i) {
            Vertex v = vertex(corner(i));
            if (!v.normal) {
                v.normal = filled[i];
            }
            packVertex(vertices->data() + i * format.SIZE, v, format, where, i);
        }
        auto stored = madeBytes(indices.size() * 4);
        for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
            // The primitives file stores every triangle reversed.
            storeIndices(stored->data() + t * 4, {indices[t + 2], indices[t + 1], indices[t]});
        }
        GroupView out;
        out.vertices = VertexRun(format, *vertices, {}, {});
        out.indices = IndexRun(*stored, 4, 0, indices.size(), 0);
        into.madeVertices.push_back(std::move(vertices));
        into.madeIndices.push_back(std::move(stored));
        return out;
    }

    Material material(const std::string& name) {
        Material out;
        out.fx = context_.options.fx;
        out.identifier = name.empty() ? "default" : name;
        if (context_.options.like != nullptr) {
            if (const Material* like = context_.options.like->materials.find(*out.identifier)) {
                out = *like;
            }
        }
        auto found = libraries_.find(name);
        if (found == libraries_.end()) {
            return out;
        }
        const tinyobj::material_t& m = found->second;
        auto map = [&](const std::string& texture, std::optional<std::string>& slot, TextureKind kind) {
            if (!texture.empty()) {
                slot = context_.textureReference({texture, texture, nullptr, 0, {}}, slot, name, kind);
            }
        };
        map(m.diffuse_texname, out.diffuseMap, TextureKind::colour);
        map(m.specular_texname, out.specularMap, TextureKind::colour);
        // varn's MTL files name normal maps with map_norm, others with norm or bump.
        std::string normal = m.normal_texname;
        if (auto n = m.unknown_parameter.find("map_norm"); normal.empty() && n != m.unknown_parameter.end()) {
            normal = n->second;
        }
        if (normal.empty()) {
            normal = m.bump_texname;
        }
        map(normal, out.normalMap, TextureKind::normal);
        return out;
    }

    // varn's OBJ writer names its groups "set_R_group_G": such objects go back into render set R.
    static std::optional<std::size_t> setOf(std::string_view object) {
        if (!object.starts_with("set_")) {
            return std::nullopt;
        }
        std::size_t set = 0;
        auto [end, ec] = std::from_chars(object.data() + 4, object.data() + object.size(), set);
        std::string_view rest(end, static_cast<std::size_t>(object.data() + object.size() - end));
        if (ec != std::errc() || !rest.starts_with("_group_")) {
            return std::nullopt;
        }
        return set;
    }

    ImportedModel build() {
        ImportedModel out;
        out.format = context_.options.format.empty() ? "xyznuv" : context_.options.format;
        const VertexFormat& format = vertexFormatNamed(out.format);
        out.model.nodes["Scene Root"] = SceneNode{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, {}};
        std::string lastObject;
        std::optional<std::size_t> lastSet;
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            Run& run = runs_[r];
            if (run.empty()) {
                continue;
            }
            std::optional<std::size_t> set = setOf(run.object);
            bool sameSet = !out.model.renderSets.empty() &&
                           (set ? set == lastSet : (!lastSet && run.object == lastObject && r > 0));
            if (!sameSet) {
                RenderSetView next;
                next.nodes.emplace_back("Scene Root");
                out.model.renderSets.push_back(std::move(next));
            }
            lastObject = run.object;
            lastSet = set;
            GroupView g =
                group(run, format, fmt::format("object '{}', material '{}'", run.object, run.material), out.model);
            g.material = material(run.material);
            // The run's corners are in the group now.
            run = Run{};
            out.model.renderSets.back().groups.push_back(std::move(g));
        }
        return out;
    }

    ImportContext& context_;
    bool yUp_;
    std::vector<std::array<double, 3>> positions_;
    std::vector<std::array<double, 3>> normals_;
    std::vector<std::array<double, 2>> uvs_;
    std::vector<Run> runs_;
    std::map<std::string, tinyobj::material_t> libraries_;
    std::vector<Corner> faceCorners_;
    std::optional<std::string> failure_;
    std::size_t faces_ = 0;
};

}  // namespace

ImportedModel importObj(ByteView bytes, ImportContext& context) {
    return ObjImport(context).run(bytes);
}

}  // namespace varn::detail
