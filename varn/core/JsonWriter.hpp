// The one JSON writer of varn: one line, ", " between items and ": " after keys, ASCII only (everything else as
// \u escapes), null for absent values, reals in the shortest form that reads back. Builds into one string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The key of the next value inside an object.
    JsonWriter& key(std::string_view name);

    // A UTF-8 text; bytes that are not valid UTF-8 are written as the code point of the same value.
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    // Raw bytes: each byte becomes the code point of the same value.
    JsonWriter& bytes(std::string_view raw);
    // A real; not-finite values have no JSON form and are written as null.
    JsonWriter& value(double number);
    JsonWriter& value(float number) { return value(static_cast<double>(number)); }
    // Integers of every width (std::int64_t is long on some systems, long long on others).
    JsonWriter& value(long long number);
    JsonWriter& value(unsigned long long number);
    JsonWriter& value(int number) { return value(static_cast<long long>(number)); }
    JsonWriter& value(unsigned number) { return value(static_cast<unsigned long long>(number)); }
    JsonWriter& value(long number) { return value(static_cast<long long>(number)); }
    JsonWriter& value(unsigned long number) { return value(static_cast<unsigned long long>(number)); }
    JsonWriter& value(bool flag);
    JsonWriter& null();
    // A whole JSON value already written by another JsonWriter, put in as it is.
    JsonWriter& raw(std::string_view json);
    template <typename T>
    JsonWriter& value(const std::optional<T>& maybe) {
        return maybe ? value(*maybe) : null();
    }

    // Room for a text of about `bytes`, when its size is known ahead.
    JsonWriter& reserve(std::size_t bytes) {
        out_.reserve(bytes);
        return *this;
    }

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

    // The JSON string literal of a UTF-8 text, quotes included.
    static void appendString(std::string& out, std::string_view text);

private:
    void separate();

    std::string out_;
    std::vector<bool> first_;  // per open container: no item written yet
    bool afterKey_ = false;
};

}  // namespace varn
