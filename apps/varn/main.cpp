// The varn tool: converts and inspects the game's asset files from scripts and the shell.
#include "Verb.hpp"

#include "varn/core/Diagnostics.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"
#include "varn/varn.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cstdio>
#include <string_view>

namespace varn::tool {

std::vector<Verb>& verbs() {
    static std::vector<Verb> all;
    return all;
}

VerbRegistrar::VerbRegistrar(std::string name, Setup setup) {
    verbs().push_back({std::move(name), std::move(setup)});
}

int report(const std::string& file, const std::string& message) {
    if (file.empty()) {
        fmt::print(stderr, "varn: {}\n", message);
    } else {
        fmt::print(stderr, "varn: {}: {}\n", file, message);
    }
    return 1;
}

namespace {

class ErrorStream final : public Diagnostics {
public:
    void trace(std::string_view line) override { print({}, line); }
    void warning(std::string_view message, std::string_view, std::optional<std::uint64_t>) override {
        print("Warning: ", escapeControls(message));
    }
    void dump(const std::filesystem::path& name, std::string_view bytes) override {
        Diagnostics::standard().dump(name, bytes);
    }
    void flush() override { std::fflush(stderr); }

private:
    static void print(std::string_view prefix, std::string_view line) {
        std::string text;
        text.reserve(prefix.size() + line.size() + 1);
        text.append(prefix).append(line).push_back('\n');
        std::fflush(stdout);  // what a verb printed before comes first where both streams meet
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
};

}  // namespace

namespace {
ErrorStream& errorStream() {
    static ErrorStream sink;
    return sink;
}
}  // namespace

Diagnostics& diagnostics() {
    return errorStream();
}

}  // namespace varn::tool

int main(int argc, char** argv) {
    varn::platform::ProgramStart start(argc, argv);
    using namespace varn::tool;
    CLI::App app{"varn: converts and inspects the game's asset files", "varn"};
    // Options are POSIX-style on every system: on Windows a path such as /tmp/x.glb stays a path.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("varn ") + varn::version);
    app.require_subcommand(1);

    std::vector<Verb>& all = verbs();
    std::sort(all.begin(), all.end(), [](const Verb& a, const Verb& b) { return a.name < b.name; });
    std::vector<std::pair<CLI::App*, std::function<int()>>> runs;
    for (const Verb& verb : all) {
        std::size_t before = app.get_subcommands({}).size();
        std::function<int()> run = verb.setup(app);
        std::vector<CLI::App*> subs = app.get_subcommands({});
        runs.emplace_back(subs.size() > before ? subs.back() : nullptr, std::move(run));
    }

    // The tool's own options take no values, so the first argument that is not an option names the verb.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.empty() || arg[0] != '-') {
            bool known = std::any_of(all.begin(), all.end(), [&](const Verb& verb) { return verb.name == arg; });
            if (!known) {
                report("", fmt::format("unknown command '{}'", arg));
                return 2;
            }
            break;
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    // Names in messages come from files and command lines: they are escaped so they cannot drive the terminal.
    int status = 2;
    try {
        for (auto& [sub, run] : runs) {
            if (sub != nullptr && sub->parsed()) {
                status = run();
                break;
            }
        }
        // Output that could not be written is a failure, whatever the verb printed.
        varn::finishStandardOutput();
    } catch (const std::exception& e) {
        return report("", varn::escapeControls(e.what()));
    }
    return status;
}
