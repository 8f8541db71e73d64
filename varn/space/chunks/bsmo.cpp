#include "varn/space/chunks/bsmo.hpp"

#include "varn/space/chunks/sptr.hpp"
#include "varn/core/File.hpp"

#include <fmt/format.h>
#include <unordered_map>

namespace varn::chunks::bsmo {

namespace {

// Reads the next table with its trace: heading, then size and count.
TableView traced(ChunkReader& r, const char* heading, int debug) {
    if (debug != 0) {
        print_line(heading);
    }
    TableView t = r.table(heading);
    if (debug != 0) {
        print_table(t.entry_size, t.entry_count);
    }
    return t;
}

// A table of u32 runs shown only in the trace.
void traceWords(const TableView& t, int debug) {
    t.requireWords();
    if (debug != 0) {
        for (std::size_t i = 0; i < t.entry_count; ++i) {
            print_line(hex_list(t.entry(i)));
        }
    }
}

BoundingBox box(const TableView& t, std::size_t i) {
    return {{t.f32(i, 0), t.f32(i, 1), t.f32(i, 2)}, {t.f32(i, 3), t.f32(i, 4), t.f32(i, 5)}};
}

void toJSON(JsonWriter& out, const std::array<float, 3>& v) {
    out.beginArray().value(v[0]).value(v[1]).value(v[2]).endArray();
}

void toJSON(JsonWriter& out, const BoundingBox& b) {
    out.beginObject().key("min");
    toJSON(out, b.min);
    out.key("max");
    toJSON(out, b.max);
    out.endObject();
}

void toJSON(JsonWriter& out, const PrimitiveGroup& g) {
    out.beginObject().key("int0").value(g.int0).key("int1").value(g.int1).key("material");
    bsma::toJSON(out, *g.material);
    out.key("group_index").value(g.group_index).key("vertices").value(g.vertices);
    out.key("indicies").value(g.indicies).key("int6").value(g.int6);
    if (g.data) {
        out.key("data").beginArray();
        for (const bwsg::vertice& v : *g.data) {
            v.toJSON(out);
        }
        out.endArray();
    }
    out.endObject();
}

}  // namespace

std::vector<Model> get(ByteStream& f, const StringMap& strings, const bsma::Materials& materials,
                       const bwsg::Geometries& geometries, const bsmi::MatricesByModel& matrices, int debug) {
    ChunkReader r(f, "bsmo");

    TableView ranges = traced(r, "1.Table - Nodes ranges", debug);
    ranges.requireWords();
    ranges.requireAtLeast(8);

    TableView modelTable = traced(r, "2.Table - models", debug);
    modelTable.requireWords();
    modelTable.requireAtLeast(36);
    std::vector<Model> models(modelTable.entry_count);
    for (std::size_t k = 0; k < models.size(); ++k) {
        Model& m = models[k];
        m.bounding_box = box(modelTable, k);
        if (const std::string* name = strings.find(modelTable.u32(k, 6))) {
            m.name = *name;
        }
        m.from = modelTable.u32(k, 7);
        m.to = modelTable.u32(k, 8);
        if (const auto* placed = matrices.find(static_cast<std::uint32_t>(k))) {
            m.matrices = *placed;
        }
        if (debug != 0) {
            print_line(fmt::format("{} {} {} {}", k, m.name ? *m.name : "(none)", m.from, m.to));
        }
    }

    TableView table3 = traced(r, "3.Table", debug);
    if (debug != 0) {
        traceWords(table3, debug);
    }

    TableView realBoxes = traced(r, "4.Table - Bounding boxes", debug);
    realBoxes.requireExactly(24);
    if (realBoxes.entry_count > models.size()) {
        realBoxes.fail(fmt::format("{} boxes for {} models", realBoxes.entry_count, models.size()));
    }
    for (std::size_t k = 0; k < realBoxes.entry_count; ++k) {
        models[k].bounding_box_real = box(realBoxes, k);
    }

    traceWords(traced(r, "5.Table", debug), debug);

    TableView nodes = traced(r, "6.Table - Nodes", debug);
    nodes.requireWords();
    nodes.requireAtLeast(8);
    traceWords(nodes, debug);

    TableView groupTable = traced(r, "7.Table - Primitive groups", debug);
    groupTable.requireWords();
    groupTable.requireAtLeast(28);
    std::vector<std::shared_ptr<const PrimitiveGroup>> groups(groupTable.entry_count);
    std::unordered_map<const bwsg::Geometry*, std::shared_ptr<const std::vector<bwsg::vertice>>> vertexLists;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        auto g = std::make_shared<PrimitiveGroup>();
        g->int0 = groupTable.u32(k, 0);
        g->int1 = groupTable.u32(k, 1);
        std::uint32_t material = groupTable.u32(k, 2);
        if (material >= materials.size()) {
            groupTable.fail(
                k, fmt::format("material {} is past the material list ({} materials)", material, materials.size()));
        }
        g->material = materials[material];
        g->group_index = groupTable.u32(k, 3);
        g->vertices = groupTable.text(strings, k, 4, "vertex geometry name");
        g->indicies = groupTable.text(strings, k, 5, "index geometry name");
        g->int6 = groupTable.u32(k, 6);
        if (const bwsg::Geometry* geometry = geometries.find(g->vertices)) {
            auto [cached, fresh] = vertexLists.try_emplace(geometry);
            if (fresh) {
                const bwsg::Block* last = nullptr;  // the last vertex block wins
                for (const bwsg::Block& block : geometry->blocks) {
                    last = block.type == 0 ? &block : last;
                }
                if (last != nullptr) {
                    cached->second = std::make_shared<const std::vector<bwsg::vertice>>(std::get<0>(last->data));
                }
            }
            g->data = cached->second;
        }
        if (debug != 0) {
            print_line(hex_list(groupTable.entry(k)));
            print_line(fmt::format("{} {} {}", k, g->vertices, g->indicies));
        }
        groups[k] = std::move(g);
    }

