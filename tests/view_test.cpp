// varn view end to end: the tool serves a generated installation on a free loopback port. The HTTP tests speak to
// it over a plain socket (exact paths, Host headers and methods); the browser test drives headless Chromium through
// tests/browser/view.mjs and checks what the page shows against the model's records.
#include "tests/GltfCheck.hpp"
#include "tests/support/DdsBuilder.hpp"
#include "tests/support/ModelFiles.hpp"
#include "tests/support/PackageBuilder.hpp"
#include "tests/support/PackedXml.hpp"
#include "tests/support/Process.hpp"
#include "tests/support/SpaceBuilder.hpp"
#include "tests/support/TreeBuilder.hpp"

#include "varn/core/Platform.hpp"
#include "varn/varn.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <zlib.h>

#include <fmt/format.h>
#include <chrono>
#include <fstream>
#include <map>
#include <set>

#ifdef VARN_TOOL_EXE

namespace {

namespace fs = std::filesystem;
namespace t = varn::test;
using nlohmann::json;

constexpr const char* modelPath = "content/props/crate.primitives_processed";
constexpr const char* brokenPath = "content/broken/bad.primitives_processed";
constexpr const char* spacePath = "spaces/test/space.bin";
constexpr const char* brokenSpacePath = "spaces/broken/space.bin";
constexpr const char* xmlPath = "text/settings.xml";
constexpr const char* treePath = "trees/oak.ctree";
constexpr const char* loosePath = "text/notes.xml";
constexpr const char* objectPath = "content/objects/crate.model";

// Solid colours for the two diffuse maps, so a screenshot can tell them apart.
const std::vector<std::array<std::uint8_t, 3>> textureColours{{220, 40, 30}, {30, 200, 40}};

std::string solidDds(std::array<std::uint8_t, 3> colour) {
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 16 * 16; ++i) {
        // The input is in RGBA order whatever the layout asked of buildDds. Alpha is 255, so the
        // colour is not blended with what lies behind it.
        rgba.insert(rgba.end(), {colour[0], colour[1], colour[2], 255});
    }
    return t::buildDds({.layout = t::DdsLayout::BGRA8, .width = 16, .height = 16}, rgba);
}

// The installation every test here shows: a textured model, a broken one, a space placing the installation's tree
// (one of the tree's textures is there, the space's are not), a broken space, packed and loose XML.
void writeInstallation(const fs::path& root) {
    t::ModelFiles crate = t::sampleModel("xyznuvtb", 600, 400, 2);
    t::ModelFiles bad = t::sampleModel("xyznuv", 30, 10, 1);
    bad.primitives.resize(bad.primitives.size() - 9);
    std::string brokenSpace = t::mapSpace({});
    brokenSpace.resize(brokenSpace.size() / 2);
    t::PackedNode settings = t::PackedNode::element(
        "root", {t::PackedNode::string("name", "sample"), t::PackedNode::integer("count", 3, 1),
                 t::PackedNode::element("inner", {t::PackedNode::boolean("on", true)})});
    t::Installation(root)
        .package("models.pkg", {{"content/props/crate.primitives_processed", crate.primitives},
                                {"content/props/crate.visual_processed", crate.visual},
                                {"content/broken/bad.primitives_processed", bad.primitives},
                                {"content/broken/bad.visual_processed", bad.visual}})
        .package("maps.pkg", {{"maps/sample_0.dds", solidDds(textureColours[0])},
                              {"maps/sample_1.dds", solidDds(textureColours[1])},
                              {"maps/sample_normal.dds", solidDds({128, 128, 255})},
                              {"trees/bark.dds", solidDds({120, 80, 40})},
                              {spacePath, t::mapSpace({})},
                              {brokenSpacePath, brokenSpace},
                              {xmlPath, t::packXml(settings)},
                              {treePath, t::buildTree(t::sampleTree())}})
        .loose(loosePath, "<notes><a>1</a></notes>")
        // A model object of two levels, both showing the crate.
        .loose(objectPath, t::packXml(t::modelObjectTree(
                               {"content/props/crate", false, "content/objects/Crate_Far", "30"})))
        .loose("content/objects/crate_far.model",
               t::packXml(t::modelObjectTree({"content/props/crate", true, std::nullopt, std::nullopt})));
}

