/*
 * Accepts stream connections on a port the kernel picks and runs a given function for them on
 * threads of their own. The accept thread checks the peer's user, queues the connection in
 * _waiting, peeks until its first request head is whole and then moves it to _open and a
 * connection thread. _waiting belongs to the accept thread, and to stop() once that thread is
 * joined; _open is shared under _open_mutex. The free functions for deadlines and sending read the
 * limits and the stop flag of their connection from thread-local variables that serve_on_thread
 * sets.
 */
#include "base/loopback_listener.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace crv {

namespace {
// On a thread that serves no connection these keep their defaults: no stop flag, no state, and the
// class's standard limits.
thread_local const std::atomic<bool>* t_serving_stop = nullptr;
thread_local long t_idle_ms = LoopbackListener::IDLE_MS;
thread_local long t_head_ms = LoopbackListener::HEAD_MS;
// The first request of a connection: its head came whole before the thread took it.
thread_local bool t_first_request = false;
// Points into the state that the connection thread's lambda keeps alive through its shared_ptr;
// cleared before that thread lets go of it.
thread_local LoopbackListener::ConnectionState* t_state = nullptr;

using Clock = std::chrono::steady_clock;

long long now_ms()
{
    // Steady time, so changes of the wall clock do not disturb the order of waiting_since values,
    // where 0 means "not waiting".
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The bytes a peek looks at: more than any head a server reads before its own bounds apply.
constexpr std::size_t PEEK_BYTES = 16384;

bool holds_whole_head(std::string_view bytes)
{
    // A bare "\n\n" ends a head too, for clients that send no carriage returns.
    return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

// The user of the process at the other end of a loopback TCP connection, asked of the kernel's
// socket table; nothing when it cannot tell.
std::optional<uid_t> tcp_peer_uid(int fd)
{
    sockaddr_storage local{}, peer{};
    socklen_t llen = sizeof local, plen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0 || local.ss_family != peer.ss_family)
        return std::nullopt;
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } msg{};
    // The header and the request lie in one struct, so its size is the length of the whole
    // message.
    msg.head.nlmsg_len = sizeof msg;
    msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.head.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = static_cast<std::uint8_t>(local.ss_family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    // One bit per TCP state: the peer's socket is found even if it has already begun to close.
    msg.req.idiag_states = ~0u;
    msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // The peer's own socket: its source is our peer, its destination is us.
    if (local.ss_family == AF_INET) {
        const auto& l = reinterpret_cast<const sockaddr_in&>(local);
        const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
        // Ports and addresses are in network byte order on both sides, so they are copied without
        // conversion.
        msg.req.id.idiag_sport = p.sin_port;
        msg.req.id.idiag_dport = l.sin_port;
        std::memcpy(msg.req.id.idiag_src, &p.sin_addr, sizeof p.sin_addr);
        std::memcpy(msg.req.id.idiag_dst, &l.sin_addr, sizeof l.sin_addr);
    } else if (local.ss_family == AF_INET6) {
        const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
        const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
        msg.req.id.idiag_sport = p.sin6_port;
        msg.req.id.idiag_dport = l.sin6_port;
        std::memcpy(msg.req.id.idiag_src, &p.sin6_addr, sizeof p.sin6_addr);
        std::memcpy(msg.req.id.idiag_dst, &l.sin6_addr, sizeof l.sin6_addr);
    } else {
        return std::nullopt;
    }
    const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return std::nullopt;
    std::optional<uid_t> uid;
    // The accept thread makes this query, so a reply that never comes may hold it for a second at
    // most.
    timeval bound{1, 0};
    ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (::send(nl, &msg, sizeof msg, 0) == static_cast<ssize_t>(sizeof msg)) {
        alignas(nlmsghdr) char buf[8192];
        const ssize_t got = ::recv(nl, buf, sizeof buf, 0);
        const std::size_t size = got > 0 ? static_cast<std::size_t>(got) : 0;
        // One datagram can carry several messages. Each length is checked against its own header
        // and the bytes received before the message is used; a length of 0 would otherwise keep
        // the loop on the same spot.
        for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
            const auto* h = reinterpret_cast<const nlmsghdr*>(buf + at);
            if (h->nlmsg_len < sizeof(nlmsghdr) || at + h->nlmsg_len > size || h->nlmsg_type == NLMSG_ERROR ||
                h->nlmsg_type == NLMSG_DONE)
                break;
            if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                uid = reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
                break;
            }
            // Messages start on four-byte boundaries: one of 70 bytes is followed by the next at
            // offset 72.
            at += NLMSG_ALIGN(h->nlmsg_len);
        }
    }
    ::close(nl);
    return uid;
}

