#ifdef _WIN32

#include "varn/core/Platform.hpp"

// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#include <algorithm>
#include <cerrno>
#include <climits>

namespace varn::platform {

namespace {

// Winsock's errors as the POSIX codes the callers know.
void failWithSocketError() {
    switch (::WSAGetLastError()) {
        case WSAEWOULDBLOCK:
            errno = EAGAIN;
            break;
        case WSAEINTR:
            errno = EINTR;
            break;
        case WSAETIMEDOUT:
            errno = ETIMEDOUT;
            break;
        case WSAECONNRESET:
            errno = ECONNRESET;
            break;
        case WSAECONNABORTED:
            errno = ECONNABORTED;
            break;
        case WSAECONNREFUSED:
            errno = ECONNREFUSED;
            break;
        case WSAEADDRINUSE:
            errno = EADDRINUSE;
            break;
        case WSAEADDRNOTAVAIL:
            errno = EADDRNOTAVAIL;
            break;
        case WSAEACCES:
            errno = EACCES;
            break;
        case WSAEMFILE:
            errno = EMFILE;
            break;
        case WSAENOBUFS:
            errno = ENOBUFS;
            break;
        case WSAENOTCONN:
            errno = ENOTCONN;
            break;
        case WSAESHUTDOWN:
            errno = EPIPE;
            break;
        default:
            errno = EIO;
            break;
    }
}

// Winsock is started once, on first use, and left running until the process ends.
bool started() {
    static const bool ok = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!ok) {
        errno = ENOSYS;
    }
    return ok;
}

int milliseconds(std::chrono::milliseconds timeout) {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
}

int chunk(std::size_t size) {
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

// A socket no child process inherits, waiting in calls or not.
Socket newSocket(int family, int type, int protocol, bool blocking) {
    Socket s(::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    if (!s) {
        failWithSocketError();
        return s;
    }
    u_long nonBlocking = blocking ? 0 : 1;
    if (::ioctlsocket(s.get(), FIONBIO, &nonBlocking) != 0) {
        failWithSocketError();
        return Socket();
    }
    return s;
}

std::string numericHost(const sockaddr* address, int length) {
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return {};
    }
    return host;
}

addrinfo* resolve(const std::string& address, int port, bool passive) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo* found = nullptr;
    if (!started() || ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        errno = EADDRNOTAVAIL;
        return nullptr;
    }
    return found;
}

}  // namespace

void Socket::reset() noexcept {
    if (native_ != none) {
        ::closesocket(native_);
        native_ = none;
    }
}

Socket listenOn(const std::string& address, int port, int backlog) {
    addrinfo* found = resolve(address, port, true);
    Socket listening;
    for (addrinfo* a = found; a != nullptr && !listening; a = a->ai_next) {
        Socket s = newSocket(a->ai_family, a->ai_socktype, a->ai_protocol, false);
        if (!s) {
            continue;
        }
        // SO_REUSEADDR would let another program bind the same port and take connections meant for this one; an
        // exclusive socket is refused such company, and a port left closing can be bound all the same.
        BOOL on = TRUE;
        ::setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
        // "::" takes IPv4 connections too, as Linux's default has it; Windows' own default is IPv6 alone.
        if (a->ai_family == AF_INET6) {
            DWORD both = 0;
            ::setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&both), sizeof both);
        }
        if (::bind(s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 && ::listen(s.get(), backlog) == 0) {
            listening = std::move(s);
        } else {
            failWithSocketError();
        }
    }
    if (found != nullptr) {
        ::freeaddrinfo(found);
    }
    return listening;
}

int localPort(const Socket& socket) {
    sockaddr_storage bound{};
    int length = sizeof bound;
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
    int length = sizeof address;
    Socket s(::accept(listening.get(), reinterpret_cast<sockaddr*>(&address), &length));
    if (!s) {
        failWithSocketError();
        return s;
    }
    // An accepted socket takes the listening one's mode, and a handle that children could inherit.
    u_long nonBlocking = 1;
    ::ioctlsocket(s.get(), FIONBIO, &nonBlocking);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s.get()), HANDLE_FLAG_INHERIT, 0);
    BOOL on = TRUE;
    ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    peer = numericHost(reinterpret_cast<const sockaddr*>(&address), length);
    return s;
}