// A `varn view` process and the address it printed; ended when the object goes.
class ViewProcess {
public:
    explicit ViewProcess(const std::vector<std::string>& args) : process_(command(args)) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (url_.empty() && process_.readMore(until)) {
            const std::string& text = process_.printed();
            std::size_t at = text.find("http://");
            std::size_t end = at == std::string::npos ? at : text.find('\n', at);
            if (end != std::string::npos) {
                url_ = text.substr(at, end - at);
            }
        }
        printed_ = process_.printed();
    }
    const std::string& url() const { return url_; }
    const std::string& printed() const { return printed_; }
    // "127.0.0.1:PORT" and "/TOKEN" from the address.
    std::string hostPort() const { return url_.substr(7, url_.find('/', 7) - 7); }
    std::string base() const {
        std::size_t slash = url_.find('/', 7);
        return url_.substr(slash, url_.size() - slash - 1);
    }
    int port() const { return std::stoi(hostPort().substr(hostPort().rfind(':') + 1)); }

private:
    static std::vector<std::string> command(const std::vector<std::string>& args) {
        std::vector<std::string> all{VARN_TOOL_EXE, "view"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    t::RunningProcess process_;
    std::string url_;
    std::string printed_;
};

struct HttpReply {
    // Stays 0 when the answer is too short to hold a status line, a value that none of the tests
    // expects.
    int status = 0;
    std::string head;
    std::string body;
    // Throws on a body that is not JSON, so a plain-text or empty answer fails the test right
    // here.
    json asJson() const { return json::parse(body); }
};

// One request as raw bytes over a socket, so the path, the Host header and the method are exactly the test's.
HttpReply request(int port, const std::string& method, const std::string& target, const std::string& host,
                  const std::string& headers = {}) {
    varn::platform::Socket socket = varn::platform::connectTo("127.0.0.1", port, std::chrono::milliseconds(0));
    if (!socket) {
        throw std::runtime_error("cannot connect");
    }
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + headers;
    text += method == "POST" || method == "PUT" ? "Content-Length: 2\r\n\r\n{}" : "\r\n";
    varn::platform::sendAll(socket, text.data(), text.size(), std::chrono::seconds(30));
    std::string in;
    char buffer[65536];
    std::int64_t n = 0;
    while ((n = varn::platform::receive(socket, buffer, sizeof buffer)) > 0) {
        in.append(buffer, static_cast<std::size_t>(n));
    }
    HttpReply reply;
    std::size_t split = in.find("\r\n\r\n");
    reply.head = in.substr(0, split);
    reply.body = split == std::string::npos ? std::string() : in.substr(split + 4);
    if (in.size() > 12) {
        reply.status = std::stoi(in.substr(9, 3));
    }
    return reply;
}

// Percent-encodes a path for use as a query value. Slashes stay readable; a space becomes %20.
std::string query(const std::string& path) {
    std::string out;
    // The loop variable is unsigned because isalnum is undefined for negative values, which a
    // plain char above 0x7F can have. It also keeps the hex output at two digits.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

class ViewServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new t::TempDir();
        writeInstallation(folder_->path() / "game");
        server_ = new ViewProcess({"--game", (folder_->path() / "game").string(), "--cache",
                                   (folder_->path() / "cache").string()});
        ASSERT_FALSE(server_->url().empty()) << server_->printed();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete folder_;
    }
    HttpReply get(const std::string& target, const std::string& method = "GET", const std::string& headers = {}) {
        return request(server_->port(), method, target, server_->hostPort(), headers);
    }
    HttpReply api(const std::string& what, const std::string& path) {
        return get(server_->base() + "/api/" + what + "?path=" + query(path));
    }
    static t::TempDir* folder_;
    static ViewProcess* server_;
};
t::TempDir* ViewServerTest::folder_ = nullptr;
ViewProcess* ViewServerTest::server_ = nullptr;

TEST_F(ViewServerTest, PrintsALoopbackAddressWithARandomToken) {
    EXPECT_TRUE(server_->url().starts_with("http://127.0.0.1:")) << server_->url();
    // 33 is the leading slash and a token of 32 characters.
    EXPECT_EQ(server_->base().size(), 33u);
    // The second server runs on the same files while the first is still up, so a token derived
    // from the installation or kept from an earlier start would show up as equal. Afterwards the
    // first must still answer.
    ViewProcess other({"--game", (folder_->path() / "game").string()});
    EXPECT_NE(other.base(), server_->base());
    EXPECT_EQ(get(server_->base() + "/").status, 200);
}