// Closes a connection that was never served: what it sent is read first, so it sees an
// orderly end rather than a reset.
void drop(int fd)
{
    // At most 16 reads of 4096 bytes, 64 KiB in all, and none that blocks, so a client that keeps
    // sending cannot hold up the accept thread.
    char buf[4096];
    for (int i = 0; i < 16 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd);
}

// Whether the process at the other end runs as this user, where the system can tell.
bool same_user(int fd)
{
    // SO_PEERCRED names a user for Unix sockets. For TCP the uid comes back as -1, and the
    // kernel's socket table is asked instead.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid != static_cast<uid_t>(-1))
        return cred.uid == ::getuid();
    const auto uid = tcp_peer_uid(fd);
    return !uid || *uid == ::getuid();
}

}  // namespace

// Call this when starting to wait for a request. It marks the connection as waiting, which lets
// end_longest_waiting pick it, until request_begun clears the mark. The first request gets the
// head limit, since its bytes are already there; later ones get the idle limit.
std::chrono::steady_clock::time_point request_deadline()
{
    if (t_state)
        t_state->waiting_since = now_ms();
    const long ms = t_first_request ? t_head_ms : t_idle_ms;
    t_first_request = false;
    return Clock::now() + std::chrono::milliseconds(ms);
}

// The earlier of the two limits wins: with 30 s left and a head limit of 10 s it is 10 s from now,
// with 4 s left it stays at 4 s.
std::chrono::steady_clock::time_point head_deadline(std::chrono::steady_clock::time_point deadline)
{
    return std::min(deadline, Clock::now() + std::chrono::milliseconds(t_head_ms));
}

// From here on the connection counts as busy and is not ended to make room for another.
void request_begun()
{
    if (t_state)
        t_state->waiting_since = 0;
}

// Returns what recv returns: the byte count, 0 at the end of the stream, or -1 with errno set,
// which is ETIMEDOUT once the deadline has passed.
ssize_t recv_before(int fd, char* buf, std::size_t len, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // The cast drops fractions, so less than a whole millisecond left counts as expired.
        // Without this test a negative value would make poll wait without limit.
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        // A cut or stop shuts the socket down, which ends this wait too.
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of a second at most keeps the value within int; the loop works out the
        // rest anew.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, len, MSG_DONTWAIT);
        // poll may report data that recv then does not find, so this is no error but another
        // round.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        return n;
    }
}

bool serving_stopped()
{
    // False on a thread that serves no connection.
    return t_serving_stop && t_serving_stop->load();
}

const std::atomic<bool>* serving_stop_flag()
{
    return t_serving_stop;
}

LoopbackListener::LoopbackListener(std::string thread_name) : _name(std::move(thread_name)) {}

LoopbackListener::~LoopbackListener()
{
    // A std::thread destroyed while still joinable ends the process, so the acceptor must be
    // joined here.
    stop();
}

bool LoopbackListener::running() const
{
    std::lock_guard lock(_state);
    return _listen_fd >= 0;
}

