#include "varn/core/Diagnostics.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"

#include <cstdio>

namespace varn {

namespace {

// stdio locks each call; one call per line keeps lines whole when threads share the sink.
void printLine(std::string_view prefix, std::string_view line) {
    std::string text;
    text.reserve(prefix.size() + line.size() + 1);
    text.append(prefix).append(line).push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
}

class SilentDiagnostics final : public Diagnostics {
public:
    void trace(std::string_view) override {}
    void warning(std::string_view, std::string_view, std::optional<std::uint64_t>) override {}
    void dump(const std::filesystem::path&, std::string_view) override {}
    void flush() override {}
};

}  // namespace

void Diagnostics::trace(std::string_view line) {
    printLine({}, line);
}

std::string escapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out.push_back(c);
            continue;
        }
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default: {
                static constexpr char digits[] = "0123456789ABCDEF";
                out += "\\x";
                out.push_back(digits[byte >> 4]);
                out.push_back(digits[byte & 0xF]);
            }
        }
    }
    return out;
}

void Diagnostics::warning(std::string_view message, std::string_view, std::optional<std::uint64_t>) {
    printLine("Warning: ", escapeControls(message));
    std::fflush(stdout);
}

void Diagnostics::dump(const std::filesystem::path& name, std::string_view bytes) {
    if (name.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(name.parent_path(), ec);
        if (ec) {
            throw Error(ErrorKind::io, "cannot create folder: " + ec.message(), name.parent_path().string());
        }
    }
    writeFileAtomic(name, bytes);
}

void Diagnostics::flush() {
    std::fflush(stdout);
}

Diagnostics& Diagnostics::standard() {
    static Diagnostics sink;
    return sink;
}

Diagnostics& Diagnostics::silent() {
    static SilentDiagnostics sink;
    return sink;
}

void CapturedDiagnostics::trace(std::string_view line) {
    std::lock_guard lock(mutex_);
    traces_.emplace_back(line);
}

void CapturedDiagnostics::warning(std::string_view message, std::string_view file,
                                  std::optional<std::uint64_t> offset) {
    std::lock_guard lock(mutex_);
    warnings_.push_back({std::string(message), std::string(file), offset});
}

void CapturedDiagnostics::dump(const std::filesystem::path& name, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    dumps_.emplace_back(name.generic_string(), std::string(bytes));
}

std::vector<std::string> CapturedDiagnostics::traces() const {
    std::lock_guard lock(mutex_);
    return traces_;
}

std::vector<CapturedDiagnostics::Warning> CapturedDiagnostics::warnings() const {
    std::lock_guard lock(mutex_);
    return warnings_;
}

std::vector<std::pair<std::string, std::string>> CapturedDiagnostics::dumps() const {
    std::lock_guard lock(mutex_);
    return dumps_;
}

std::string CapturedDiagnostics::text() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const std::string& line : traces_) {
        out.append(line).push_back('\n');
    }
    return out;
}

}  // namespace varn
