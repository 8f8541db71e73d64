// main: the batch converter. Every argument naming a primitives file is converted with its visual description into
// an OBJ file and an MTL library beside it. Progress and prompts go to standard output; the prompts wait for a line
// on standard input, and return at once when standard input is at its end or closed, so batch runs never block.
#include "apps/ModelConversion.hpp"
#include "varn/core/Platform.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace {

// Shows a prompt (no line end of its own) and waits for the user to enter a line, whatever it holds.
void prompt(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
}

// The command's fixed writer settings.
varn::OBJModelWriter makeWriter() {
    return varn::OBJModelWriter(/*material=*/true, /*normals=*/true, /*uv=*/true, /*textureBase=*/"",
                                /*textureCallback=*/{}, /*compress=*/false, std::array<double, 3>{1, 1, 1});
}

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(varn::platform::pathFromUtf8(path), ec);
}

}  // namespace

int main(int argc, char** argv) {
    varn::platform::ProgramStart start(argc, argv);
    using namespace varn::apps;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::string_view extension = extensionOf(argument);
        if (extension != ".primitives" && extension != ".primitives_processed") {
            continue;
        }
        std::string stem(stemOf(argument));
        std::printf("\nProcessing %s\n", stem.c_str());
        std::string obj = stem + std::string(varn::OBJModelWriter::ext);
        std::string mtl = stem + ".mtl";

        try {
            if (!exists(argument)) {
                prompt("\xE2\x96\xA0 Failed to find " + argument);
                continue;
            }
            std::string visual = visualFileOf(argument);
            if (!exists(visual)) {
                prompt("\xE2\x96\xA0 Failed to find " + visual);
                continue;
            }
            varn::OBJModelWriter writer = makeWriter();
            convertModel(argument, visual, writer, obj, mtl);
        } catch (const std::exception& e) {
            // An error in one model ends the whole run; files of earlier models stay.
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    prompt("\nDone!");
    return 0;
}