void LoopbackListener::set_limits(std::size_t max_connections, long idle_ms, long head_ms)
{
    std::lock_guard lock(_state);
    // Values below 1 are raised to 1; with 0 connections no request would ever get a slot.
    _max_connections = std::max<std::size_t>(1, max_connections);
    _idle_ms = std::max(1L, idle_ms);
    _head_ms = std::max(1L, head_ms);
}

int LoopbackListener::start(const std::string& host, Serve serve)
{
    // Held throughout, so two callers cannot both find _listen_fd unset and open a socket each.
    std::lock_guard lock(_state);
    if (_listen_fd >= 0)
        throw std::logic_error("the listener is already running");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The host must be a numeric address, so no name lookup takes place; "0" as the port leaves
    // the choice to the kernel.
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), "0", &hints, &res); rc != 0)
        throw std::runtime_error("cannot listen on " + host + ": " + ::gai_strerror(rc));
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, ::freeaddrinfo);

    // Non-blocking, because accept_all calls accept until nothing is left and would otherwise hang
    // on the last call.
    const int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot make a socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // getsockname comes after bind, when the chosen port is known. The pipe comes last, so a
    // failure anywhere in this chain leaves only fd to close.
    if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 512) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(_wake, O_CLOEXEC) != 0) {
        // Saved at once, as close may change errno.
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::generic_category(), "cannot listen on " + host);
    }
    const int port = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                                : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    _listen_fd = fd;
    _serve = std::move(serve);
    // An earlier stop() or cut() left this set, and new connections would see serving_stopped()
    // from the start.
    _stopping = false;
    try {
        _acceptor = std::thread(&LoopbackListener::accept_loop, this);
    } catch (...) {
        ::close(_listen_fd);
        ::close(_wake[0]);
        ::close(_wake[1]);
        // Back to the state before start: running() is false, stop() does nothing and start() may
        // be tried again.
        _listen_fd = _wake[0] = _wake[1] = -1;
        throw;
    }
    return port;
}

// Shuts the sockets down without closing them: that wakes a thread blocked on one, while the
// descriptor stays valid until the thread itself closes it.
void LoopbackListener::shut_open_connections()
{
    std::lock_guard lock(_open_mutex);
    for (const auto& [fd, state] : _open)
        ::shutdown(fd, SHUT_RDWR);
}

// Ends the connections being served but not the listening: the accept thread and its socket stay
// until stop(). It does not take _state, so it need not wait for a stop() in progress.
void LoopbackListener::cut()
{
    _stopping = true;
    shut_open_connections();
}

// The order matters. Once the acceptor is joined, nothing more enters _open and _waiting has no
// other user. Only then are the open connections shut down; done earlier, one handed over in
// between would be missed and hold up join_all. A second call returns at once.
void LoopbackListener::stop()
{
    std::lock_guard lock(_state);
    if (_listen_fd < 0)
        return;
    _stopping = true;
    const char b = 1;
    // The byte makes the poll in accept_loop return; a write interrupted by a signal is repeated.
    while (::write(_wake[1], &b, 1) < 0 && errno == EINTR) {
    }
    _acceptor.join();
    for (const Waiting& w : _waiting)
        ::close(w.fd);
    _waiting.clear();
    ::close(_listen_fd);
    ::close(_wake[0]);
    ::close(_wake[1]);
    _listen_fd = _wake[0] = _wake[1] = -1;
    shut_open_connections();
    _connections.join_all();
}

