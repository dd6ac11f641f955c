#include "base/loopback_listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

namespace {

// A client socket connected to 127.0.0.1:port, reads bounded by two seconds.
int connect_to(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

// A connection is served once its first request head is in.
int connect_with_head(int port)
{
    const int fd = connect_to(port);
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    return fd;
}

// Reads until the peer closes; "<timeout>" when it never does.
std::string read_all(int fd)
{
    std::string out;
    char buf[256];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0)
            return out;
        if (n < 0)
            return "<timeout>";
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

TEST(LoopbackListener, ServesEachConnectionAndStopEndsTheOpenOnes)
{
    crv::LoopbackListener listener("TestListener");
    std::atomic<int> served{0};
    // Each connection says hello, then waits for the client (or a stop) to end it.
    const int port = listener.start("127.0.0.1", [&](int fd) {
        ++served;
        ::send(fd, "hello", 5, MSG_NOSIGNAL);
        char c;
        while (::recv(fd, &c, 1, 0) > 0 && !listener.stopping()) {
        }
    });
    ASSERT_GT(port, 0);
    EXPECT_TRUE(listener.running());
    EXPECT_THROW(listener.start("127.0.0.1", [](int) {}), std::logic_error);

    const int a = connect_with_head(port), b = connect_with_head(port);
    char buf[5];
    ASSERT_EQ(::recv(a, buf, 5, MSG_WAITALL), 5);
    ASSERT_EQ(::recv(b, buf, 5, MSG_WAITALL), 5);
    ::shutdown(a, SHUT_WR);  // the client ends this one itself
    EXPECT_EQ(read_all(a), "");

    // Stop returns although b never ends its side, and b sees the end.
    const auto t0 = std::chrono::steady_clock::now();
    listener.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(read_all(b), "");
    EXPECT_FALSE(listener.running());
    EXPECT_EQ(served, 2);
    ::close(a);
    ::close(b);
    listener.stop();  // again: harmless

    // It starts again after a stop, on a new port.
    const int again = listener.start("127.0.0.1", [](int fd) { ::send(fd, "x", 1, MSG_NOSIGNAL); });
    EXPECT_FALSE(listener.stopping());
    const int c = connect_with_head(again);
    EXPECT_EQ(read_all(c), "x");
    ::close(c);
}

TEST(LoopbackListener, CutEndsOpenConnectionsWithoutStopping)
{
    crv::LoopbackListener listener("TestListener");
    std::atomic<bool> serving{false};
    const int port = listener.start("127.0.0.1", [&](int fd) {
        serving = true;
        char c;
        while (::recv(fd, &c, 1, 0) > 0) {
        }
    });
    const int a = connect_with_head(port);
    for (int i = 0; i < 200 && !serving; ++i)
        ::usleep(10000);
    ASSERT_TRUE(serving);
    listener.cut();
    EXPECT_TRUE(listener.stopping());
    EXPECT_TRUE(listener.running());
    EXPECT_EQ(read_all(a), "");
    ::close(a);
}

TEST(LoopbackListener, BadAddressesThrowAndLeaveNothingOpen)
{
    crv::LoopbackListener listener("TestListener");
    EXPECT_THROW(listener.start("not-an-address", [](int) {}), std::runtime_error);
    EXPECT_THROW(listener.start("192.0.2.1", [](int) {}), std::system_error);  // no such local address
    EXPECT_FALSE(listener.running());
    EXPECT_GT(listener.start("127.0.0.1", [](int) {}), 0);
}

// Another user's process is not served where the system can tell who it is: a child that
// drops to "nobody" connects and sends a whole head, and the connection ends unanswered.
TEST(LoopbackListener, ServesOnlyThisUsersProcesses)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    crv::LoopbackListener listener("TestListener");
    const int port = listener.start("127.0.0.1", [](int fd) { ::send(fd, "hello", 5, MSG_NOSIGNAL); });
    const auto answer = [&](bool other_user) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (other_user && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(2);
            const int fd = connect_with_head(port);
            char buf[5];
            ::_exit(::recv(fd, buf, sizeof buf, MSG_WAITALL) == 5 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(answer(false), 0) << "this user is served";
    EXPECT_EQ(answer(true), 1) << "another user is not";
}
