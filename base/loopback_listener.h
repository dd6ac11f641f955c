#pragma once
// The frame of our small loopback servers: one listening socket, one accept
// thread and one thread per connection, all owned. stop() ends the open
// connections and joins every thread, so nothing is served once it returns.
#include "base/worker_threads.h"

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
// From this call on the connection counts as waiting for a request: a full listener may end it.
std::chrono::steady_clock::time_point request_deadline();
// The deadline once bytes of a request head came: the head bound from the first of them, or
// `deadline` when that is sooner.
std::chrono::steady_clock::time_point head_deadline(std::chrono::steady_clock::time_point deadline);
// A whole request head was read: the connection is serving it, and no full listener ends it.
void request_begun();
// recv(2) on a connection that waits no later than `deadline`: -1 with errno ETIMEDOUT then.
ssize_t recv_before(int fd, char* buf, std::size_t len, std::chrono::steady_clock::time_point deadline);

// The local address and port of a connected socket as a Host header names them
// ("127.0.0.1:8080", "[::1]:8080"); empty when the socket has none.
std::string local_authority(int fd);

// Writes all of `data` to a connected socket; false once the peer is gone or has not taken it
// all within the idle bound (a client that never reads holds no thread for ever).
bool send_all(int fd, const char* data, std::size_t len);
// The reason phrase our loopback servers send with a status.
const char* http_reason(long status);

class LoopbackListener {
public:
    // Serves one accepted connection; the listener closes the descriptor once it returns.
    using Serve = std::function<void(int fd)>;

    // `thread_name` names the accept thread and the connection threads.
    // At most this many connections are served at once, each on a thread of its own.
    static constexpr std::size_t MAX_CONNECTIONS = 32;
    // A connection may wait this long for its next request.
    static constexpr long IDLE_MS = 20000;
    // A request head must be whole within this long of its first byte (of the accept, for a
    // connection's first request): on loopback a client sends it at once.
    static constexpr long HEAD_MS = 1500;
    // Accepted connections whose first head is still coming, held by the accept thread without a
    // thread each; when more come, the oldest of them is closed.
    static constexpr std::size_t MAX_WAITING = 256;

    explicit LoopbackListener(std::string thread_name);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Listens on the numeric address `host` and a port the system picks; returns
    // the port. Throws std::system_error (or std::runtime_error for a host that
    // is no address) and leaves nothing open then.
    int start(const std::string& host, Serve serve);
    bool running() const;
    // Other bounds than MAX_CONNECTIONS, IDLE_MS and HEAD_MS (tests shorten them); before start().
    void set_limits(std::size_t max_connections, long idle_ms, long head_ms = HEAD_MS);
    // True from stop() or cut() on: serving loops end at their next request.
    bool stopping() const { return _stopping; }
    // Shuts down every open connection and refuses further requests; does not wait.
    void cut();
    // Stops accepting, cuts the open connections and joins every thread.
    // Harmless when not running; start() may follow.
    void stop();

    // Where a connection thread stands: waiting for a request since (steady ms), or 0 while
    // it serves one. Shared with the accept thread, which ends the one waiting longest when full.
    struct ConnectionState {
        std::atomic<long long> waiting_since{0};
    };

private:
    struct Waiting {
        int fd;
        std::chrono::steady_clock::time_point accepted;
        bool whole = false;  // its first head is in, or it is too long to wait for
    };

    void accept_loop();
    void accept_all();
    void read_waiting(const pollfd* fds);
    void hand_over_whole();
    bool end_longest_waiting();
    void serve_on_thread(int fd);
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
    long _head_ms = HEAD_MS;
    std::vector<Waiting> _waiting;  // accept thread only, oldest first
    std::mutex _open_mutex;
    // Live connections on threads, closed under this lock.
    std::map<int, std::shared_ptr<ConnectionState>> _open;
    int _ending = -1;  // the connection ended last to make room, until its thread is gone
    WorkerThreads _connections;
};

}  // namespace crv
