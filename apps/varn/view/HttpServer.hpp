// The HTTP/1.1 server under `varn view`: GET and HEAD with small heads, keep-alive, answers of known length. One
// thread reads every connection's request head (so a client that sends a byte now and then, or nothing, holds no
// worker), each head within a deadline and a size; the workers get only whole requests. A client holds a bounded
// number of connections: a new one beyond it closes that client's oldest connection still waiting for its head.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varn::view::http {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string path;  // percent-decoded, without the query
    Fields headers;    // names as sent
    Fields params;     // the query, decoded
    std::string remote;

    // The first header (letter case ignored) or parameter of that name; empty when there is none.
    std::string get_header_value(std::string_view name) const;
    std::string get_param_value(std::string_view name) const;
};

struct Response {
    int status = 200;
    Fields headers;
    std::string type;
    std::shared_ptr<const std::string> body = std::make_shared<const std::string>();

    void set_header(std::string name, std::string value);
    // Removes every header of that name (letter case ignored).
    void erase_header(std::string_view name);
    void set_content(std::string text, std::string mediaType);
    // A body shared with others (a cache), sent without a copy.
    void set_content(std::shared_ptr<const std::string> shared, std::string mediaType);
    void set_redirect(const std::string& location);
};

struct Limits {
    std::size_t workers = 0;  // 0: the number of cores, at least 8
    std::chrono::milliseconds headDeadline{10000};  // from the connection's first byte (or its last answer)
    std::chrono::milliseconds idleDeadline{5000};   // a kept-alive connection waiting for its next request
    std::chrono::milliseconds sendTimeout{30000};   // one write of an answer that the client does not take
    std::size_t headBytes = 16384;                  // the request line and the headers
    std::size_t bodyBytes = 65536;                  // a body is read (and the request refused by the handler)
    std::size_t perClient = 32;                     // open connections of one address
    std::size_t connections = 1024;                 // open connections in all
};

class Server {
public:
    using Handler = std::function<void(const Request&, Response&)>;
    Server(Handler handler, Limits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on address (a name or a numeric address) and port (0: any free one); false when it cannot.
    bool bind(const std::string& address, int port);
    int port() const;
    // Serves until stop(), from any thread.
    void run();
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace varn::view::http
