#include "ViewServer.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Error.hpp"
#include "varn/core/File.hpp"
#include "varn/core/JsonWriter.hpp"
#include "varn/core/Platform.hpp"
#include "varn/varn.hpp"

#include "HttpServer.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace varn::view {

std::string randomToken() {
    std::array<unsigned char, 16> bytes{};
    if (!platform::randomBytes(bytes.data(), bytes.size())) {
        throw Error(ErrorKind::io, fmt::format("no random bytes for the token: {}", std::strerror(errno)));
    }
    std::string out;
    for (unsigned char b : bytes) {
        out += fmt::format("{:02x}", b);
    }
    return out;
}

namespace {

bool isFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Where the page or three.js is when not beside the sources: beside the program in the unpacked Windows zip, below
// share/varn once installed.
fs::path installedFolder(const char* name) {
    fs::path programFolder = varn::platform::executablePath().parent_path();
    fs::path named = platform::pathFromUtf8(name);
    return isFolder(programFolder / named) ? programFolder / named
                                           : programFolder.parent_path() / "share" / "varn" / named;
}

// The ending is compared with letter case. Replies carry "nosniff", so a browser goes by the type
// given here and refuses a script sent under the fallback type.
const char* mediaType(std::string_view name) {
    struct Type {
        std::string_view ext;
        const char* type;
    };
    static constexpr Type types[] = {{".html", "text/html; charset=utf-8"},
                                     {".js", "text/javascript; charset=utf-8"},
                                     {".css", "text/css; charset=utf-8"},
                                     {".png", "image/png"},
                                     {".json", "application/json"},
                                     {".svg", "image/svg+xml"}};
    for (const Type& t : types) {
        if (name.ends_with(t.ext)) {
            return t.type;
        }
    }
    return "application/octet-stream";
}

void jsonError(http::Response& res, int status, const std::string& message, const std::string& file = {},
               std::optional<std::uint64_t> offset = std::nullopt, const char* kind = nullptr) {
    JsonWriter json;
    json.beginObject().key("error").value(message);
    if (!file.empty()) {
        json.key("file").value(file);
    }
    if (offset) {
        json.key("offset").value(*offset);
    }
    if (kind != nullptr) {
        json.key("kind").value(kind);
    }
    res.status = status;
    res.set_content(json.endObject().take(), "application/json");
}

void send(http::Response& res, const Reply& reply) {
    res.status = 200;
    // The body stays shared with the cache, sent without a copy.
    res.set_content(reply.body, reply.type);
}

// What the page may load: its own files, the images its loader makes from GLB buffers (blob:) and its icon (data:).
// Nothing runs but the server's own scripts (and, in the page, its import map, by the nonce of that answer).
constexpr std::string_view contentPolicy =
    "default-src 'self'; img-src 'self' data: blob:; connect-src 'self' blob:; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// The page with a fresh nonce on its inline import map, which its policy then allows alone.
void sendPage(http::Response& res, const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        jsonError(res, 404, "no such file");
        return;
    }
    std::string page(asText(readFile(path)));
    std::string nonce = randomToken();
    std::string tag = "<script type=\"importmap\">";
    if (std::size_t at = page.find(tag); at != std::string::npos) {
        page.replace(at, tag.size(), fmt::format("<script type=\"importmap\" nonce=\"{}\">", nonce));
    }
    res.erase_header("Content-Security-Policy");
    res.set_header("Content-Security-Policy",
                   fmt::format("{}; script-src 'self' 'nonce-{}'", contentPolicy, nonce));
    res.status = 200;
    res.set_content(page, "text/html; charset=utf-8");
}

// Media types worth compressing: the page's texts and three.js; images are compressed already.
bool isText(std::string_view type) {
    return type.starts_with("text/") || type.starts_with("application/json") || type == "image/svg+xml";
}

std::string gzip(std::string_view text) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw Error(ErrorKind::io, "gzip compression failed");
    }
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) {
        throw Error(ErrorKind::io, "gzip compression failed");
    }
    return out;
}

}  // namespace

