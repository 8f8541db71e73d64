// The materials of a space's static models: an effect name and typed properties (flags, reals, texts, vectors).
// Fails with a varn::Error on truncated tables, bad entry sizes, ids the string table lacks, or indexes past
// their tables.
#pragma once

#include "varn/core/JsonWriter.hpp"
#include "varn/space/chunks/utility.hpp"

#include <memory>
#include <optional>
#include <variant>

namespace varn::chunks::bsma {

using Vector = std::vector<float>;
// A flag (type 1), a real (type 2), a vector (type 5), a text (type 6) or a value of any other type as stored.
using PropertyValue = std::variant<bool, float, Vector, std::string, std::uint32_t>;

struct Material {
    OrderedMap<std::string, PropertyValue> properties;
    std::optional<SharedText> fx;  // missing when the material names no effect; shared by the materials naming it
    bool operator==(const Material&) const = default;
};

// Shared, so that the static models can refer to one record from many groups.
using Materials = std::vector<std::shared_ptr<const Material>>;

// Decodes the chunk's bytes; debug prints the size and count of the material, property, matrix and vector tables.
Materials decode(ByteView chunk, const StringMap& strings, const DecodeOptions& options = {});
// The same from the stream's position; leaves the stream after the vector table.
Materials get(ByteStream& f, const StringMap& strings, int debug = 0, Diagnostics* diagnostics = nullptr);

// What a value or a whole material costs against a decoder's byte budget: about the bytes it takes in memory and in
// the JSON text.
std::uint64_t value_cost(const PropertyValue& value);
std::uint64_t material_cost(const Material& material);

// A material as {"properties": {...}, "fx": ...}, fx left out when missing.
void toJSON(JsonWriter& out, const Material& material);
void toJSON(JsonWriter& out, const Materials& materials);

}  // namespace varn::chunks::bsma