TEST_F(ViewServerTest, RefusesWhatItMust) {
    const std::string base = server_->base();
    const std::string host = server_->hostPort();
    const std::string port = std::to_string(server_->port());
    struct Case {
        std::string method, target, host;
        int status;
    };
    // The status tells which rule has answered: 403 for a missing or wrong token or a Host that is
    // not this server's, 400 for a path that climbs or is absolute, 404 for a file that is not
    // offered, 405 for a method other than GET. The first two rows are the counterpart: both names
    // of the loopback host are accepted with the right port.
    const Case cases[] = {
        {"GET", base + "/", host, 200},
        {"GET", base + "/", "localhost:" + port, 200},
        {"GET", "/", host, 403},                                       // no token
        {"GET", "/api/ls?path=", host, 403},                           // no token
        {"GET", "/00000000000000000000000000000000/", host, 403},      // a wrong token
        {"GET", base + "x/", host, 403},                               // the token and more
        {"GET", base + "/", "evil.example:" + port, 403},              // DNS rebinding
        {"GET", base + "/", "127.0.0.1:1", 403},                       // another port
        {"GET", base + "/", "", 403},                                  // no Host
        {"GET", base + "/../etc/passwd", host, 400},                   // .. in the path
        {"GET", base + "/%2E%2E/etc/passwd", host, 400},               // .. encoded
        {"GET", base + "/texture/../../x.png", host, 400},
        {"GET", base + "/api/xml?path=../x", host, 400},               // .. in the parameter
        {"GET", base + "/api/xml?path=text/../text/settings.xml", host, 400},
        {"GET", base + "/api/xml?path=%2Fetc%2Fpasswd", host, 400},    // an absolute path
        {"GET", base + "/api/ls?path=..", host, 400},
        {"GET", base + "/three/package.json", host, 404},              // three.js: only what the page loads
        {"POST", base + "/api/ls?path=", host, 405},
        {"PUT", base + "/api/ls?path=", host, 405},
        {"DELETE", base + "/", host, 405},
    };
    for (const Case& c : cases) {
        // Targets go out unchanged. A regular HTTP client could resolve the dots before sending,
        // and the server would then never see them.
        HttpReply r = request(server_->port(), c.method, c.target, c.host);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " Host: " << c.host << "\n" << r.body;
    }
}

// The value of a header line in a reply's head, empty when there is none.
std::string header(const HttpReply& reply, const std::string& name) {
    std::size_t at = reply.head.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
        return {};
    }
    at += name.size() + 4;
    return reply.head.substr(at, reply.head.find("\r\n", at) - at);
}