Socket connectTo(const std::string& address, int port, std::chrono::milliseconds receiveTimeout) {
    addrinfo* found = resolve(address, port, false);
    Socket connected;
    for (addrinfo* a = found; a != nullptr && !connected; a = a->ai_next) {
        Socket s = newSocket(a->ai_family, a->ai_socktype, a->ai_protocol, true);
        if (s && ::connect(s.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
            connected = std::move(s);
        } else if (s) {
            failWithSocketError();
        }
    }
    if (found != nullptr) {
        ::freeaddrinfo(found);
    }
    if (connected && receiveTimeout.count() > 0) {
        DWORD wait = static_cast<DWORD>(milliseconds(receiveTimeout));
        ::setsockopt(connected.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
    }
    return connected;
}

std::int64_t receive(const Socket& socket, void* into, std::size_t size) {
    while (true) {
        int n = ::recv(socket.get(), static_cast<char*>(into), chunk(size), 0);
        if (n >= 0) {
            return n;
        }
        failWithSocketError();
        if (errno != EINTR) {
            return -1;
        }
    }
}

bool sendAll(const Socket& socket, const void* data, std::size_t size, std::chrono::milliseconds timeout) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        int n = ::send(socket.get(), at, chunk(size), 0);
        if (n > 0) {
            at += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            errno = EPIPE;
            return false;
        }
        failWithSocketError();
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return false;
        }
        WSAPOLLFD p{socket.get(), POLLWRNORM, 0};
        int ready = ::WSAPoll(&p, 1, milliseconds(timeout));
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (ready < 0) {
            failWithSocketError();
            return false;
        }
    }
    return true;
}

bool waitReadable(std::vector<Readable>& sockets, std::chrono::milliseconds timeout) {
    std::vector<WSAPOLLFD> polled;
    polled.reserve(sockets.size());
    for (const Readable& r : sockets) {
        polled.push_back({r.socket, POLLRDNORM, 0});
    }
    if (polled.empty()) {
        ::Sleep(static_cast<DWORD>(milliseconds(timeout)));  // WSAPoll refuses an empty set
        return true;
    }
    int ready = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), milliseconds(timeout));
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        sockets[i].ready = ready > 0 && polled[i].revents != 0;
    }
    if (ready < 0) {
        failWithSocketError();
        return false;
    }
    return true;
}

namespace {

int peerPort(const Socket& socket) {
    sockaddr_storage peer{};
    int length = sizeof peer;
    if (::getpeername(socket.get(), reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.ss_family != AF_INET) {
        return 0;
    }
    return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
}

}  // namespace

// Windows has no socket pair and WSAPoll takes sockets only: a connection to itself over the loopback serves. Only
// the connection made here is taken, not another program's that came first.
Wakeup::Wakeup() {
    Socket listening = listenOn("127.0.0.1", 0, 4);
    Socket writing = listening ? connectTo("127.0.0.1", localPort(listening), std::chrono::milliseconds(0)) : Socket();
    u_long nonBlocking = 1;
    if (!writing || ::ioctlsocket(writing.get(), FIONBIO, &nonBlocking) != 0) {
        return;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::vector<Readable> waiting{{listening.get()}};
        if (!waitReadable(waiting, std::chrono::seconds(10)) || !waiting[0].ready) {
            return;
        }
        std::string peer;
        Socket reading = acceptConnection(listening, peer);
        if (reading && peerPort(reading) == localPort(writing)) {
            reading_ = std::move(reading);
            writing_ = std::move(writing);
            return;
        }
    }
}

void Wakeup::ring() {
    char byte = 1;
    ::send(writing_.get(), &byte, 1, 0);
}

void Wakeup::drain() {
    char bytes[256];
    while (::recv(reading_.get(), bytes, sizeof bytes, 0) > 0) {
    }
}

}  // namespace varn::platform

#endif
