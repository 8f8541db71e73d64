#include "varn/space/chunks/bsmo.hpp"

#include "varn/core/Error.hpp"
#include "varn/space/chunks/sptr.hpp"

#include <fmt/format.h>
#include <filesystem>
#include <unordered_map>

namespace varn::chunks::bsmo {

namespace {

// Reads the next table with its trace: heading, then size and count.
TableView traced(ChunkReader& r, const char* heading, const DecodeOptions& options) {
    if (options.debug != 0) {
        // The heading goes out before the read, so a table that fails to load is still named at
        // the end of the trace.
        options.sink().trace(heading);
    }
    TableView t = r.table(heading);
    if (options.debug != 0) {
        print_table(t.entry_size, t.entry_count, options.sink());
    }
    return t;
}

// A table of u32 runs shown only in the trace.
void traceWords(const TableView& t, const DecodeOptions& options) {
    t.requireWords();
    if (options.debug != 0) {
        for (std::size_t i = 0; i < t.entry_count; ++i) {
            options.sink().trace(hex_list(t.bytes(i)));
        }
    }
}

BoundingBox box(Cursor& e) {
    BoundingBox b;
    for (float& v : b.min) {
        v = e.f32("bounding box");
    }
    for (float& v : b.max) {
        v = e.f32("bounding box");
    }
    return b;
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
    out.key("group_index").value(g.group_index).key("vertices").value(g.vertices.str());
    out.key("indicies").value(g.indicies.str()).key("int6").value(g.int6);
    if (g.data) {
        out.key("data").beginArray();
        for (const bwsg::vertice& v : *g.data) {
            v.toJSON(out);
        }
        out.endArray();
    }
    out.endObject();
}

std::vector<Model> read(ChunkReader& r, const StringMap& strings, const bsma::Materials& materials,
                        const bwsg::Geometries& geometries, const bsmi::MatricesByModel& matrices,
                        const DecodeOptions& options) {
    Diagnostics& trace = options.sink();
    const bool debug = options.debug != 0;
    // Groups, nodes and materials are shared records, but the JSON writes them out in full wherever they occur:
    // every record and every reference is charged in bytes so that ranges repeated over and over cannot grow the
    // result (or models.json) without end.
    Spending spending(options.budget, r.cursor().size() + strings.text_bytes());
    SharedTexts shared(strings);
    auto charge = [&](std::uint64_t bytes, const TableView& t, std::size_t i) {
        if (!spending.spend(bytes)) {
            t.fail(i,
                   fmt::format("node and group ranges repeat beyond what the chunk can hold ({} bytes at most)",
                               spending.limit()),
                   ErrorKind::limit);
        }
    };

    TableView ranges = traced(r, "1.Table - Nodes ranges", options);
    ranges.requireWords();
    ranges.requireAtLeast(8);

    TableView modelTable = traced(r, "2.Table - models", options);
    modelTable.requireWords();
    modelTable.requireAtLeast(36);
    std::vector<Model> models(modelTable.entry_count);
    for (std::size_t k = 0; k < models.size(); ++k) {
        Model& m = models[k];
        Cursor e = modelTable.entry(k);
        m.bounding_box = box(e);
        std::uint32_t nameId = e.u32("name id");
        m.from = e.u32("from");
        m.to = e.u32("to");
        std::uint64_t cost = 256;
        if (const SharedText* name = shared.find(nameId)) {
            m.name = *name;
            cost += name->size();
        }
        if (const auto* placed = matrices.find(static_cast<std::uint32_t>(k))) {
            cost += placed->size() * sizeof(Matrix) * 4;
            charge(cost, modelTable, k);
            m.matrices = *placed;
        } else {
            charge(cost, modelTable, k);
        }
        if (debug) {
            trace.trace(fmt::format("{} {} {} {}", k, m.name ? m.name->str() : "(none)", m.from, m.to));
        }
    }

    TableView table3 = traced(r, "3.Table", options);
    if (debug) {
        traceWords(table3, options);
    }

    TableView realBoxes = traced(r, "4.Table - Bounding boxes", options);
    realBoxes.requireExactly(24);
    if (realBoxes.entry_count > models.size()) {
        realBoxes.fail(fmt::format("{} boxes for {} models", realBoxes.entry_count, models.size()));
    }
    for (std::size_t k = 0; k < realBoxes.entry_count; ++k) {
        Cursor e = realBoxes.entry(k);
        models[k].bounding_box_real = box(e);
    }

    traceWords(traced(r, "5.Table", options), options);

    TableView nodes = traced(r, "6.Table - Nodes", options);
    nodes.requireWords();
    nodes.requireAtLeast(8);
    traceWords(nodes, options);

    TableView groupTable = traced(r, "7.Table - Primitive groups", options);
    groupTable.requireWords();
    groupTable.requireAtLeast(28);
    std::vector<std::shared_ptr<const PrimitiveGroup>> groups(groupTable.entry_count);
    std::vector<std::uint64_t> groupCost(groupTable.entry_count);
    std::vector<std::uint64_t> materialCost(materials.size());
    std::unordered_map<const bwsg::Geometry*, std::shared_ptr<const std::vector<bwsg::vertice>>> vertexLists;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        Cursor e = groupTable.entry(k);
        auto g = std::make_shared<PrimitiveGroup>();
        g->int0 = e.u32("int0");
        g->int1 = e.u32("int1");
        std::uint32_t material = e.u32("material");
        if (material >= materials.size()) {
            groupTable.fail(
                k, fmt::format("material {} is past the material list ({} materials)", material, materials.size()));
        }
        g->material = materials[material];
        g->group_index = e.u32("group index");
        g->vertices = groupTable.text(shared, e.u32("vertex geometry id"), k, "vertex geometry name");
        g->indicies = groupTable.text(shared, e.u32("index geometry id"), k, "index geometry name");
        g->int6 = e.u32("int6");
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
        if (materialCost[material] == 0) {
            materialCost[material] = bsma::material_cost(*g->material);
        }
        groupCost[k] = 128 + g->vertices.size() + g->indicies.size() + materialCost[material] +
                       (g->data ? g->data->size() * bwsg::vertexCost : 0);
        charge(g->vertices.size() + g->indicies.size() + sizeof(PrimitiveGroup), groupTable, k);
        if (debug) {
            trace.trace(hex_list(groupTable.bytes(k)));
            trace.trace(fmt::format("{} {} {}", k, g->vertices.str(), g->indicies.str()));
        }
        groups[k] = std::move(g);
    }

