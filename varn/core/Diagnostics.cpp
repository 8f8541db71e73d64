#include "varn/core/Diagnostics.hpp"
#include "varn/core/Platform.hpp"

#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Utf8.hpp"

#include <cstdio>

namespace varn {

namespace {

// stdio locks each call; one call per line keeps lines whole when threads share the sink.
void printLine(std::string_view prefix, std::string_view line) {
    // Prefix, line and line break are joined first so that a single fwrite carries them all.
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
    // Doubled, so an escape in the output always stands for a byte and never for itself; not on Windows, where "\"
    // is the separator of every path and never part of a name.
#ifdef _WIN32
    constexpr bool doubledBackslash = false;
#else
    constexpr bool doubledBackslash = true;
#endif
    static constexpr char digits[] = "0123456789ABCDEF";
    auto hex = [](std::string& out, unsigned char byte) {
        out += "\\x";
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xF]);
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            // Whole UTF-8 characters print as they are, but U+0080 to U+009F, which terminals obey as controls
            // (U+009B opens a command like ESC [). A byte that starts no character is shown in hexadecimal: a
            // terminal in an 8-bit mode would take a lone 0x9B for the same command.
            std::size_t length = utf8SequenceLength(text, i);
            bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
            if (length == 0 || c1) {
                std::size_t shown = c1 ? 2 : 1;
                for (std::size_t k = 0; k < shown; ++k) {
                    hex(out, static_cast<unsigned char>(text[i + k]));
                }
                i += shown;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        ++i;
        if (byte >= 0x20 && byte != 0x7F && (byte != '\\' || !doubledBackslash)) {
            out.push_back(static_cast<char>(byte));
            continue;
        }
        switch (byte) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                hex(out, byte);
        }
    }
    return out;
}

// The file and offset are not printed. The flush makes the warning visible at once, along with any
// traces buffered before it.
void Diagnostics::warning(std::string_view message, std::string_view, std::optional<std::uint64_t>) {
    printLine("Warning: ", escapeControls(message));
    std::fflush(stdout);
}

void Diagnostics::dump(const std::filesystem::path& name, std::string_view bytes) {
    if (name.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(name.parent_path(), ec);
        if (ec) {
            throw Error(ErrorKind::io, "cannot create folder: " + ec.message(),
                        platform::shownPath(name.parent_path()));
        }
    }
    writeFileAtomic(name, bytes);
}

void Diagnostics::flush() {
    std::fflush(stdout);
}

Diagnostics& Diagnostics::standard() {
    // One instance for the whole process, built on first use; C++ makes that initialization
    // thread-safe.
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
    dumps_.emplace_back(platform::genericUtf8(name), std::string(bytes));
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
    // Reads traces_ directly: calling traces() here would lock the same non-recursive mutex twice.
    std::lock_guard lock(mutex_);
    std::string out;
    for (const std::string& line : traces_) {
        out.append(line).push_back('\n');
    }
    return out;
}

}  // namespace varn
