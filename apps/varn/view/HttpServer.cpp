#include "HttpServer.hpp"

#include "varn/core/Ascii.hpp"
#include "varn/core/Platform.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace varn::view::http {

namespace {

namespace platform = varn::platform;
using Clock = std::chrono::steady_clock;

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX escapes decoded (and '+' as a blank in a query); a '%' without two hexadecimal digits stays as it is.
std::string decode(std::string_view text, bool query) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += query && text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 422: return "Unprocessable Entity";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Unknown";
    }
}

struct Head {
    Request request;
    std::size_t bodyBytes = 0;
    bool keepAlive = false;
};

// The request line and headers of text (which ends before the blank line); absent when they are not HTTP/1.x.
std::optional<Head> parseHead(std::string_view text) {
    Head head;
    std::size_t lineEnd = text.find("\r\n");
    std::string_view line = text.substr(0, lineEnd);
    std::size_t first = line.find(' ');
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view version = line.substr(second + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return std::nullopt;
    }
    head.request.method = std::string(line.substr(0, first));
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::size_t mark = target.find('?');
    head.request.path = decode(target.substr(0, mark), false);
    if (mark != std::string_view::npos) {
        std::string_view query = target.substr(mark + 1);
        while (!query.empty()) {
            std::size_t amp = std::min(query.find('&'), query.size());
            std::string_view pair = query.substr(0, amp);
            std::size_t eq = pair.find('=');
            if (!pair.empty()) {
                head.request.params.emplace_back(decode(pair.substr(0, eq), true),
                                                 eq == std::string_view::npos ? std::string()
                                                                              : decode(pair.substr(eq + 1), true));
            }
            query.remove_prefix(std::min(amp + 1, query.size()));
        }
    }
    head.keepAlive = version == "HTTP/1.1";
    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 2);
    while (!rest.empty()) {
        std::size_t end = std::min(rest.find("\r\n"), rest.size());
        std::string_view field = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 2, rest.size()));
        std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return std::nullopt;
        }
        std::string name(field.substr(0, colon));
        std::string value(trim(field.substr(colon + 1)));
        if (sameName(name, "Content-Length")) {
            std::size_t bytes = 0;
            for (char c : value) {
                if (c < '0' || c > '9' || bytes > (std::size_t{1} << 40)) {
                    return std::nullopt;
                }
                bytes = bytes * 10 + static_cast<std::size_t>(c - '0');
            }
            head.bodyBytes = bytes;
        } else if (sameName(name, "Transfer-Encoding")) {
            return std::nullopt;  // no request here has a body worth streaming
        } else if (sameName(name, "Connection")) {
            std::string lower = asciiLower(value);
            if (lower.find("close") != std::string::npos) {
                head.keepAlive = false;
            } else if (lower.find("keep-alive") != std::string::npos) {
                head.keepAlive = true;
            }
        }
        head.request.headers.emplace_back(std::move(name), std::move(value));
    }
    return head;
}

}  // namespace

std::string Request::get_header_value(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            return value;
        }
    }
    return {};
}

std::string Request::get_param_value(std::string_view name) const {
    for (const auto& [key, value] : params) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

void Response::set_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
}

void Response::erase_header(std::string_view name) {
    std::erase_if(headers, [&](const auto& field) { return sameName(field.first, name); });
}

void Response::set_content(std::string text, std::string mediaType) {
    body = std::make_shared<const std::string>(std::move(text));
    type = std::move(mediaType);
}

void Response::set_content(std::shared_ptr<const std::string> shared, std::string mediaType) {
    body = std::move(shared);
    type = std::move(mediaType);
}

void Response::set_redirect(const std::string& location) {
    status = 302;
    set_header("Location", location);
}

struct Server::State {
    using Native = platform::Socket::Native;

    Handler handler;
    Limits limits;
    platform::Socket listening;
    int port = 0;
    platform::Wakeup wake;
    std::atomic<bool> stopping{false};

