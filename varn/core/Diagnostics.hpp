// Where the library puts what is not a result: trace lines, warnings and the debug dumps of the space decoders.
// Every reader takes a sink in its options; the standard one prints and writes what the programs have always
// printed and written, a caller can capture or silence them instead. Outside a sink the library prints nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varn {

class Diagnostics {
public:
    Diagnostics() = default;
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;
    virtual ~Diagnostics() = default;

    // One trace line, without its line break. Standard: the line on standard output.
    virtual void trace(std::string_view line);
    // A warning that does not stop the operation: what, and where when known. Standard: "Warning: <message>" on
    // standard output, control characters shown as C escapes (\n, \t, \x1B) so a name cannot forge lines.
    virtual void warning(std::string_view message, std::string_view file = {},
                         std::optional<std::uint64_t> offset = std::nullopt);
    // A debug file ("models.json", "vertices/<name>"). Standard: written atomically below the working folder,
    // its folder made when missing.
    virtual void dump(const std::filesystem::path& name, std::string_view bytes);
    // Pushes out what was traced so far (before an error is reported on another stream).
    virtual void flush();

    // The sink of the programs. Lines from several threads never interleave: each goes out whole.
    static Diagnostics& standard();
    // A sink that drops everything.
    static Diagnostics& silent();
};

// text safe to print on a terminal: control characters (C0, DEL and the C1 range U+0080 to U+009F) as C escapes
// ("\n", "\t", "\r", "\x1B", "\xC2\x9B"), a backslash doubled, bytes that start no UTF-8 character as "\xNN";
// other characters as they are.
std::string escapeControls(std::string_view text);

// Keeps everything in memory, for callers that show or test what a reader said. Safe to share between threads.
class CapturedDiagnostics final : public Diagnostics {
public:
    struct Warning {
        std::string message;
        std::string file;
        std::optional<std::uint64_t> offset;
    };

    void trace(std::string_view line) override;
    void warning(std::string_view message, std::string_view file = {},
                 std::optional<std::uint64_t> offset = std::nullopt) override;
    void dump(const std::filesystem::path& name, std::string_view bytes) override;
    void flush() override {}

    // Copies, taken under the sink's lock.
    std::vector<std::string> traces() const;
    std::vector<Warning> warnings() const;
    std::vector<std::pair<std::string, std::string>> dumps() const;
    // The traces joined, each followed by a line break: what the standard sink would have printed.
    std::string text() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> traces_;
    std::vector<Warning> warnings_;
    std::vector<std::pair<std::string, std::string>> dumps_;
};

}  // namespace varn
