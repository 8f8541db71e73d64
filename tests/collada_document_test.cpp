/*
 * Tests the COLLADA document model on its own, without a mesh: two helpers that turn any text into
 * an XML name or a URI, and Document, which is filled with plain records and then turned into text
 * or a file. Making the text also checks the records and throws an Error for what the schema
 * forbids. Written files are read back with pugixml and given to a schema check and, in one test,
 * a link check.
 */
#include "tests/ColladaCheck.hpp"
#include "varn/collada/Document.hpp"
#include "varn/core/Error.hpp"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <pugixml.hpp>

namespace varn::collada {
namespace {

TEST(ColladaNames, NcnameMakesAnyTextAValidName) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A further '_' goes in front of a leading digit or '-', which a name may hold later but not
    // first. Empty text gives "_", since a name needs at least one character.
    for (const Case& c : std::vector<Case>{
             {"crate_metal", "crate_metal"},
             {"tank/hull 01", "tank_hull_01"},
             {"01_hull", "_01_hull"},
             {"-x", "_-x"},
             {"", "_"},
             {"a.b-c", "a.b-c"},
             {"m\xC3\xA9tal", "m_tal"},  // one '_' for a two-byte character
             {"\xFF\x80x", "__x"},       // bytes that are not UTF-8, one '_' each
             {"\xE2\x82", "__"},         // a cut-off sequence
         }) {
        EXPECT_EQ(ncname(c.in), c.out) << c.in;
        EXPECT_TRUE(isNcname(ncname(c.in))) << c.in;
    }
    EXPECT_FALSE(isNcname("1a"));
    EXPECT_FALSE(isNcname("a b"));
}

TEST(ColladaNames, UriTextEscapesWhatAUriCannotHold) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A '%' that already starts an escape stays, as in "a%20b", while the one in "100%.dds" has no
    // two hex digits after it and becomes %25. Valid UTF-8 is kept, a stray byte is escaped. A
    // backslash is escaped too, not turned into '/'.
    for (const Case& c : std::vector<Case>{
             {"maps/crate.dds", "maps/crate.dds"},
             {"maps/my crate.dds", "maps/my%20crate.dds"},
             {"maps\\crate.dds", "maps%5Ccrate.dds"},
             {"100%.dds", "100%25.dds"},
             {"crate#2.dds", "crate%232.dds"},
             {"a%20b", "a%20b"},
             {"caf\xC3\xA9.dds", "caf\xC3\xA9.dds"},
             {"bad\xFF.dds", "bad%FF.dds"},
             {"tab\t<x>", "tab%09%3Cx%3E"},
         }) {
        EXPECT_EQ(uriText(c.in), c.out) << c.in;
    }
}

Document emptyScene() {
    Document doc;
    // The node is needed even in an empty scene: a scene without nodes is refused, as the last
    // test shows.
    doc.scenes.push_back({"myscene", {Node{"node0", {}}}});
    doc.scene = "myscene";
    return doc;
}

TEST(ColladaDocument, EmptySceneHasNoEmptyLibrariesAndValidates) {
    varn::test::TempDir dir;
    Document doc = emptyScene();
    doc.write(dir / "empty.dae");

    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_file((dir / "empty.dae").c_str()));
    std::vector<std::string> children;
    for (pugi::xml_node child : xml.child("COLLADA").children()) {
        children.emplace_back(child.name());
    }
    EXPECT_EQ(children, (std::vector<std::string>{"asset", "library_visual_scenes", "scene"}));
    EXPECT_EQ(doc.text(), emptyScene().text());  // no clock in the output
    VARN_EXPECT_TOOL_PASSES(varn::test::schemaCheck(dir / "empty.dae"));
    VARN_EXPECT_TOOL_PASSES(varn::test::linkCheck(dir / "empty.dae"));
}

TEST(ColladaDocument, SpecialRealsAreWrittenInSchemaForm) {
    varn::test::TempDir dir;
    Document doc = emptyScene();
    double inf = std::numeric_limits<double>::infinity();
    Geometry geometry{"g", "g", {{"g_verts", {std::nan(""), inf, -inf, -0.0, 1.5, 2}, {"X", "Y", "Z"}}}, {}};
    doc.geometries.push_back(geometry);
    doc.scenes[0].nodes[0].children.push_back({"g", {}});
    doc.write(dir / "reals.dae");

    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_file((dir / "reals.dae").c_str()));
    pugi::xml_node array = xml.select_node("//float_array").node();
    // The schema spells these values NaN, INF and -INF, unlike the nan and inf of C formatting.
    // The accessor count below is 2 because six numbers are shared among the three names X, Y and
    // Z.
    EXPECT_STREQ(array.child_value(), "NaN INF -INF -0.000000 1.500000 2.000000");
    EXPECT_STREQ(array.attribute("count").value(), "6");
    EXPECT_STREQ(xml.select_node("//accessor").node().attribute("count").value(), "2");
    VARN_EXPECT_TOOL_PASSES(varn::test::schemaCheck(dir / "reals.dae"));
}

TEST(ColladaDocument, RefusesWhatWouldBreakTheSchema) {
    Document duplicate = emptyScene();
    // Ids share one space across record kinds: this image takes the id of the scene.
    duplicate.images.push_back({"myscene", "a.dds"});
    EXPECT_THROW(duplicate.text(), Error);

    Document badName = emptyScene();
    badName.materials.push_back({"m", "my material", "m_effect"});
    EXPECT_THROW(badName.text(), Error);

    Document noNode;
    noNode.scenes.push_back({"myscene", {}});
    EXPECT_THROW(noNode.text(), Error);
}

}  // namespace
}  // namespace varn::collada