    for (int n = 8; n <= 11; ++n) {
        static constexpr const char* headings[] = {"8.Table", "9.Table", "10.Table", "11.Table"};
        traceWords(traced(r, headings[n - 8], debug), debug);
    }
    if (debug != 0) {
        print_line("position " + hex2(r.cursor().offset()));
    }

    if (ranges.entry_count < models.size()) {
        ranges.fail(fmt::format("{} node ranges for {} models", ranges.entry_count, models.size()));
    }
    // Ranges may overlap, so a node is built once and shared; the references are capped by the chunk's size so
    // that ranges repeated over and over cannot grow the result without end.
    std::uint64_t budget = r.cursor().size() / 4 + 65536;
    std::vector<std::shared_ptr<const Node>> built(nodes.entry_count);
    auto spend = [&](std::uint64_t refs, const TableView& t, std::size_t i) {
        if (refs > budget) {
            t.fail(i, "node and group ranges repeat beyond what the chunk can hold");
        }
        budget -= refs;
    };
    for (std::size_t k = 0; k < models.size(); ++k) {
        std::uint32_t first = ranges.u32(k, 0);
        std::uint32_t last = ranges.u32(k, 1);
        if (first > last) {
            continue;
        }
        if (last >= nodes.entry_count) {
            ranges.fail(
                k, fmt::format("nodes {} to {} reach past the node table ({} nodes)", first, last, nodes.entry_count));
        }
        spend(std::uint64_t{last} - first + 1, ranges, k);
        for (std::uint32_t i = first; i <= last; ++i) {
            if (!built[i]) {
                std::uint32_t gFirst = nodes.u32(i, 0);
                std::uint32_t gLast = nodes.u32(i, 1);
                auto node = std::make_shared<Node>();
                if (gFirst <= gLast) {
                    if (gLast >= groups.size()) {
                        nodes.fail(i, fmt::format("groups {} to {} reach past the group table ({} groups)", gFirst,
                                                  gLast, groups.size()));
                    }
                    spend(std::uint64_t{gLast} - gFirst + 1, nodes, i);
                    node->assign(groups.begin() + gFirst, groups.begin() + gLast + 1);
                }
                built[i] = std::move(node);
            }
            models[k].nodes.push_back(built[i]);
        }
    }
    r.finish();

    if (debug != 0) {
        JsonWriter out;
        toJSON(out, models);
        writeFileAtomic("models.json", out.str());
    }
    return models;
}

void toJSON(JsonWriter& out, const std::vector<Model>& models) {
    out.beginArray();
    for (const Model& m : models) {
        out.beginObject().key("bounding_box");
        toJSON(out, m.bounding_box);
        out.key("name").value(m.name).key("from").value(m.from).key("to").value(m.to).key("matrices");
        if (m.matrices) {
            out.beginArray();
            for (const Matrix& matrix : *m.matrices) {
                sptr::toJSON(out, matrix);
            }
            out.endArray();
        } else {
            out.null();
        }
        if (m.bounding_box_real) {
            out.key("bounding_box_real");
            toJSON(out, *m.bounding_box_real);
        }
        out.key("nodes").beginArray();
        for (const auto& node : m.nodes) {
            out.beginArray();
            for (const auto& g : *node) {
                toJSON(out, *g);
            }
            out.endArray();
        }
        out.endArray().endObject();
    }
    out.endArray();
}

}  // namespace varn::chunks::bsmo