std::string gunzip(const std::string& bytes) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    std::string out(std::size_t(4) << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

// The page's scripts and three.js go out compressed with gzip to a browser that takes it, with an ETag that
// answers a second request with 304 and no body; three.js may be kept, the page's scripts are asked for again.
TEST_F(ViewServerTest, StaticFilesCompressedWithAnETag) {
    for (std::string target : {server_->base() + "/app.js", server_->base() + "/three/build/three.module.js"}) {
        SCOPED_TRACE(target);
        HttpReply plain = get(target);
        HttpReply packed = get(target, "GET", "Accept-Encoding: br, gzip\r\n");
        ASSERT_EQ(plain.status, 200);
        ASSERT_EQ(packed.status, 200);
        EXPECT_EQ(header(plain, "Content-Encoding"), "");
        EXPECT_EQ(header(packed, "Content-Encoding"), "gzip");
        EXPECT_EQ(gunzip(packed.body), plain.body);
        EXPECT_LT(packed.body.size(), plain.body.size());
        std::string etag = header(packed, "ETag");
        EXPECT_EQ(header(plain, "ETag"), etag);
        ASSERT_FALSE(etag.empty());
        HttpReply again = get(target, "GET", "If-None-Match: " + etag + "\r\n");
        EXPECT_EQ(again.status, 304);
        EXPECT_EQ(again.body, "");
        EXPECT_EQ(header(packed, "Cache-Control"),
                  target.find("/three/") != std::string::npos ? "private, max-age=86400" : "no-cache");
    }
}

TEST_F(ViewServerTest, ListsFoldersLazilyAndFindsByPath) {
    json top = api("ls", "").asJson();
    std::vector<std::string> names;
    for (const json& e : top["entries"]) {
        names.push_back(e["name"]);
        EXPECT_TRUE(e.value("folder", false)) << e;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"content", "maps", "spaces", "text", "trees"}));
    json props = api("ls", "content/props").asJson();
    ASSERT_EQ(props["entries"].size(), 2u) << props;
    EXPECT_EQ(props["entries"][0]["name"], "crate.primitives_processed");
    EXPECT_EQ(props["entries"][0]["kind"], "model");
    EXPECT_GT(props["entries"][0]["size"].get<std::uint64_t>(), 0u);
    HttpReply nothing = api("ls", "content/nothing");
    EXPECT_EQ(nothing.status, 404);
    EXPECT_EQ(nothing.asJson()["kind"], "notFound") << nothing.body;

    // A model object lists its levels (a parent spelt in another case found) with the primitives they show.
    json object = api("object", objectPath).asJson();
    ASSERT_EQ(object["levels"].size(), 2u) << object;
    EXPECT_EQ(object["levels"][1]["path"], "content/objects/Crate_Far.model");
    EXPECT_EQ(object["levels"][0]["extent"], 30.0);
    EXPECT_EQ(object["levels"][1]["primitives"], modelPath);

    json found = get(server_->base() + "/api/find?q=CRATE%20visual").asJson();
    ASSERT_EQ(found["paths"].size(), 1u) << found;
    EXPECT_EQ(found["paths"][0]["path"], "content/props/crate.visual_processed");
    EXPECT_EQ(found["paths"][0]["kind"], "xml");

    // The kind of a path the page has not listed, and none for a file that is not there.
    EXPECT_EQ(api("kind", "content/props/crate.visual_processed").asJson()["kind"], "xml");
    EXPECT_EQ(api("kind", modelPath).asJson()["kind"], "model");
    EXPECT_EQ(api("kind", "content/props/none.dds").status, 404);
}

TEST_F(ViewServerTest, ServesTheModelAsGlbWithItsRecordsAndDownloads) {
    t::ModelFiles crate = t::sampleModel("xyznuvtb", 600, 400, 2);
    varn::Primitive model = varn::readModel(varn::Source{varn::asBytes(crate.primitives), "crate.primitives_processed"},
                                            varn::Source{varn::asBytes(crate.visual), "crate.visual_processed"});
    json summary = api("model", modelPath).asJson();
    EXPECT_EQ(summary["vertices"], 600);
    EXPECT_EQ(summary["triangles"], 400);
    EXPECT_EQ(summary["groupCount"], 2);
    EXPECT_EQ(summary["vertexFormats"], json::array({"xyznuvtb"}));
    ASSERT_EQ(summary["groups"].size(), 2u);
    const varn::PrimitiveGroup& first = model.renderSets[0].groups[0];
    EXPECT_EQ(summary["groups"][0]["vertices"], first.vertices.size());
    EXPECT_EQ(summary["groups"][0]["triangles"], first.indices.size() / 3);
    EXPECT_EQ(summary["groups"][0]["material"]["identifier"], "material_0");
    EXPECT_EQ(summary["groups"][0]["material"]["textures"][0]["path"], "maps/sample_0.dds");

    HttpReply glb = api("model.glb", modelPath);
    ASSERT_EQ(glb.status, 200) << glb.body;
    EXPECT_NE(glb.head.find("model/gltf-binary"), std::string::npos);
    t::TempDir out;
    t::writeFile(out / "crate.glb", glb.body);
    t::Gltf gltf = t::readGlb(out / "crate.glb");
    // In glTF's axes, as every GLB varn writes: the records (x, y, z) as (-x, z, y).
    std::vector<double> positions = gltf.attribute(0, "POSITION");
    const std::array<double, 3>& record = *first.vertices[0].position;
    EXPECT_EQ(positions[0], static_cast<float>(-record[0]));
    EXPECT_EQ(positions[1], static_cast<float>(record[2]));
    EXPECT_EQ(positions[2], static_cast<float>(record[1]));
    // The page's textures come from this server, as PNG.
    std::vector<std::string> uris;
    for (const json& image : gltf.doc["images"]) {
        uris.push_back(image["uri"]);
    }
    EXPECT_NE(std::find(uris.begin(), uris.end(), server_->base() + "/texture/maps/sample_0.dds.png"), uris.end())
        << gltf.doc["images"];
    HttpReply png = get(server_->base() + "/texture/maps/sample_0.dds.png");
    ASSERT_EQ(png.status, 200) << png.body;
    EXPECT_EQ(png.body.substr(1, 3), "PNG");
    EXPECT_EQ(png.body, varn::encodePng(varn::readDds(varn::asBytes(solidDds(textureColours[0])), "x"),
                                        {.compression = varn::PngCompression::none}));
    json texture = api("texture", "maps/sample_0.dds").asJson();
    EXPECT_EQ(texture["format"], "BGRA8");
    EXPECT_EQ(texture["width"], 16);

    HttpReply obj = get(server_->base() + "/api/download?format=obj&path=" + query(modelPath));
    ASSERT_EQ(obj.status, 200);
    EXPECT_NE(obj.head.find("attachment; filename=\"crate.obj\""), std::string::npos) << obj.head;
    varn::ObjOptions options;
    options.materialLibrary = "crate.mtl";
    options.writer.up = varn::axes::Up::y;  // downloads are y up, as OBJ readers take them
    EXPECT_EQ(obj.body, varn::objTexts(model, options).obj);
    HttpReply dae = get(server_->base() + "/api/download?format=dae&path=" + query(modelPath));
    EXPECT_EQ(dae.body, varn::colladaText(model));
    EXPECT_EQ(get(server_->base() + "/api/download?format=exe&path=" + query(modelPath)).status, 400);
}

