// The local HTTP server of `varn view`: read-only (GET and HEAD), on a loopback address unless told otherwise,
// every URL below a random token, and every request's Host header checked against the address it listens on, so
// neither another local user nor a web page that rebinds a name of its own to 127.0.0.1 can read through it.
#pragma once

#include "ViewContent.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace varn::view::http {
class Server;
}

namespace varn::view {

struct ServerOptions {
    std::string address = "127.0.0.1";
    int port = 0;  // 0: any free port
    // The page (index.html and what it loads) and the three.js package; a missing three.js folder is shown in
    // the page.
    std::filesystem::path webFolder;
    std::filesystem::path threeFolder;
    std::size_t cacheBytes = std::size_t(512) << 20;
    // What the conversions running at once and the cache may hold together; the cache takes at most a quarter.
    std::uint64_t memoryLimit = MemoryBudget::quarterTheMemory();
};

// 32 hexadecimal digits from the system's random source.
std::string randomToken();

// Where the page and three.js are: beside the sources when the tool runs from its build tree, else below the
// installation prefix (share/varn/web, share/varn/three).
std::filesystem::path defaultWebFolder();
std::filesystem::path defaultThreeFolder();

class StaticFiles;

class ViewServer {
public:
    ViewServer(const ViewFiles& files, ServerOptions options);
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Binds the address and port; an Error when it cannot. Returns the port.
    int bind();
    // The page's address, token included.
    std::string url() const;
    // Serves until stop().
    void run();
    void stop();

private:
    struct Routes;
    ServerOptions options_;
    std::string token_;
    int port_ = 0;
    const ViewFiles& files_;
    std::unique_ptr<ViewContent> content_;
    std::unique_ptr<StaticFiles> staticFiles_;
    std::thread warming_;
    std::unique_ptr<http::Server> server_;
};

}  // namespace varn::view