    for (const char* heading : {"8.Table", "9.Table", "10.Table", "11.Table"}) {
        traceWords(traced(r, heading, options), options);
    }
    if (debug) {
        trace.trace("position " + hex2(r.cursor().offset()));
    }

    if (ranges.entry_count < models.size()) {
        ranges.fail(fmt::format("{} node ranges for {} models", ranges.entry_count, models.size()));
    }
    // Ranges may overlap, so a node is built once and shared.
    std::vector<std::shared_ptr<const Node>> built(nodes.entry_count);
    std::vector<std::uint64_t> nodeCost(nodes.entry_count);
    for (std::size_t k = 0; k < models.size(); ++k) {
        Cursor range = ranges.entry(k);
        std::uint32_t first = range.u32("first node");
        std::uint32_t last = range.u32("last node");
        if (first > last) {
            continue;
        }
        if (last >= nodes.entry_count) {
            ranges.fail(
                k, fmt::format("nodes {} to {} reach past the node table ({} nodes)", first, last, nodes.entry_count));
        }
        charge((std::uint64_t{last} - first + 1) * sizeof(void*), ranges, k);
        for (std::uint32_t i = first; i <= last; ++i) {
            if (!built[i]) {
                Cursor n = nodes.entry(i);
                std::uint32_t gFirst = n.u32("first group");
                std::uint32_t gLast = n.u32("last group");
                auto node = std::make_shared<Node>();
                nodeCost[i] = 16;
                if (gFirst <= gLast) {
                    if (gLast >= groups.size()) {
                        nodes.fail(i, fmt::format("groups {} to {} reach past the group table ({} groups)", gFirst,
                                                  gLast, groups.size()));
                    }
                    charge((std::uint64_t{gLast} - gFirst + 1) * sizeof(void*), nodes, i);
                    node->assign(groups.begin() + gFirst, groups.begin() + gLast + 1);
                    for (std::uint32_t j = gFirst; j <= gLast; ++j) {
                        nodeCost[i] += groupCost[j];
                    }
                }
                built[i] = std::move(node);
            }
            charge(nodeCost[i], ranges, k);
            models[k].nodes.push_back(built[i]);
        }
    }

    if (debug) {
        JsonWriter out;
        toJSON(out, models);
        try {
            trace.dump("models.json", out.str());
        } catch (const std::filesystem::filesystem_error& e) {
            throw Error(ErrorKind::io, fmt::format("cannot write the dump: {}", e.code().message()), "models.json");
        }
    }
    return models;
}

}  // namespace

std::vector<Model> decode(ByteView chunk, const StringMap& strings, const bsma::Materials& materials,
                          const bwsg::Geometries& geometries, const bsmi::MatricesByModel& matrices,
                          const DecodeOptions& options) {
    ChunkReader r(chunk, "bsmo");
    return read(r, strings, materials, geometries, matrices, options);
}

std::vector<Model> get(ByteStream& f, const StringMap& strings, const bsma::Materials& materials,
                       const bwsg::Geometries& geometries, const bsmi::MatricesByModel& matrices, int debug,
                       Diagnostics* diagnostics) {
    return over_stream(f, "bsmo", [&](ChunkReader& r) {
        return read(r, strings, materials, geometries, matrices, {debug, diagnostics, {}});
    });
}

void toJSON(JsonWriter& out, const std::vector<Model>& models) {
    out.beginArray();
    for (const Model& m : models) {
        out.beginObject().key("bounding_box");
        toJSON(out, m.bounding_box);
        out.key("name").value(m.name).key("from").value(m.from).key("to").value(m.to).key("matrices");
        // No placements is written as null, while a missing real box below leaves its key out.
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
        // A shared node is written again under each model holding it, which is the growth the byte
        // budget in the reading pass limits.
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