TEST_F(ViewServerTest, ServesXmlSpacesTreesAndErrorsWithFileAndOffset) {
    HttpReply xml = api("xml", xmlPath);
    ASSERT_EQ(xml.status, 200);
    EXPECT_NE(xml.body.find("<name>sample</name>"), std::string::npos) << xml.body;
    // XML is text for the page to render: a document with script opened at its address runs nothing, and every
    // answer (errors too) carries the policy.
    EXPECT_NE(xml.head.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << xml.head;
    for (const HttpReply& r : {xml, api("xml", "text/none.xml"), get(server_->base() + "/api/info")}) {
        EXPECT_NE(r.head.find("Content-Security-Policy: default-src 'self';"), std::string::npos) << r.head;
    }
    // The page's import map runs by the nonce of its answer, and only the page's answer allows it.
    HttpReply page = get(server_->base() + "/");
    std::size_t at = page.body.find("<script type=\"importmap\" nonce=\"");
    ASSERT_NE(at, std::string::npos) << page.body;
    std::string nonce = page.body.substr(at + 32, 32);
    EXPECT_NE(page.head.find("script-src 'self' 'nonce-" + nonce + "'"), std::string::npos) << page.head;
    EXPECT_EQ(page.head.find("Content-Security-Policy", page.head.find("Content-Security-Policy") + 1),
              std::string::npos) << page.head;
    HttpReply broken = api("model", brokenPath);
    EXPECT_EQ(broken.status, 422);
    json error = broken.asJson();
    EXPECT_EQ(error["file"], brokenPath) << error;
    EXPECT_TRUE(error.contains("offset")) << error;
    EXPECT_FALSE(error["error"].get<std::string>().empty());
    json brokenSpace = api("space-info", brokenSpacePath).asJson();
    EXPECT_EQ(brokenSpace["file"], brokenSpacePath) << brokenSpace;
    EXPECT_EQ(api("space", brokenSpacePath).status, 422);
    EXPECT_EQ(api("model", "content/props/none.primitives_processed").status, 404);
    EXPECT_EQ(get(server_->base() + "/texture/maps/none.dds.png").status, 404);
}

// The image URIs of a GLB answer.
std::set<std::string> imageUris(const std::string& glb) {
    t::TempDir out;
    t::writeFile(out / "scene.glb", glb);
    std::set<std::string> uris;
    for (const json& image : t::readGlb(out / "scene.glb").doc.value("images", json::array())) {
        uris.insert(image["uri"].get<std::string>());
    }
    return uris;
}

TEST_F(ViewServerTest, ServesSpacesAndTreesAsGlbScenes) {
    const std::string missing = server_->base() + "/missing-texture.png";
    HttpReply space = api("space", spacePath);
    ASSERT_EQ(space.status, 200) << space.body;
    EXPECT_NE(space.head.find("model/gltf-binary"), std::string::npos);
    t::TempDir out;
    t::writeFile(out / "space.glb", space.body);
    t::Gltf scene = t::readGlb(out / "space.glb");
    // Indexed by name, so the checks do not depend on the order in which the root nodes are
    // written.
    std::map<std::string, json> roots;
    for (const json& index : scene.doc["scenes"][0]["nodes"]) {
        const json& node = scene.doc["nodes"][index.get<std::size_t>()];
        roots[node["name"]] = node;
    }
    // This comes before the look-ups by name: operator[] on a map adds a null entry for a name
    // that is missing.
    ASSERT_EQ(roots.size(), 4u) << scene.doc["scenes"];
    // Both placements of the tree carry the mesh of the installation's trees/oak.ctree.
    ASSERT_EQ(roots["trees"]["children"].size(), 2u);
    // The children are indices into the file's node list and not nodes themselves.
    for (const json& index : roots["trees"]["children"]) {
        EXPECT_TRUE(scene.doc["nodes"][index.get<std::size_t>()].contains("mesh")) << scene.doc["nodes"];
    }
    // The tree's bark is in the installation; the other textures are not, and are the placeholder, which the
    // server serves.
    EXPECT_EQ(imageUris(space.body),
              (std::set<std::string>{server_->base() + "/texture/trees/bark.dds.png", missing}));
    // The body is checked too, since a page that gets an error text in place of an image would
    // show nothing.
    HttpReply placeholder = get(missing);
    ASSERT_EQ(placeholder.status, 200);
    EXPECT_EQ(placeholder.body.substr(1, 3), "PNG");

    json info = api("space-info", spacePath).asJson();
    // Nodes and meshes are counted separately: three placements of models share one mesh. The
    // browser test expects the same numbers of models, trees, water and decals, so the two have to
    // be changed together.
    EXPECT_EQ(info["modelNodes"], 3) << info;
    EXPECT_EQ(info["meshes"], 1);
    EXPECT_EQ(info["treeNodes"], 2);
    EXPECT_EQ(info["treesWithoutMesh"], 0);
    EXPECT_EQ(info["water"], 1);
    EXPECT_EQ(info["decals"], 2);
    EXPECT_EQ(info["missingTextures"], json::array({"decals/d.dds", "decals/n.dds", "maps/ground.dds",
                                                    "trees/card.dds", "trees/leaf.dds", "trees/twig.dds"}));

    HttpReply tree = api("tree", treePath);
    ASSERT_EQ(tree.status, 200) << tree.body;
    EXPECT_EQ(imageUris(tree.body),
              (std::set<std::string>{server_->base() + "/texture/trees/bark.dds.png", missing}));
    json parts = api("tree-info", treePath).asJson();
    EXPECT_EQ(parts["parts"].size(), 4u) << parts;
    EXPECT_EQ(parts["parts"][0]["vertices"], 3);
    EXPECT_EQ(parts["parts"][0]["textures"], json::array({"trees/bark.dds", "trees/bark_n.dds"}));
    // The first part also names trees/bark_n.dds, which the installation lacks too, but that name
    // is not expected in this list.
    EXPECT_EQ(parts["missingTextures"], json::array({"trees/card.dds", "trees/leaf.dds", "trees/twig.dds"}));
}

TEST_F(ViewServerTest, CachedResultsFollowTheFileTime) {
    // This first request matters: it puts the old content into the server's cache, which the
    // second one must not return.
    EXPECT_NE(api("xml", loosePath).body.find("<a>1</a>"), std::string::npos);
    fs::path file = folder_->path() / "game" / "res" / loosePath;
    t::writeFile(file, "<notes><a>2</a></notes>");
    // The new text is as long as the old one, so the size gives nothing away, and two writes in
    // quick succession can carry the same time on a coarse clock. Moving the time five seconds on
    // makes the change certain to be visible.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_NE(api("xml", loosePath).body.find("<a>2</a>"), std::string::npos);
}

// Slow and idle clients hold no worker: with 200 silent connections and 32 that have sent half a head open, a
// request is answered at once (well before any of them times out); a client's connections past its bound close its
// oldest waiting ones.
TEST_F(ViewServerTest, SlowAndIdleClientsLeaveTheWorkersFree) {
    auto connect = [&] {
        varn::platform::Socket socket =
            varn::platform::connectTo("127.0.0.1", server_->port(), std::chrono::seconds(5));
        EXPECT_TRUE(socket);
        return socket;
    };
    auto send = [](const varn::platform::Socket& socket, const std::string& text) {
        varn::platform::sendAll(socket, text.data(), text.size(), std::chrono::seconds(5));
    };
    std::vector<varn::platform::Socket> open;
    for (int k = 0; k < 232; ++k) {
        open.push_back(connect());
        if (k >= 200) {
            send(open.back(), "GET " + server_->base() + "/api/info HTTP/1.1\r\nHost: ");
        }
    }
    varn::platform::Socket asking = connect();
    send(asking, "GET " + server_->base() + "/api/info HTTP/1.1\r\nHost: " + server_->hostPort() +
                     "\r\nConnection: close\r\n\r\n");
    char buffer[512];
    std::int64_t n = varn::platform::receive(asking, buffer, sizeof buffer);
    ASSERT_GT(n, 12);
    EXPECT_EQ(std::string(buffer, 12), "HTTP/1.1 200");
    // The first connections were closed to make room: they read the end of the stream, not a time-out.
    EXPECT_EQ(varn::platform::receive(open.front(), buffer, sizeof buffer), 0);
}

// A conversion that cannot fit the memory budget is refused before it decodes, as JSON; what fits is served.
TEST_F(ViewServerTest, RefusesWhatTheMemoryLimitCannotHold) {
    ViewProcess small({"--game", (folder_->path() / "game").string(), "--cache", (folder_->path() / "cache").string(),
                       "--memory-limit", "64K"});
    ASSERT_FALSE(small.url().empty()) << small.printed();
    HttpReply refused = request(small.port(), "GET", small.base() + "/api/model.glb?path=" + query(modelPath),
                                small.hostPort());
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_EQ(refused.asJson()["kind"], "limit") << refused.body;
    EXPECT_NE(refused.body.find("more than the memory budget"), std::string::npos) << refused.body;
    EXPECT_EQ(request(small.port(), "GET", small.base() + "/api/xml?path=" + query(xmlPath), small.hostPort()).status,
              200);
}

#ifndef _WIN32
// A FIFO in place of a named model's visual is an error of that request; the server goes on answering.
TEST(ViewFilesTest, AFifoBesideANamedModelIsRefusedNotWaitedFor) {
    t::TempDir folder;
    t::writeFile(folder / "m.primitives", t::sampleModel("xyznuv", 30, 10, 1).primitives);
    ASSERT_EQ(::mkfifo((folder / "m.visual").c_str(), 0600), 0);
    ViewProcess view({(folder / "m.primitives").string()});
    ASSERT_FALSE(view.url().empty()) << view.printed();
    HttpReply r = request(view.port(), "GET", view.base() + "/api/model?path=m.primitives", view.hostPort());
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_NE(r.body.find("not a regular file"), std::string::npos) << r.body;
    EXPECT_EQ(request(view.port(), "GET", view.base() + "/api/ls?path=", view.hostPort()).status, 200);
}
#endif

TEST(ViewFilesTest, ShowsTheFilesNamedWithoutAnInstallation) {
    t::TempDir folder;
    t::ModelFiles crate = t::sampleModel("xyznuv", 30, 10, 1);
    t::writeFile(folder / "crate.primitives_processed", crate.primitives);
    t::writeFile(folder / "Crate.visual_processed", crate.visual);  // written on a case-blind system
    t::writeFile(folder / "secret.xml", "<secret/>");
    fs::create_directories(folder / "Maps");
    t::writeFile(folder / "Maps/Sample_0.dds", solidDds(textureColours[0]));
    ViewProcess view({(folder / "crate.primitives_processed").string()});
    ASSERT_FALSE(view.url().empty()) << view.printed();
    auto get = [&](const std::string& what) {
        return request(view.port(), "GET", view.base() + "/api/" + what, view.hostPort());
    };
    json listing = get("ls?path=").asJson();
    ASSERT_EQ(listing["entries"].size(), 1u) << listing;
    EXPECT_EQ(listing["entries"][0]["name"], "crate.primitives_processed");
    EXPECT_EQ(get("model?path=crate.primitives_processed").asJson()["vertices"], 30);
    // Only what was named (and the visual beside the model) is read.
    EXPECT_EQ(get("xml?path=secret.xml").status, 404);
    EXPECT_EQ(get("xml?path=crate.visual_processed").status, 200);
    // The textures below the model's folder are found as convert finds them; the missing one is not.
    json model = get("model?path=crate.primitives_processed").asJson();
    std::map<std::string, bool> found;
    for (const json& texture : model["groups"][0]["material"]["textures"]) {
        found[texture["path"]] = texture["found"];
    }
    EXPECT_EQ(found, (std::map<std::string, bool>{{"maps/sample_0.dds", true}, {"maps/sample_normal.dds", false}}))
        << model;
    HttpReply png = request(view.port(), "GET", view.base() + "/texture/maps/sample_0.dds.png", view.hostPort());
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.body.substr(0, 4), "\x89PNG");
    EXPECT_EQ(request(view.port(), "GET", view.base() + "/texture/secret.xml.png", view.hostPort()).status, 404);
}