    struct Connection {
        platform::Socket socket;
        std::string remote;
        std::string buffer;
        Clock::time_point deadline;
        std::uint64_t order = 0;
        std::size_t answered = 0;
        bool reading = true;  // false while a worker has it
    };
    std::map<Native, Connection> connections;  // the reading thread's alone (a worker only sends on its socket)
    std::map<std::string, std::size_t> perClient;
    std::uint64_t accepted = 0;

    struct Job {
        Native fd;
        const platform::Socket* socket;  // in connections, which keeps it while a worker has it
        Head head;
        std::string leftover;
    };
    struct Done {
        Native fd;
        std::string leftover;
        bool keep;
    };
    std::mutex mutex;
    std::condition_variable work;
    std::deque<Job> jobs;
    std::vector<Done> done;

    void close(Native fd) {
        auto found = connections.find(fd);
        if (found != connections.end()) {
            auto client = perClient.find(found->second.remote);
            if (client != perClient.end() && --client->second == 0) {
                perClient.erase(client);
            }
            connections.erase(found);
        }
    }

    void acceptAll() {
        while (connections.size() < limits.connections) {
            std::string remote;
            platform::Socket socket = platform::acceptConnection(listening, remote);
            if (!socket) {
                return;
            }
            if (perClient[remote] >= limits.perClient) {
                // The client's oldest connection still waiting for its head makes room; with none, the new one goes.
                std::optional<Native> oldest;
                std::uint64_t order = UINT64_MAX;
                for (const auto& [other, c] : connections) {
                    if (c.reading && c.remote == remote && c.order < order) {
                        oldest = other;
                        order = c.order;
                    }
                }
                if (!oldest) {
                    continue;
                }
                close(*oldest);
            }
            ++perClient[remote];
            Native fd = socket.get();
            connections[fd] =
                Connection{std::move(socket), remote, {}, Clock::now() + limits.headDeadline, accepted++, 0, true};
        }
    }

    // Hands the connection's request to a worker when its head (and body) are in; false when it is to be closed.
    bool dispatch(Native fd, Connection& c) {
        std::size_t end = c.buffer.find("\r\n\r\n");
        if (end == std::string::npos) {
            return c.buffer.size() <= limits.headBytes;
        }
        if (end > limits.headBytes) {
            return false;
        }
        std::optional<Head> head = parseHead(std::string_view(c.buffer).substr(0, end));
        if (!head || head->bodyBytes > limits.bodyBytes) {
            return false;
        }
        if (c.buffer.size() < end + 4 + head->bodyBytes) {
            return true;  // the body is still coming
        }
        head->request.remote = c.remote;
        if (++c.answered >= 100) {
            head->keepAlive = false;
        }
        std::string leftover = c.buffer.substr(end + 4 + head->bodyBytes);
        c.buffer.clear();
        c.reading = false;
        {
            std::lock_guard lock(mutex);
            jobs.push_back(Job{fd, &c.socket, std::move(*head), std::move(leftover)});
        }
        work.notify_one();
        return true;
    }

    void readFrom(Native fd, Connection& c) {
        char chunk[16384];
        while (true) {
            std::int64_t n = platform::receive(c.socket, chunk, sizeof chunk);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            if (n <= 0) {
                close(fd);
                return;
            }
            if (c.buffer.empty()) {
                c.deadline = std::min(c.deadline, Clock::now() + limits.headDeadline);
            }
            c.buffer.append(chunk, static_cast<std::size_t>(n));
            if (c.buffer.size() > limits.headBytes + limits.bodyBytes + 4) {
                break;
            }
        }
        if (!dispatch(fd, c)) {
            close(fd);
        }
    }

    void takeBack() {
        wake.drain();
        std::vector<Done> back;
        {
            std::lock_guard lock(mutex);
            back.swap(done);
        }
        for (Done& d : back) {
            auto found = connections.find(d.fd);
            if (!d.keep || found == connections.end()) {
                close(d.fd);
                continue;
            }
            Connection& c = found->second;
            c.reading = true;
            c.buffer = std::move(d.leftover);
            c.deadline = Clock::now() + (c.buffer.empty() ? limits.idleDeadline : limits.headDeadline);
            if (!dispatch(d.fd, c)) {
                close(d.fd);
            }
        }
    }

