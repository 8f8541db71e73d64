#include "varn/model/ModelFootprint.hpp"

#include "varn/core/Cursor.hpp"
#include "varn/core/Error.hpp"
#include "varn/model/ModelReader.hpp"

#include <algorithm>

namespace varn {

std::uint64_t decodedModelBytes(ByteView primitives, std::string_view name) {
    ModelDecoder reader;
    std::uint64_t total = 0;
    try {
        for (const auto& entry : reader.readSections(primitives, name)) {
            const Section& section = entry.value;
            // A section placed past the end gets only the bytes that exist.
            std::size_t start = std::min<std::uint64_t>(section.position, primitives.size());
            ByteView bytes = primitives.subspan(start, std::min<std::uint64_t>(section.size, primitives.size() - start));
            try {
                Cursor cursor(bytes, section.position, name);
                total += std::uint64_t{reader.readVertexHeader(cursor).count} * sizeof(Vertex);
                continue;
            } catch (const Error&) {
            }
            try {
                Cursor cursor(bytes, section.position, name);
                total += std::uint64_t{reader.readIndexHeader(cursor).count} * sizeof(std::int64_t);
            } catch (const Error&) {
            }
        }
    } catch (const Error&) {
        return primitives.size();
    }
    return total;
}

}  // namespace varn