// The page's files and three.js, each read once and, when it is text, compressed with gzip once, at its first
// request or while the browser opens the page, and kept while the file keeps its size and time. An ETag lets the
// browser ask again without the body.
class StaticFiles {
public:
    struct File {
        std::uintmax_t size = 0;
        std::int64_t time = 0;  // in nanoseconds, as the system keeps it (mingw's library rounds to whole seconds)
        std::string type;
        std::string etag;
        std::shared_ptr<const std::string> plain;
        std::shared_ptr<const std::string> gzip;  // null for what is not text
    };

    // Null when path is not a regular file (or a link to one).
    std::shared_ptr<const File> get(const fs::path& path) {
        platform::Status status = platform::status(path);  // follows a link, as the read below does
        if (status.kind != platform::Kind::regular) {
            return nullptr;
        }
        std::uint64_t size = status.size;
        std::int64_t time = status.mtime;
        {
            std::lock_guard lock(mutex_);
            auto found = files_.find(platform::utf8(path));
            if (found != files_.end() && found->second->size == size && found->second->time == time) {
                return found->second;
            }
        }
        // Made outside the lock: two first requests at once may both make it, and either result serves.
        auto file = std::make_shared<File>();
        file->size = size;
        file->time = time;
        file->type = mediaType(platform::utf8(path.filename()));
        auto plain = std::make_shared<const std::string>(asText(readFile(path)));
        file->etag = fmt::format("\"{:016x}-{:x}\"", std::hash<std::string_view>{}(*plain), plain->size());
        if (isText(file->type)) {
            file->gzip = std::make_shared<const std::string>(gzip(*plain));
        }
        file->plain = std::move(plain);
        std::lock_guard lock(mutex_);
        files_[platform::utf8(path)] = file;
        return file;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const File>> files_;
};

namespace {

// cacheControl: what the browser may keep.
void sendFile(StaticFiles& files, const http::Request& req, http::Response& res, const fs::path& path,
              const char* cacheControl) {
    std::shared_ptr<const StaticFiles::File> file = files.get(path);
    if (!file) {
        jsonError(res, 404, "no such file");
        return;
    }
    res.erase_header("Cache-Control");
    res.set_header("Cache-Control", cacheControl);
    res.set_header("ETag", file->etag);
    res.set_header("Vary", "Accept-Encoding");
    if (req.get_header_value("If-None-Match") == file->etag) {
        res.status = 304;
        return;
    }
    res.status = 200;
    if (file->gzip && req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(file->gzip, file->type);
    } else {
        res.set_content(file->plain, file->type);
    }
}

// The page's scripts are asked for again each time (the answer is a 304 while they stay the same); three.js does
// not change while the server runs, and its addresses hold the server's token.
constexpr const char* PAGE_CACHE = "no-cache";
constexpr const char* THREE_CACHE = "private, max-age=86400";

}  // namespace

fs::path defaultWebFolder() {
#ifdef VARN_WEB_SOURCE
    if (isFolder(VARN_WEB_SOURCE)) {
        return VARN_WEB_SOURCE;
    }
#endif
    return installedFolder("web");
}

fs::path defaultThreeFolder() {
#ifdef VARN_THREE_SOURCE
    if (isFolder(VARN_THREE_SOURCE)) {
        return VARN_THREE_SOURCE;
    }
#endif
    return installedFolder("three");
}

struct ViewServer::Routes {
    ViewServer& s;

    // Accepts the listening address with its port, in any letter case. A browser puts the name
    // from the address bar in Host, so a page reached under some foreign name that resolves to
    // this machine is refused. An IPv6 address is bracketed as browsers write it: "::1" on port
    // 8080 is compared as "[::1]:8080". The three loopback spellings stand for one another, but
    // only when the server itself listens on one of them.
    bool hostAllowed(const std::string& host) const {
        std::string h = asciiLower(host);
        std::string port = fmt::format(":{}", s.port_);
        std::string address = asciiLower(s.options_.address);
        if (address.find(':') != std::string::npos) {
            address = "[" + address + "]";
        }
        if (h == address + port) {
            return true;
        }
        bool loopback = address == "127.0.0.1" || address == "[::1]" || address == "localhost";
        return loopback && (h == "localhost" + port || h == "127.0.0.1" + port || h == "[::1]" + port);
    }