// A named .model shows its levels of detail; each level's files are found below the top of its resources.
TEST(ViewFilesTest, AModelObjectShowsItsLevels) {
    t::TempDir folder;
    t::writeModelChain(folder / "res", 3);
    ViewProcess view({(folder / "res/vehicles/tank/lod0/Hull.model").string()});
    ASSERT_FALSE(view.url().empty()) << view.printed();
    auto get = [&](const std::string& what) {
        return request(view.port(), "GET", view.base() + "/api/" + what, view.hostPort());
    };
    EXPECT_EQ(get("ls?path=").asJson()["entries"][0]["kind"], "object");
    json object = get("object?path=Hull.model").asJson();
    ASSERT_EQ(object["levels"].size(), 3u) << object;
    for (std::size_t i = 0; i < 3; ++i) {
        const json& level = object["levels"][i];
        std::string stem = fmt::format("vehicles/tank/lod{}/Hull", i);
        EXPECT_EQ(level["visual"], stem);
        EXPECT_EQ(level["primitives"], stem + ".primitives_processed");
        EXPECT_EQ(get("model?path=" + stem + ".primitives_processed").asJson()["vertices"], 12 + 4 * i);
    }
    EXPECT_EQ(object["levels"][1]["extent"], 40.0);
    EXPECT_EQ(get("xml?path=vehicles/tank/lod1/Hull.model").status, 200);
    EXPECT_EQ(get("model?path=vehicles/tank/lod0/../lod1/Hull.primitives_processed").status, 400);
}

