/*
 * Runs a small HTTPS/1.1 server inside the test process. The constructor loads the certificate,
 * binds the socket and starts an accept thread; each accepted connection then gets its own thread,
 * which parses requests, calls the handler and writes the reply until either side ends the
 * connection. The handler is called without a lock, so with several connections open it can run on
 * several threads at once and must guard its own state. The accept thread, the workers and stop()
 * share the lists of open sockets and threads under one mutex, and the stop flag is never reset,
 * so a stopped server cannot be started again.
 */
#include "support/https_server/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#ifndef CRV_TEST_CA_DIR
#define CRV_TEST_CA_DIR ""
#endif

namespace crvtest {

namespace {
std::string lower(std::string s)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

const char* reason_of(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        // Any other status still yields a well-formed status line, for example 418 becomes
        // "HTTP/1.1 418 Status".
        return "Status";
    }
}
}  // namespace

std::string percent_decode(const std::string& s, bool plus_is_space)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Only a % followed by two hex digits is decoded, so "%41" gives "A" while "%4" and "%zz"
        // stay as they are. The bound on i + 2 keeps both digit reads inside the string.
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) &&
            std::isxdigit((unsigned char)s[i + 2])) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (s[i] == '+' && plus_is_space) {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string HttpRequest::header(const std::string& name) const
{
    const std::string n = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == n)
            return v;
    return {};
}

std::vector<std::pair<std::string, std::string>> HttpRequest::params() const
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    // The last part sets amp to query.size(), so pos ends one past it and the loop stops. "a=1&&b"
    // gives (a, 1) and (b, ""): the empty part between the two ampersands is skipped, and a name
    // without = gets an empty value.
    while (pos <= query.size() && !query.empty()) {
        size_t amp = query.find('&', pos);
        if (amp == std::string::npos)
            amp = query.size();
        std::string part = query.substr(pos, amp - pos);
        if (!part.empty()) {
            size_t eq = part.find('=');
            // The split comes before the decoding, so an encoded = or & inside a value does not
            // cut it; only the first = separates name from value.
            if (eq == std::string::npos)
                out.emplace_back(percent_decode(part), "");
            else
                out.emplace_back(percent_decode(part.substr(0, eq)), percent_decode(part.substr(eq + 1)));
        }
        pos = amp + 1;
    }
    return out;
}

HttpResponse HttpResponse::json(const std::string& body, int status)
{
    return text(body, status, "application/json");
}

HttpResponse HttpResponse::text(const std::string& body, int status, const std::string& type)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.headers.emplace_back("Content-Type", type);
    return r;
}

// The directory is fixed at compile time through CRV_TEST_CA_DIR; whether the file exists shows
// only when it is opened.
std::string test_ca_file(const std::string& name)
{
    return std::string(CRV_TEST_CA_DIR) + "/" + name;
}