    void handle(const http::Request& req, http::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy", std::string(contentPolicy));
        if (req.method != "GET" && req.method != "HEAD") {
            res.set_header("Allow", "GET, HEAD");
            jsonError(res, 405, "the viewer only reads: GET and HEAD");
            return;
        }
        if (!hostAllowed(req.get_header_value("Host"))) {
            jsonError(res, 403, "the Host header does not name the address the viewer listens on");
            return;
        }
        std::string_view path = req.path;
        std::string prefix = "/" + s.token_;
        if (!path.starts_with(prefix) || (path.size() > prefix.size() && path[prefix.size()] != '/')) {
            jsonError(res, 403, "open the address varn view printed: it holds the token");
            return;
        }
        if (path.size() == prefix.size()) {
            res.set_redirect(prefix + "/");
            return;
        }
        std::optional<std::string> rest = requestPath(path.substr(prefix.size() + 1));
        if (!rest) {
            jsonError(res, 400, "the path has an empty, '.' or '..' step or a control character");
            return;
        }
        try {
            route(*rest, req, res);
        } catch (const ViewContent::Busy& busy) {
            if (busy.retry) {
                res.set_header("Retry-After", "5");
            }
            jsonError(res, 503, busy.message, {}, std::nullopt, "limit");
        } catch (const Error& e) {
            // A path that names nothing, asked for or needed by what was asked for, is missing; the rest is
            // what the file holds.
            jsonError(res, e.kind() == ErrorKind::notFound ? 404 : 422, e.message(), e.file(), e.offset(),
                      toString(e.kind()));
        } catch (const std::exception& e) {
            jsonError(res, 500, e.what());
        }
    }

    // The path parameter of an API request, checked.
    std::optional<std::string> param(const http::Request& req, http::Response& res, const char* name = "path") {
        std::optional<std::string> value = requestPath(req.get_param_value(name));
        if (!value) {
            jsonError(res, 400, fmt::format("the {} has an empty, '.' or '..' step or a control character", name));
        }
        return value;
    }

    void route(const std::string& rest, const http::Request& req, http::Response& res) {
        ViewContent& content = *s.content_;
        if (rest.empty() || rest == "index.html") {
            sendPage(res, s.options_.webFolder / "index.html");
        } else if (rest.starts_with("three/")) {
            std::string_view inside = std::string_view(rest).substr(6);
            if (!inside.starts_with("build/") && !inside.starts_with("examples/jsm/")) {
                jsonError(res, 404, "not a part of three.js the page loads");
                return;
            }
            sendFile(*s.staticFiles_, req, res, s.options_.threeFolder / platform::pathFromUtf8(inside), THREE_CACHE);
        } else if (rest.starts_with("texture/")) {
            std::string_view file = std::string_view(rest).substr(8);
            if (!file.ends_with(ViewContent::textureSuffix)) {
                jsonError(res, 404, "a texture's address ends in .png");
                return;
            }
            send(res, content.texture(file.substr(0, file.size() - ViewContent::textureSuffix.size()), "png"));
        } else if (rest == ViewContent::missingTextureName) {
            send(res, ViewContent::missingTexture());
        } else if (rest.starts_with("api/")) {
            api(rest.substr(4), req, res);
        } else if (rest.find('/') == std::string::npos) {
            sendFile(*s.staticFiles_, req, res, s.options_.webFolder / platform::pathFromUtf8(rest), PAGE_CACHE);
        } else {
            jsonError(res, 404, "no such page");
        }
    }

