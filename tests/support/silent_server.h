#pragma once
// A peer that never says a word: a socket listening on 127.0.0.1 whose connections the
// kernel completes from the backlog but nobody reads or answers. A request to it (plain
// HTTP or a TLS handshake) waits until its own time-out or until it is aborted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace crvtest {

class SilentServer {
public:
    SilentServer()
    {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (_fd >= 0 && ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(_fd, 16) == 0 &&
            ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            _port = ntohs(a.sin_port);
    }
    ~SilentServer()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return _port; }
    std::string url(const std::string& scheme, const std::string& path = "/file") const
    {
        return scheme + "://127.0.0.1:" + std::to_string(_port) + path;
    }

private:
    int _fd = -1;
    int _port = 0;
};

}  // namespace crvtest
