#include "base/loopback_listener.h"

#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace crv {

namespace {
thread_local const std::atomic<bool>* t_serving_stop = nullptr;
thread_local long t_idle_ms = LoopbackListener::IDLE_MS;
}  // namespace

std::chrono::steady_clock::time_point request_deadline()
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(t_idle_ms);
}

ssize_t recv_before(int fd, char* buf, std::size_t len, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        // A cut or stop shuts the socket down, which ends this wait too.
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, len, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        return n;
    }
}

bool serving_stopped()
{
    return t_serving_stop && t_serving_stop->load();
}

const std::atomic<bool>* serving_stop_flag()
{
    return t_serving_stop;
}

LoopbackListener::LoopbackListener(std::string thread_name) : _name(std::move(thread_name)) {}

LoopbackListener::~LoopbackListener()
{
    stop();
}

bool LoopbackListener::running() const
{
    std::lock_guard lock(_state);
    return _listen_fd >= 0;
}

void LoopbackListener::set_limits(std::size_t max_connections, long idle_ms)
{
    std::lock_guard lock(_state);
    _max_connections = std::max<std::size_t>(1, max_connections);
    _idle_ms = std::max(1L, idle_ms);
}

int LoopbackListener::start(const std::string& host, Serve serve)
{
    std::lock_guard lock(_state);
    if (_listen_fd >= 0)
        throw std::logic_error("the listener is already running");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), "0", &hints, &res); rc != 0)
        throw std::runtime_error("cannot listen on " + host + ": " + ::gai_strerror(rc));
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, ::freeaddrinfo);

    const int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot make a socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(_wake, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "cannot listen on " + host);
    }
    const int port = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                                : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    _listen_fd = fd;
    _serve = std::move(serve);
    _stopping = false;
    try {
        _acceptor = std::thread(&LoopbackListener::accept_loop, this);
    } catch (...) {
        ::close(_listen_fd);
        ::close(_wake[0]);
        ::close(_wake[1]);
        _listen_fd = _wake[0] = _wake[1] = -1;
        throw;
    }
    return port;
}

void LoopbackListener::shut_open_connections()
{
    std::lock_guard lock(_open_mutex);
    for (const int fd : _open)
        ::shutdown(fd, SHUT_RDWR);
}

void LoopbackListener::cut()
{
    _stopping = true;
    shut_open_connections();
}

void LoopbackListener::stop()
{
    std::lock_guard lock(_state);
    if (_listen_fd < 0)
        return;
    _stopping = true;
    const char b = 1;
    while (::write(_wake[1], &b, 1) < 0 && errno == EINTR) {
    }
    _acceptor.join();
    ::close(_listen_fd);
    ::close(_wake[0]);
    ::close(_wake[1]);
    _listen_fd = _wake[0] = _wake[1] = -1;
    shut_open_connections();
    _connections.join_all();
}

void LoopbackListener::accept_loop()
{
    pthread_setname_np(pthread_self(), _name.substr(0, 15).c_str());
    for (;;) {
        pollfd fds[2] = {{_listen_fd, POLLIN, 0}, {_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        bool full = false;
        {
            std::lock_guard lock(_open_mutex);
            full = _open.size() >= _max_connections;
        }
        if (full) {
            // The kernel holds the waiting ones until a connection ends or goes idle too long.
            ::poll(fds + 1, 1, 20);
            continue;
        }
        const int fd = ::accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors and the like: wait a moment (or for stop) rather than spin.
            if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN)
                ::poll(fds + 1, 1, 50);
            continue;
        }
        {
            std::lock_guard lock(_open_mutex);
            _open.insert(fd);
        }
        try {
            _connections.start(_name, [this, fd] {
                // Closed under the lock, so a cut never shuts down a descriptor number that was reused.
                struct Close {
                    LoopbackListener* self;
                    int fd;
                    ~Close()
                    {
                        t_serving_stop = nullptr;
                        std::lock_guard lock(self->_open_mutex);
                        ::shutdown(fd, SHUT_WR);
                        ::close(fd);
                        self->_open.erase(fd);
                    }
                } close{this, fd};
                t_serving_stop = &_stopping;
                t_idle_ms = _idle_ms;
                _serve(fd);
            });
        } catch (...) {
            std::lock_guard lock(_open_mutex);
            _open.erase(fd);
            ::close(fd);
        }
    }
}

std::string local_authority(int fd)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return {};
    char host[NI_MAXHOST], port[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    const std::string h = host;
    return (addr.ss_family == AF_INET6 ? "[" + h + "]" : h) + ":" + port;
}

bool send_all(int fd, const char* data, std::size_t len)
{
    while (len > 0) {
        const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

const char* http_reason(long status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Requested Range Not Satisfiable";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

}  // namespace crv
