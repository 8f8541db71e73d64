// The sockets under the viewer's server, on each system: a port held by one listener alone, calls that never wait
// on a socket that has nothing, a send to a peer that takes nothing ended by its time-out, and a wake-up that
// reaches a waiting thread.
#include "varn/core/Platform.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

namespace platform = varn::platform;
using namespace std::chrono_literals;

TEST(Sockets, OneListenerAPortAndNoCallWaits) {
    platform::Socket listening = platform::listenOn("127.0.0.1", 0, 4);
    ASSERT_TRUE(listening);
    int port = platform::localPort(listening);
    ASSERT_GT(port, 0);
    EXPECT_FALSE(platform::listenOn("127.0.0.1", port, 4)) << "a second listener took the port";

    std::string peer;
    EXPECT_FALSE(platform::acceptConnection(listening, peer));
    EXPECT_EQ(errno, EAGAIN);
    platform::Socket client = platform::connectTo("127.0.0.1", port, 5s);
    ASSERT_TRUE(client);
    std::vector<platform::Readable> waiting{{listening.get()}};
    ASSERT_TRUE(platform::waitReadable(waiting, 10s));
    ASSERT_TRUE(waiting[0].ready);
    platform::Socket served = platform::acceptConnection(listening, peer);
    ASSERT_TRUE(served);
    EXPECT_EQ(peer, "127.0.0.1");
    char byte = 0;
    EXPECT_EQ(platform::receive(served, &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);

    // The client reads nothing: once the buffers are full the send waits its time-out, and no longer.
    std::string big(std::size_t{64} << 20, 'x');
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::sendAll(served, big.data(), big.size(), 200ms));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(Sockets, AWakeupReachesTheWaitingThreadUntilDrained) {
    platform::Wakeup wake;
    ASSERT_TRUE(wake);
    std::vector<platform::Readable> waiting{{wake.socket()}};
    ASSERT_TRUE(platform::waitReadable(waiting, 0ms));
    EXPECT_FALSE(waiting[0].ready);
    std::thread ringer([&] {
        std::this_thread::sleep_for(50ms);
        wake.ring();
    });
    ASSERT_TRUE(platform::waitReadable(waiting, 10s));
    ringer.join();
    EXPECT_TRUE(waiting[0].ready);
    wake.drain();
    ASSERT_TRUE(platform::waitReadable(waiting, 0ms));
    EXPECT_FALSE(waiting[0].ready);
}

}  // namespace
