// Indexing a package that may be any bytes at all: loadIndex fails cleanly or indexes it, and what it indexes
// opens (or fails) cleanly too.
#include "fuzz/fuzz.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/Platform.hpp"
#include "varn/package/PackageForms.hpp"

#include <stdlib.h>
#include <cstdlib>
#include <filesystem>

namespace {

// One installation for the whole run, in memory-backed /dev/shm where there is one: every input is written out.
struct Game {
    std::filesystem::path root;
    Game() {
#ifdef _WIN32
        root = std::filesystem::temp_directory_path() /
               ("varn-pkgzip-" + std::to_string(varn::platform::processId()));
#else
        std::string pattern = std::filesystem::is_directory("/dev/shm")
                                  ? std::string("/dev/shm/varn-pkgzip-XXXXXX")
                                  : (std::filesystem::temp_directory_path() / "varn-pkgzip-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        root = pattern;
#endif
        std::filesystem::create_directories(root / "res/packages");
    }
    ~Game() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

const std::filesystem::path& game() {
    static Game instance;
    return instance.root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& root = game();
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    varn::writeFileAtomic(root / "res/packages/p.pkg", bytes);
    varn::PackageReader reader(root.string());
    reader.diagnostics = &varn::Diagnostics::silent();
    // Low enough that an entry that unfolds without end is cut short quickly.
    reader.maxEntrySize = std::size_t{1} << 16;
    try {
        reader.loadIndex();
    } catch (const varn::Error&) {
        return 0;
    }
    // Open the first few entries the archive lists: through the index, the entry search and libzip.
    try {
        varn::ZipArchive archive(root.string() + "/res/packages/p.pkg");
        for (std::size_t i = 0; i < archive.size() && i < 4; ++i) {
            try {
                reader.open(archive.name(i))->readAll();
            } catch (const varn::Error&) {
            }
        }
    } catch (const varn::Error&) {
        __builtin_trap();  // loadIndex read this entry list a moment ago
    }
    return 0;
}

std::vector<std::string> fuzzSeeds() {
    using varn::test::packageBytes;
    std::string deep;
    for (int i = 0; i < 300; ++i) {
        deep += "a/";
    }
    deep += "f";
    std::vector<varn::test::PackageEntry> colliding;
    for (std::string& name : varn::test::collidingNames(64)) {
        colliding.push_back({std::move(name), "", false, true});
    }
    return {
        packageBytes({{"Content/Area/Model.primitives", "model bytes model bytes"},
                      {"top.txt", "top", false},
                      {"content/area/", ""},
                      {"CONTENT/area/model.PRIMITIVES", "again"}}),
        packageBytes({{"caf\x82/n\x94.txt", "cp437", true, true}}),
        packageBytes({}),
        // Hostile shapes: an entry that unfolds far past the limit, names that climb out of res/, a deep folder,
        // and names that once shared one hash.
        packageBytes({{"bomb.bin", std::string(std::size_t{1} << 20, '\0'), true, false, true},
                      {"../up.txt", "up"},
                      {"a/../../up.txt", "up"},
                      {deep, "deep", false}}),
        packageBytes(colliding),
    };
}
