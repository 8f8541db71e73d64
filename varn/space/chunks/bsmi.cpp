/*
 * Decodes placement matrices into a map from model index to matrix list, and writes that map as
 * JSON. Both entry points hand a chunk reader to one shared pass, which takes six tables in file
 * order. The first holds the matrices and the third gives, by position, the model each one belongs
 * to; the rest are read only to trace them and move past them.
 */
#include "varn/space/chunks/bsmi.hpp"

#include "varn/space/chunks/sptr.hpp"

#include <fmt/format.h>

namespace varn::chunks::bsmi {

namespace {

// Reads the next table with the trace of the lazy table: heading, position, size and count, and at level 2 every
// entry as it is read.
TableView traced(ChunkReader& r, const char* name, const DecodeOptions& options) {
    TableView t = r.table(name);
    trace_table(t, options.debug, options.sink());
    return t;
}

// A table whose entries mean nothing here; at level 2 every entry is still dumped.
void pass(ChunkReader& r, const char* name, const DecodeOptions& options) {
    TableView t = traced(r, name, options);
    for (std::size_t i = 0; options.debug == 2 && i < t.entry_count; ++i) {
        dump_entry(t, i, options.debug, options.sink());
    }
}

MatricesByModel read(ChunkReader& r, const DecodeOptions& options) {
    Diagnostics& trace = options.sink();
    TableView matrixTable = traced(r, "Matrices", options);
    matrixTable.requireExactly(64);
    std::vector<Matrix> matrices(matrixTable.entry_count);
    for (std::size_t k = 0; k < matrices.size(); ++k) {
        Cursor e = matrixTable.entry(k);
        matrices[k] = read_matrix(e);
        dump_entry(matrixTable, k, options.debug, trace);
    }
    pass(r, "Table 2", options);

    TableView assigned = traced(r, "Assigned models", options);
    assigned.requireExactly(4);
    // Fewer assignments than matrices is allowed, and the matrices left over reach no model; more
    // would index past the list below.
    if (assigned.entry_count > matrices.size()) {
        assigned.fail(fmt::format("{} assignments for {} matrices", assigned.entry_count, matrices.size()));
    }
    MatricesByModel out;
    for (std::size_t k = 0; k < assigned.entry_count; ++k) {
        // Entry k places matrix k, so assignments 7, 3, 7 give model 7 matrices 0 and 2 and model
        // 3 matrix 1.
        out[assigned.entry(k).u32("model index")].push_back(matrices[k]);
        dump_entry(assigned, k, options.debug, trace);
    }
    // Nothing is kept from these, but they have to be consumed so that a stream ends up after the
    // last table.
    for (const char* name : {"Table 4", "Table 5", "Table 6"}) {
        pass(r, name, options);
    }
    return out;
}

}  // namespace

MatricesByModel decode(ByteView chunk, const DecodeOptions& options) {
    ChunkReader r(chunk, "bsmi");
    return read(r, options);
}

MatricesByModel get(ByteStream& f, int debug, Diagnostics* diagnostics) {
    return over_stream(f, "bsmi", [&](ChunkReader& r) { return read(r, {debug, diagnostics, {}}); });
}

void toJSON(JsonWriter& out, const MatricesByModel& matrices) {
    out.beginObject();
    for (const auto& [model, list] : matrices) {
        out.key(std::to_string(model)).beginArray();
        for (const Matrix& m : list) {
            sptr::toJSON(out, m);
        }
        out.endArray();
    }
    out.endObject();
}

}  // namespace varn::chunks::bsmi