    void serveOne(Job& job) {
        Response res;
        try {
            handler(job.head.request, res);
        } catch (const std::exception& e) {
            res = Response();
            res.status = 500;
            res.set_content(e.what(), "text/plain; charset=utf-8");
        }
        bool keep = job.head.keepAlive && !stopping;
        std::string head = fmt::format("HTTP/1.1 {} {}\r\n", res.status, reason(res.status));
        for (const auto& [name, value] : res.headers) {
            head += fmt::format("{}: {}\r\n", name, value);
        }
        if (!res.type.empty()) {
            head += fmt::format("Content-Type: {}\r\n", res.type);
        }
        if (res.status != 304) {  // a 304 has no body, and its length would be that of the unsent one
            head += fmt::format("Content-Length: {}\r\n", res.body->size());
        }
        head += fmt::format("Connection: {}\r\n\r\n", keep ? "keep-alive" : "close");
        const platform::Socket& socket = *job.socket;
        bool sent = platform::sendAll(socket, head.data(), head.size(), limits.sendTimeout) &&
                    (job.head.request.method == "HEAD" ||
                     platform::sendAll(socket, res.body->data(), res.body->size(), limits.sendTimeout));
        {
            std::lock_guard lock(mutex);
            done.push_back(Done{job.fd, std::move(job.leftover), keep && sent});
        }
        wake.ring();
    }

    void workLoop() {
        while (true) {
            Job job;
            {
                std::unique_lock lock(mutex);
                work.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (jobs.empty()) {
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            serveOne(job);
        }
    }
};

Server::Server(Handler handler, Limits limits) : state_(std::make_unique<State>()) {
    state_->handler = std::move(handler);
    state_->limits = limits;
    if (state_->limits.workers == 0) {
        state_->limits.workers = std::max(8u, std::thread::hardware_concurrency());
    }
}

Server::~Server() = default;

bool Server::bind(const std::string& address, int port) {
    if (!state_->wake) {
        return false;
    }
    state_->listening = platform::listenOn(address, port, 256);
    if (!state_->listening) {
        return false;
    }
    state_->port = platform::localPort(state_->listening);
    return true;
}

int Server::port() const {
    return state_->port;
}

void Server::run() {
    State& s = *state_;
    std::vector<std::thread> workers;
    for (std::size_t k = 0; k < s.limits.workers; ++k) {
        workers.emplace_back([&s] { s.workLoop(); });
    }
    std::vector<platform::Readable> polled;
    while (!s.stopping) {
        polled.clear();
        polled.push_back({s.wake.socket()});
        bool room = s.connections.size() < s.limits.connections;
        if (room) {
            polled.push_back({s.listening.get()});
        }
        std::size_t first = polled.size();
        Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::seconds(1);
        for (const auto& [fd, c] : s.connections) {
            if (c.reading) {
                polled.push_back({fd});
                next = std::min(next, c.deadline);
            }
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
        if (!platform::waitReadable(polled,
                                    std::max(wait, std::chrono::milliseconds(0)) + std::chrono::milliseconds(1))) {
            break;
        }
        if (polled[0].ready) {
            s.takeBack();
        }
        if (room && polled[1].ready) {
            s.acceptAll();
        }
        for (std::size_t k = first; k < polled.size(); ++k) {
            auto found = s.connections.find(polled[k].socket);
            if (polled[k].ready && found != s.connections.end() && found->second.reading) {
                s.readFrom(polled[k].socket, found->second);
            }
        }
        now = Clock::now();
        std::vector<State::Native> late;
        for (const auto& [fd, c] : s.connections) {
            if (c.reading && c.deadline <= now) {
                late.push_back(fd);
            }
        }
        for (State::Native fd : late) {
            s.close(fd);
        }
    }
    s.stopping = true;
    s.work.notify_all();
    for (std::thread& t : workers) {
        t.join();
    }
}

void Server::stop() {
    state_->stopping = true;
    state_->wake.ring();
    state_->work.notify_all();
}

}  // namespace varn::view::http