    void api(const std::string& what, const http::Request& req, http::Response& res) {
        ViewContent& content = *s.content_;
        if (what == "info") {
            JsonWriter json;
            json.beginObject().key("title").value(s.files_.title()).key("version").value(varn::version);
            bool three = fs::exists(s.options_.threeFolder / "build" / "three.module.js");
            json.key("problems").beginArray();
            for (const std::string& problem : s.files_.problems()) {
                json.value(problem);
            }
            json.endArray();
            json.key("three").value(three).key("threeFolder").value(platform::utf8(s.options_.threeFolder));
            res.set_content(json.endObject().take(), "application/json");
            return;
        }
        if (what == "find") {
            std::size_t limit = 500;
            std::string text = req.get_param_value("limit");
            if (!text.empty()) {
                limit = std::clamp<std::size_t>(std::strtoul(text.c_str(), nullptr, 10), 1, 5000);
            }
            send(res, content.find(req.get_param_value("q"), limit));
            return;
        }
        std::optional<std::string> path = param(req, res);
        if (!path) {
            return;
        }
        if (what == "ls") {
            send(res, content.listing(*path));
        } else if (what == "kind") {
            send(res, content.kind(*path));
        } else if (what == "model") {
            send(res, content.model(*path, "summary"));
        } else if (what == "model.glb") {
            send(res, content.model(*path, "glb"));
        } else if (what == "object") {
            send(res, content.object(*path));
        } else if (what == "texture") {
            send(res, content.texture(*path, "summary"));
        } else if (what == "xml") {
            send(res, content.xml(*path));
        } else if (what == "space") {
            send(res, content.space(*path, "glb"));
        } else if (what == "space-info") {
            send(res, content.space(*path, "summary"));
        } else if (what == "tree") {
            send(res, content.tree(*path, "glb"));
        } else if (what == "tree-info") {
            send(res, content.tree(*path, "summary"));
        } else if (what == "download") {
            std::string format = req.get_param_value("format");
            static constexpr std::pair<std::string_view, std::string_view> formats[] = {
                {"obj", "obj"}, {"mtl", "mtl"}, {"dae", "dae"}, {"glb", "download.glb"}};
            auto found = std::find_if(std::begin(formats), std::end(formats),
                                      [&](const auto& f) { return f.first == format; });
            if (found == std::end(formats)) {
                jsonError(res, 400, "format is one of obj, mtl, dae, glb");
                return;
            }
            std::string_view name = *path;
            name = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
            name = name.substr(0, std::min(name.find('.'), name.size()));
            std::string file = fmt::format("{}.{}", name, format);
            file.erase(std::remove_if(file.begin(), file.end(), [](char c) { return c == '"' || c == ';'; }),
                       file.end());
            send(res, content.model(*path, found->second));
            res.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", file));
        } else {
            jsonError(res, 404, "no such request");
        }
    }
};

ViewServer::ViewServer(const ViewFiles& files, ServerOptions options)
    : options_(std::move(options)), token_(randomToken()), files_(files) {
    std::size_t cache = std::min<std::uint64_t>(options_.cacheBytes, options_.memoryLimit / 4);
    content_ = std::make_unique<ViewContent>(files_, "/" + token_ + "/", cache, options_.memoryLimit - cache);
    staticFiles_ = std::make_unique<StaticFiles>();
    auto routes = std::make_shared<Routes>(Routes{*this});
    server_ = std::make_unique<http::Server>(
        [routes](const http::Request& req, http::Response& res) { routes->handle(req, res); });
}

ViewServer::~ViewServer() {
    if (warming_.joinable()) {
        warming_.join();
    }
}

int ViewServer::bind() {
    if (!server_->bind(options_.address, options_.port)) {
        throw Error(ErrorKind::io, options_.port == 0 ? fmt::format("cannot listen on {}", options_.address)
                                                      : fmt::format("cannot listen on {} port {}", options_.address,
                                                                    options_.port));
    }
    port_ = server_->port();
    return port_;
}

std::string ViewServer::url() const {
    std::string host = options_.address.find(':') != std::string::npos ? "[" + options_.address + "]" : options_.address;
    return fmt::format("http://{}:{}/{}/", host, port_, token_);
}

void ViewServer::run() {
    // The page's files and three.js's two large modules are compressed while the browser opens the page.
    warming_ = std::thread([this] {
        std::vector<fs::path> paths = {options_.threeFolder / "build" / "three.module.js",
                                       options_.threeFolder / "build" / "three.core.js"};
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(options_.webFolder, ec)) {
            paths.push_back(entry.path());
        }
        for (const fs::path& path : paths) {
            try {
                staticFiles_->get(path);
            } catch (const std::exception&) {
                // A request for the file reports it.
            }
        }
    });
    server_->run();
}

void ViewServer::stop() {
    server_->stop();
}

}  // namespace varn::view
