#ifndef _WIN32

#include "varn/core/Platform.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>

namespace varn::platform {

namespace {

int milliseconds(std::chrono::milliseconds timeout) {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
}

std::string numericHost(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return {};
    }
    return host;
}

}  // namespace

void Socket::reset() noexcept {
    if (native_ != none) {
        ::close(native_);
        native_ = none;
    }
}

Socket listenOn(const std::string& address, int port, int backlog) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        errno = EADDRNOTAVAIL;
        return Socket();
    }
    Socket listening;
    for (addrinfo* a = found; a != nullptr && !listening; a = a->ai_next) {
        Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!s) {
            continue;
        }
        // Here SO_REUSEADDR takes back a port left in TIME_WAIT; it never lets two sockets listen on one port.
        int on = 1;
        ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(s.get(), a->ai_addr, a->ai_addrlen) == 0 && ::listen(s.get(), backlog) == 0) {
            listening = std::move(s);
        }
    }
    ::freeaddrinfo(found);
    return listening;
}

int localPort(const Socket& socket) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return 0;
    }
    if (bound.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
    }
    return bound.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port) : 0;
}

Socket acceptConnection(const Socket& listening, std::string& peer) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    Socket s(::accept4(listening.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (s) {
        int on = 1;
        ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        peer = numericHost(reinterpret_cast<const sockaddr*>(&address), length);
    }
    return s;
}

Socket connectTo(const std::string& address, int port, std::chrono::milliseconds receiveTimeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        errno = EADDRNOTAVAIL;
        return Socket();
    }
    Socket connected;
    for (addrinfo* a = found; a != nullptr && !connected; a = a->ai_next) {
        Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (s && ::connect(s.get(), a->ai_addr, a->ai_addrlen) == 0) {
            connected = std::move(s);
        }
    }
    ::freeaddrinfo(found);
    if (connected && receiveTimeout.count() > 0) {
        timeval wait{static_cast<time_t>(receiveTimeout.count() / 1000),
                     static_cast<suseconds_t>(receiveTimeout.count() % 1000 * 1000)};
        ::setsockopt(connected.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    return connected;
}

std::int64_t receive(const Socket& socket, void* into, std::size_t size) {
    while (true) {
        ssize_t n = ::recv(socket.get(), into, size, 0);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

bool sendAll(const Socket& socket, const void* data, std::size_t size, std::chrono::milliseconds timeout) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(socket.get(), at, size, MSG_NOSIGNAL);
        if (n > 0) {
            at += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
        pollfd p{socket.get(), POLLOUT, 0};
        int ready = ::poll(&p, 1, milliseconds(timeout));
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool waitReadable(std::vector<Readable>& sockets, std::chrono::milliseconds timeout) {
    std::vector<pollfd> polled;
    polled.reserve(sockets.size());
    for (const Readable& r : sockets) {
        polled.push_back({r.socket, POLLIN, 0});
    }
    int ready = ::poll(polled.data(), polled.size(), milliseconds(timeout));
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        sockets[i].ready = ready > 0 && polled[i].revents != 0;
    }
    return ready >= 0 || errno == EINTR;
}

Wakeup::Wakeup() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0) {
        reading_ = Socket(pair[0]);
        writing_ = Socket(pair[1]);
    }
}

void Wakeup::ring() {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::send(writing_.get(), &byte, 1, MSG_NOSIGNAL);
}

void Wakeup::drain() {
    char bytes[256];
    while (::recv(reading_.get(), bytes, sizeof bytes, 0) > 0) {
    }
}

}  // namespace varn::platform

#endif