// The accept thread takes every connection at once and holds it, without a thread, until its
// first head is whole; only then does a connection thread serve it. A client that sends half a
// head (or nothing) thus holds no slot, a full queue of such clients loses its oldest, and a
// connection waiting for its next request makes room for one that has a request.
void LoopbackListener::accept_loop()
{
    // Linux thread names hold 15 characters and a terminating zero; a longer name would be
    // refused.
    pthread_setname_np(pthread_self(), _name.substr(0, 15).c_str());
    std::vector<pollfd> fds;
    for (;;) {
        hand_over_whole();
        // Built after the handover, so that entry i + 2 belongs to _waiting[i]. read_waiting
        // relies on this and must run before accept_all changes the queue.
        fds.assign({{_listen_fd, POLLIN, 0}, {_wake[0], POLLIN, 0}});
        auto next = Clock::time_point::max();
        // A whole request waits for a slot as long as it takes (their number is bounded); a
        // head still coming, only the head bound.
        for (const Waiting& w : _waiting) {
            // A whole request asks for no events: its unread bytes would make poll return at once,
            // again and again.
            fds.push_back({w.fd, static_cast<short>(w.whole ? 0 : POLLIN | POLLRDHUP), 0});
            if (!w.whole)
                next = std::min(next, w.accepted + std::chrono::milliseconds(_head_ms));
        }
        // -1 waits without limit. Otherwise the wait lasts until the next head limit, plus one
        // because the cast drops fractions: 2.7 ms becomes 3, so the loop does not wake just too
        // early.
        int wait_ms = -1;
        if (next != Clock::time_point::max())
            wait_ms = static_cast<int>(std::clamp<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1, 0, 1000));
        // Nothing wakes the accept thread when a slot is freed, so it looks again every 20 ms
        // while a whole request waits.
        bool whole_waits = false;
        for (const Waiting& w : _waiting)
            whole_waits = whole_waits || w.whole;
        if (whole_waits)  // a slot may free at any moment
            wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);
        if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        read_waiting(fds.data() + 2);
        if (fds[0].revents & POLLIN)
            accept_all();
    }
}

void LoopbackListener::accept_all()
{
    for (;;) {
        // The accepted socket does not inherit SOCK_NONBLOCK from the listening one, so reads here
        // and in the helpers pass MSG_DONTWAIT.
        const int fd = ::accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors and the like: wait a moment (or for stop) rather than spin.
            if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN && errno != EWOULDBLOCK) {
                // The pipe is only polled, not read, so the byte from stop() is still there for
                // accept_loop.
                pollfd wake{_wake[0], POLLIN, 0};
                ::poll(&wake, 1, 50);
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (!same_user(fd)) {
            drop(fd);
            continue;
        }
        if (_waiting.size() >= MAX_WAITING) {
            // The queue is in order of arrival, so the first match is the oldest. Only if every
            // entry holds a whole request does the oldest of those go.
            const auto oldest =
                std::find_if(_waiting.begin(), _waiting.end(), [](const Waiting& w) { return !w.whole; });
            const auto gone = oldest != _waiting.end() ? oldest : _waiting.begin();
            drop(gone->fd);
            _waiting.erase(gone);
        }
        _waiting.push_back({fd, Clock::now()});
    }
}

