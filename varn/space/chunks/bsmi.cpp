#include "varn/space/chunks/bsmi.hpp"

#include "varn/space/chunks/sptr.hpp"
#include "varn/space/chunks/table.hpp"
#include "varn/core/Error.hpp"

#include <fmt/format.h>

namespace varn::chunks::bsmi {

namespace {

[[noreturn]] void fail(const Table& t, std::string_view message) {
    throw Error(fmt::format("table '{}': {}", t.name, message), t.handle->name(), t.position);
}

void requireSize(const Table& t, std::uint32_t size) {
    if (t.itemCount != 0 && t.itemSize != size) {
        fail(t, fmt::format("entries of {} bytes, exactly {} needed", t.itemSize, size));
    }
}

// Reads past a table whose entries mean nothing here; at level 2 every entry is still read for the dump.
void pass(ByteStream& f, int debug, const char* name) {
    Table t(f, debug, name);
    if (debug == 2) {
        TableIterator it(t);
        while (it.next()) {
        }
    } else {
        f.seek(static_cast<std::int64_t>(t.end));
    }
}

MatricesByModel decode(ByteStream& f, int debug) {
    Table matrixTable(f, debug, "Matrices");
    requireSize(matrixTable, 64);
    std::vector<Matrix> matrices(matrixTable.itemCount);
    TableIterator mi(matrixTable);
    for (Matrix& m : matrices) {
        ByteView e = *mi.next();
        for (std::size_t j = 0; j < 16; ++j) {
            m[j] = std::bit_cast<float>(Cursor::decode<std::uint32_t>(e.data() + 4 * j));
        }
    }
    pass(f, debug, "Table 2");

    Table assigned(f, debug, "Assigned models");
    requireSize(assigned, 4);
    if (assigned.itemCount > matrices.size()) {
        fail(assigned, fmt::format("{} assignments for {} matrices", assigned.itemCount, matrices.size()));
    }
    MatricesByModel out;
    TableIterator ai(assigned);
    for (std::size_t k = 0; k < assigned.itemCount; ++k) {
        out[Cursor::decode<std::uint32_t>(ai.next()->data())].push_back(matrices[k]);
    }
    for (const char* name : {"Table 4", "Table 5", "Table 6"}) {
        pass(f, debug, name);
    }
    return out;
}

}  // namespace

MatricesByModel get(ByteStream& f, int debug) {
    try {
        return decode(f, debug);
    } catch (const Error& e) {
        throw e.withFile("bsmi");
    }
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
