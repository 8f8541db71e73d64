// Checks written COLLADA documents with the outside tools that Debian ships: the 1.4.1 schema through xmllint
// (its xml.xsd import is mapped to a local copy, so no network), DAEValidator for links, ids and sids, and an
// import by assimp. A test skips when a tool is not installed.
#pragma once

#include "tests/support/Process.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace varn::test {

struct ToolCheck {
    bool available = false;
    bool passed = false;
    std::string output;
};

inline const char* colladaSchema = "/usr/lib/opencollada/collada_schema_1_4_1.xsd";
inline const char* daeValidator = "/usr/lib/opencollada/DAEValidator";
inline const char* assimpTool = "/usr/bin/assimp";
inline const char* xmllintTool = "/usr/bin/xmllint";

inline ToolCheck checkTool(const char* tool, const std::vector<std::string>& argv) {
    ToolCheck check;
    check.available = linuxTool(tool) && (tool != xmllintTool || std::filesystem::exists(colladaSchema));
    if (check.available) {
        ProcessResult result = runProcess(argv);
        check.passed = result.status == 0;
        check.output = result.out + result.err;
    }
    return check;
}

// The document against the COLLADA 1.4.1 schema.
inline ToolCheck schemaCheck(const std::filesystem::path& file) {
    std::string catalog = std::string(VARN_SOURCE_DIR) + "/tests/data/collada/catalog.xml";
    return checkTool(xmllintTool, {"/usr/bin/env", "XML_CATALOG_FILES=" + catalog, xmllintTool, "--noout", "--nonet",
                                   "--schema", colladaSchema, file.string()});
}

// Links (texture files included: they must exist beside the document), unique ids and unique sids.
inline ToolCheck linkCheck(const std::filesystem::path& file) {
    return checkTool(daeValidator,
                     {daeValidator, file.string(), "--check-links", "--check-unique-ids", "--check-unique-sids"});
}

// An import of the document; assimp refuses documents without any mesh.
inline ToolCheck importCheck(const std::filesystem::path& file) {
    return checkTool(assimpTool, {assimpTool, "info", file.string()});
}

}  // namespace varn::test

// Skips the test when the tool is missing; otherwise expects the check to pass, with the tool's output on failure.
#define VARN_EXPECT_TOOL_PASSES(expression)                                         \
    do {                                                                            \
        ::varn::test::ToolCheck toolCheck_ = (expression);                          \
        if (!toolCheck_.available) {                                                \
            GTEST_SKIP() << "tool not installed: " #expression;                     \
        }                                                                           \
        EXPECT_TRUE(toolCheck_.passed) << #expression << "\n" << toolCheck_.output; \
    } while (0)