HttpsServer::HttpsServer(Handler handler, const std::string& cert_file, const std::string& key_file,
                         const std::string& host, int port)
    : _handler(std::move(handler))
    , _host(host)
{
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("test server: cannot load certificate " + cert_file);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    _ctx = ctx;

    // A colon occurs in IPv6 literals but not in IPv4 ones, so it decides the address family here
    // and the brackets in base_url().
    const bool v6 = host.find(':') != std::string::npos;
    _listen_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // sockaddr_storage is large enough for either address family, so one buffer serves both bind
    // and getsockname.
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    if (::bind(_listen_fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(_listen_fd, 64) != 0)
        throw std::runtime_error("test server: cannot listen on " + host);
    ::getsockname(_listen_fd, reinterpret_cast<sockaddr*>(&ss), &len);
    // Read back from the socket, because with port 0 the real number is known only after bind.
    _port = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    // Started last, since accept_loop() uses the listening socket and its workers use _ctx.
    _acceptor = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer()
{
    // The workers create their TLS sessions from _ctx, so they have to be joined before it is
    // freed.
    stop();
    SSL_CTX_free(static_cast<SSL_CTX*>(_ctx));
}

std::string HttpsServer::base_url() const
{
    const bool v6 = _host.find(':') != std::string::npos;
    return "https://" + (v6 ? "[" + _host + "]" : _host) + ":" + std::to_string(_port);
}

// Ends the accept thread first, so that no worker can be added afterwards, then wakes the workers
// by shutting down their sockets and joins them. A repeated call returns at once. It must not be
// called from the handler, which runs on one of the threads joined here.
void HttpsServer::stop()
{
    if (_stopping.exchange(true))
        return;
    ::shutdown(_listen_fd, SHUT_RDWR);
    ::close(_listen_fd);
    if (_acceptor.joinable())
        _acceptor.join();
    // The threads are moved out and joined without the lock, because each worker takes _mutex on
    // its way out and would otherwise wait for stop() while stop() waits for it.
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(_mutex);
        for (int fd : _open_fds)
            ::shutdown(fd, SHUT_RDWR);
        workers.swap(_workers);
    }
    for (auto& t : workers)
        t.join();
}

void HttpsServer::accept_loop()
{
    while (!_stopping) {
        pollfd p{_listen_fd, POLLIN, 0};
        // The 100 ms limit lets the loop look at _stopping again even when no client connects.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        int fd = ::accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++_accepted;
        // Held until both the socket and its thread are recorded, so even a worker that fails at
        // once cannot remove its socket before the lists are complete.
        std::lock_guard lock(_mutex);
        if (_stopping) {
            ::close(fd);
            break;
        }
        _open_fds.push_back(fd);
        _workers.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpsServer::serve(int fd)
{
    // Reads and writes give up after 10 seconds without progress, so an idle kept-alive connection
    // also ends then.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Without it the handshake's flights wait on the client's delayed ACK (about 40 ms a connection).
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(_ctx));
    SSL_set_fd(ssl, fd);
    // Removing the descriptor and closing it happen under one lock; otherwise stop() could shut
    // down a number the system had already given to another socket.
    auto finish = [&] {
        SSL_free(ssl);
        std::lock_guard lock(_mutex);
        _open_fds.erase(std::remove(_open_fds.begin(), _open_fds.end(), fd), _open_fds.end());
        ::close(fd);
    };
    if (SSL_accept(ssl) != 1) {
        finish();
        return;
    }
    // Lives across requests: bytes read beyond one request stay here and begin the next.
    std::string buf;
    char chunk[16384];
    bool keep_open = true;
    while (keep_open && !_stopping) {
        size_t header_end;
        while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
            int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n <= 0) {
                finish();
                return;
            }
            buf.append(chunk, n);
        }
        HttpRequest req;
        std::string head = buf.substr(0, header_end);
        buf.erase(0, header_end + 4);
        size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        // For "GET /a%20b?x=1 HTTP/1.1" the first and last spaces enclose the target, giving path
        // "/a b" and query "x=1". A + in the path stays a plus.
        size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
        req.method = first.substr(0, sp1);
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t q = req.target.find('?');
        req.path = percent_decode(req.target.substr(0, q), false);
        req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
        size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            if (e == std::string::npos)
                e = head.size();
            std::string line = head.substr(pos, e - pos);
            size_t c = line.find(':');
            if (c != std::string::npos) {
                std::string v = line.substr(c + 1);
                v.erase(0, v.find_first_not_of(' '));
                req.headers.emplace_back(line.substr(0, c), v);
            }
            pos = e + 2;
        }
        // Without a Content-Length the body is taken as empty, and whatever follows the blank line
        // counts as the next request.
        size_t need = 0;
        if (auto cl = req.header("Content-Length"); !cl.empty())
            need = std::stoul(cl);
        while (buf.size() < need) {
            int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n <= 0) {
                finish();
                return;
            }
            buf.append(chunk, n);
        }
        req.body = buf.substr(0, need);
        buf.erase(0, need);
        keep_open = lower(req.header("Connection")) != "close";

        HttpResponse resp = _handler(req);
        if (resp.delay_ms > 0) {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(resp.delay_ms);
            // Sleeps in 20 ms slices so that stop() does not have to sit out a long delay.
            while (!_stopping && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (resp.drop || _stopping)
            break;
        std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason_of(resp.status) + "\r\n";
        // A Content-Length set by the handler is kept, which lets it announce a size that differs
        // from the body sent, for instance in an answer to HEAD.
        bool has_length = false;
        for (const auto& [k, v] : resp.headers) {
            out += k + ": " + v + "\r\n";
            has_length = has_length || lower(k) == "content-length";
        }
        if (!has_length)
            out += "Content-Length: " + std::to_string(req.method == "HEAD" ? 0 : resp.body.size()) + "\r\n";
        out += keep_open ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        const size_t head_size = out.size();
        if (req.method != "HEAD")
            out += resp.body;
        size_t sent = 0;
        while (sent < out.size() && !(_stopping && resp.trickle_ms > 0)) {
            // With trickling, the head goes out in one piece and the body byte by byte: a 100-byte
            // head and 3-byte body make writes of 100, 1, 1 and 1, with a pause before each single
            // byte. Otherwise a write carries at most 1 MiB.
            size_t piece = std::min<size_t>(out.size() - sent, 1 << 20);
            if (resp.trickle_ms > 0 && sent >= head_size) {
                piece = 1;
                std::this_thread::sleep_for(std::chrono::milliseconds(resp.trickle_ms));
            } else if (resp.trickle_ms > 0) {
                piece = head_size - sent;
            }
            int n = SSL_write(ssl, out.data() + sent, static_cast<int>(piece));
            if (n <= 0) {
                keep_open = false;
                break;
            }
            sent += n;
        }
        // After a cut-off answer the client would take the next head for the rest of this body, so
        // the connection cannot be reused.
        if (sent < out.size())
            keep_open = false;
    }
    SSL_shutdown(ssl);
    finish();
}

}  // namespace crvtest