// The page in a real browser. Skips when Chromium, node or puppeteer-core is missing.
TEST(ViewBrowserTest, FindsShowsAndReadsAModel) {
    const fs::path tools = fs::path(VARN_SOURCE_DIR) / ".tools";
    const char* chromium = "/usr/bin/chromium";
    if (!t::linuxTool(chromium) || !t::linuxTool("/usr/bin/node") ||
        !fs::exists(tools / "node_modules" / "puppeteer-core" / "package.json")) {
        GTEST_SKIP() << "browser test skipped: needs /usr/bin/chromium, /usr/bin/node and puppeteer-core in .tools "
                        "(scripts/install-deps), on Linux";
    }
    t::TempDir folder;
    writeInstallation(folder / "game");
    fs::path out = fs::path(VARN_BINARY_DIR) / "view-screenshots";
    fs::create_directories(out);
    t::ModelFiles crate = t::sampleModel("xyznuvtb", 600, 400, 2);
    json config{{"varn", VARN_TOOL_EXE},
                {"viewArgs", {"--game", (folder / "game").string(), "--cache", (folder / "cache").string()}},
                {"tools", tools.string()},
                {"chromium", chromium},
                {"out", out.string()},
                {"filter", "crate"},
                {"model",
                 {{"path", modelPath},
                  {"meshes", 2},
                  {"vertices", 600},
                  {"triangles", 400},
                  {"textures", 3},
                  {"texturesLoaded", 3},
                  {"vertexFormat", "xyznuvtb"}}},
                {"textureColours", textureColours},
                {"texture", {{"format", "BGRA8"}, {"width", 16}, {"height", 16}}},
                {"space", spacePath},
                {"mapMeshes", {{"models", 3}, {"trees", 2}, {"water", 1}, {"decals", 2}}},
                {"treeParts", 4},
                {"xml", {{"path", xmlPath}, {"elements", 5}}},
                {"tree", treePath},
                {"object", objectPath},
                {"broken", brokenPath}};
    t::writeFile(folder / "config.json", config.dump());
    t::ProcessResult r = t::runProcess(
        {"/usr/bin/node", std::string(VARN_SOURCE_DIR) + "/tests/browser/view.mjs", (folder / "config.json").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::cout << r.out;
}

}  // namespace

#endif
