#pragma once
// The frame of our small loopback servers: one listening socket, one accept
// thread and one thread per connection, all owned. stop() ends the open
// connections and joins every thread, so nothing is served once it returns.
#include "base/worker_threads.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace crv {

// True on a connection thread of a listener whose stop() or cut() has begun. Requests a
// connection makes upstream (libcurl transfers) poll it, so a silent peer never holds up
// stop(); false on every other thread.
bool serving_stopped();
// The flag serving_stopped() reads; null off a connection thread.
const std::atomic<bool>* serving_stop_flag();

// When the request that a connection thread now waits for must be complete: the idle bound of
// its listener from now (a client that opens a connection and sends nothing, or trickles its
// request, holds a thread no longer than that). Off a connection thread, the default bound.
std::chrono::steady_clock::time_point request_deadline();
// recv(2) on a connection that waits no later than `deadline`: -1 with errno ETIMEDOUT then.
ssize_t recv_before(int fd, char* buf, std::size_t len, std::chrono::steady_clock::time_point deadline);

// The local address and port of a connected socket as a Host header names them
// ("127.0.0.1:8080", "[::1]:8080"); empty when the socket has none.
std::string local_authority(int fd);

// Writes all of `data` to a connected socket; false once the peer is gone.
bool send_all(int fd, const char* data, std::size_t len);
// The reason phrase our loopback servers send with a status.
const char* http_reason(long status);

class LoopbackListener {
public:
    // Serves one accepted connection; the listener closes the descriptor once it returns.
    using Serve = std::function<void(int fd)>;

    // `thread_name` names the accept thread and the connection threads.
    // At most this many connections are served at once; further ones wait to be accepted.
    static constexpr std::size_t MAX_CONNECTIONS = 32;
    // A request must arrive whole within this long after a connection opens or goes idle.
    static constexpr long IDLE_MS = 20000;

    explicit LoopbackListener(std::string thread_name);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Listens on the numeric address `host` and a port the system picks; returns
    // the port. Throws std::system_error (or std::runtime_error for a host that
    // is no address) and leaves nothing open then.
    int start(const std::string& host, Serve serve);
    bool running() const;
    // Other bounds than MAX_CONNECTIONS and IDLE_MS (tests shorten them); before start().
    void set_limits(std::size_t max_connections, long idle_ms);
    // True from stop() or cut() on: serving loops end at their next request.
    bool stopping() const { return _stopping; }
    // Shuts down every open connection and refuses further requests; does not wait.
    void cut();
    // Stops accepting, cuts the open connections and joins every thread.
    // Harmless when not running; start() may follow.
    void stop();

private:
    void accept_loop();
    void shut_open_connections();

    const std::string _name;
    Serve _serve;
    mutable std::mutex _state;  // start and stop
    int _listen_fd = -1;
    int _wake[2] = {-1, -1};
    std::thread _acceptor;
    std::atomic<bool> _stopping{false};
    std::size_t _max_connections = MAX_CONNECTIONS;
    long _idle_ms = IDLE_MS;
    std::mutex _open_mutex;
    std::set<int> _open;  // descriptors of live connections, closed under this lock
    WorkerThreads _connections;
};

}  // namespace crv