void LoopbackListener::read_waiting(const pollfd* fds)
{
    const auto now = Clock::now();
    std::vector<Waiting> kept;
    kept.reserve(_waiting.size());
    std::string peek(PEEK_BYTES, '\0');
    for (std::size_t i = 0; i < _waiting.size(); ++i) {
        Waiting w = _waiting[i];
        // Applies only while the head is incomplete; a whole request may wait longer for its slot.
        bool gone = !w.whole && now >= w.accepted + std::chrono::milliseconds(_head_ms);
        if (!gone && !w.whole && (fds[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) {
            // MSG_PEEK leaves the bytes in the socket, where the connection thread reads them
            // again from the start.
            const ssize_t n = ::recv(w.fd, peek.data(), peek.size(), MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                gone = true;
            } else if (n > 0) {
                // With 100 bytes seen, the low-water mark becomes 101, since poll would otherwise
                // report the same bytes at once. A whole request sets it back to 1, or the serving
                // thread could wait in poll with data at hand. A full peek buffer counts as whole,
                // because looking again would show no more.
                const auto got = static_cast<std::size_t>(n);
                // A client that has ended its side sends no more: the server answers what came.
                w.whole = got >= PEEK_BYTES || holds_whole_head(std::string_view(peek.data(), got)) ||
                          (fds[i].revents & (POLLRDHUP | POLLHUP)) != 0;
                // Woken again only once more bytes came than those looked at.
                int low = w.whole ? 1 : static_cast<int>(got + 1);
                ::setsockopt(w.fd, SOL_SOCKET, SO_RCVLOWAT, &low, sizeof low);
            }
        }
        if (gone)
            drop(w.fd);
        else
            kept.push_back(w);
    }
    _waiting.swap(kept);
}

// Serves whole requests in order of arrival while slots are free, passing over incomplete ones.
void LoopbackListener::hand_over_whole()
{
    for (auto it = _waiting.begin(); it != _waiting.end();) {
        if (!it->whole) {
            ++it;
            continue;
        }
        bool full;
        {
            std::lock_guard lock(_open_mutex);
            // Only this thread adds to _open, so after the unlock the count can fall but not rise,
            // and the limit holds.
            full = _open.size() >= _max_connections;
        }
        if (full) {
            end_longest_waiting();  // its thread frees the slot in a moment
            return;
        }
        const int fd = it->fd;
        // Out of the queue before it is served: from now on the connection thread owns and closes
        // the descriptor.
        it = _waiting.erase(it);
        serve_on_thread(fd);
    }
}

bool LoopbackListener::end_longest_waiting()
{
    std::lock_guard lock(_open_mutex);
    // While that connection is still in _open its slot is about to be freed. Without this test,
    // each 20 ms pass would end one more connection for the same request.
    if (_ending >= 0 && _open.count(_ending))
        return true;  // the one ended last is still going
    _ending = -1;
    int longest = -1;
    long long since = 0;
    for (const auto& [fd, state] : _open) {
        const long long s = state->waiting_since.load();
        // A mark of 0 is a busy connection and is skipped. Of marks 500 and 900 the one at 500 has
        // waited longer and is chosen.
        if (s > 0 && (longest < 0 || s < since)) {
            longest = fd;
            since = s;
        }
    }
    if (longest < 0)
        return false;
    _ending = longest;
    ::shutdown(longest, SHUT_RDWR);
    return true;
}

void LoopbackListener::serve_on_thread(int fd)
{
    auto state = std::make_shared<ConnectionState>();
    {
        std::lock_guard lock(_open_mutex);
        // Entered before the thread starts, so the slot counts at once and a cut() reaches the
        // connection.
        _open[fd] = state;
    }
    try {
        _connections.start(_name, [this, fd, state] {
            // Closed under the lock, so a cut never shuts down a descriptor number that was reused.
            struct Close {
                LoopbackListener* self;
                int fd;
                // Runs however _serve is left, so the slot is freed also when it throws and the
                // exception is caught further up.
                ~Close()
                {
                    t_serving_stop = nullptr;
                    t_state = nullptr;
                    std::lock_guard lock(self->_open_mutex);
                    ::shutdown(fd, SHUT_WR);
                    ::close(fd);
                    self->_open.erase(fd);
                }
            } close{this, fd};
            t_serving_stop = &_stopping;
            t_idle_ms = _idle_ms;
            t_head_ms = _head_ms;
            t_first_request = true;
            t_state = state.get();
            _serve(fd);
        });
    } catch (...) {
        // No thread took the descriptor, so it is closed here. The exception stops here too:
        // leaving accept_loop, it would end the process.
        std::lock_guard lock(_open_mutex);
        _open.erase(fd);
        ::close(fd);
    }
}

// Returns an empty string on failure. An IPv6 host goes in brackets, to set its colons apart from
// the one before the port.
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
    // One deadline for the whole call, not for each piece: a peer that reads slowly but steadily
    // still runs into it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(t_idle_ms);
    while (len > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return; the default SIGPIPE would end the
        // process.
        const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            // A cut or stop shuts the socket down, which ends this wait too.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        // send may take only part of the data. On a false return, some of it may already have gone
        // out.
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
