/*
 * Serves one file over HTTP so that a player can fetch its decrypted bytes from a URL. start()
 * hands serve() to the listener as the connection handler, and serve() loops over the requests of
 * one connection. Each pass parses a request through a buffered Reader, checks version, Host,
 * method and path in that order, and only then asks the shared RangeReader for the size and the
 * bytes. A failure before the head is sent becomes a status code; after it, ending the connection
 * is the only signal left.
 */
#include "vault/loopback.h"

#include "corvane_vault/detail/ossl.h"
#include "corvane_vault/detail/text.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace cor_vault {

using namespace corvane_vault;

namespace {

using crv::send_all;

constexpr std::size_t kMaxHead = 65536;              // a request head beyond this is refused
constexpr std::int64_t kMaxDiscardedBody = 1 << 20;  // bodies of GET/HEAD are read and dropped up to this

using Headers = std::vector<std::pair<std::string, std::string>>;

// Bytes are escaped one at a time, so "a b" becomes "a%20b" and a two-byte UTF-8 letter becomes
// two escapes. A slash turns into %2F, which keeps the name a single path segment.
std::string quote_name(std::string_view name)
{
    if (name.empty())
        name = "file";
    std::string out;
    for (unsigned char c : name) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '.' || c == '-' || c == '~';
        if (unreserved)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7f may be.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string ascii_trim(std::string_view s)
{
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return "";
    std::size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// Invalid UTF-8 bytes become "?", so the error text is always valid UTF-8.
std::string utf8_or_replaced(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        detail::CodePoint cp = detail::decode_utf8(s, i);
        if (cp.cp == detail::kInvalid)
            out += '?';
        else
            out.append(s.substr(i, cp.len));
        i += cp.len;
    }
    return out;
}

struct Request {
    std::string method;
    std::string target;
    std::string version;
    Headers headers;

    // The first header of that name, matched without regard to case.
    const std::string* header(std::string_view lower_name) const
    {
        // Only the stored key is folded, so lower_name must already be lower case. The result
        // points into headers and is valid only while that vector is left unchanged.
        for (auto& [k, v] : headers)
            if (lower(k) == lower_name)
                return &v;
        return nullptr;
    }
};

// Reads from the socket through a buffer that carries bytes over between requests.
class Reader {
public:
    explicit Reader(int fd) : _fd(fd) {}

    // One line without its line break. nullopt at the end of the stream, on an
    // error, or when the line would pass the budget (then over_budget is set).
    std::optional<std::string> line(std::size_t& budget)
    {
        for (;;) {
            std::size_t nl = _buf.find('\n', _pos);
            if (nl != std::string::npos) {
                // The length includes the line feed, so a blank line costs budget too. "GET /
                // HTTP/1.1" with CR LF costs 16 bytes and is returned as 14.
                std::size_t len = nl - _pos + 1;
                if (len > budget) {
                    over_budget = true;
                    return std::nullopt;
                }
                budget -= len;
                std::string l = _buf.substr(_pos, len - 1);
                _pos = nl + 1;
                if (!l.empty() && l.back() == '\r')
                    l.pop_back();
                return l;
            }
            // No line feed so far and already more unread bytes than the budget allows: stop here
            // instead of buffering on. With at most 65536 unread bytes before a fill and 16384
            // added by it, the unread part of the buffer stays bounded.
            if (_buf.size() - _pos > budget) {
                over_budget = true;
                return std::nullopt;
            }
            if (!fill())
                return std::nullopt;
        }
    }

    bool discard(std::int64_t n)
    {
        while (n > 0) {
            // Bytes already buffered are used up first, since the start of the body often arrives
            // together with the head. The socket is read only when the buffer is empty, so bytes
            // after the body stay for the next request.
            if (_pos == _buf.size() && !fill())
                return false;
            auto avail = static_cast<std::int64_t>(_buf.size() - _pos);
            auto take = std::min(n, avail);
            _pos += static_cast<std::size_t>(take);
            n -= take;
        }
        return true;
    }

    // Not cleared again: serve() ends the connection after such a request, so this reader is not
    // used afterwards.
    bool over_budget = false;
    // When the request now read must be complete (see crv::request_deadline).
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

private:
    bool fill()
    {
        // Drops what was consumed and moves the unread rest to the front, so the buffer does not
        // grow over a long connection. Positions taken before this call are no longer valid, which
        // is why line() searches again from _pos.
        if (_pos > 0) {
            _buf.erase(0, _pos);
            _pos = 0;
        }
        char tmp[16384];
        for (;;) {
            ssize_t n = crv::recv_before(_fd, tmp, sizeof tmp, deadline);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero is the end of the stream and a negative value an error; callers treat both as
            // the end of the connection.
            if (n <= 0)
                return false;
            _buf.append(tmp, static_cast<std::size_t>(n));
            deadline = crv::head_deadline(deadline);
            return true;
        }
    }

    int _fd;
    std::string _buf;
    std::size_t _pos = 0;
};

enum class ReadResult { ok, closed, bad, too_large };

ReadResult read_request(Reader& in, Request& req)
{
    // Set anew for each request, because fill() changes the deadline as bytes arrive.
    in.deadline = crv::request_deadline();
    // One budget covers the blank lines, the request line and the header lines together, so
    // neither many short lines nor one long line can get past kMaxHead.
    std::size_t budget = kMaxHead;
    std::optional<std::string> first;
    do {  // blank lines before a request line are tolerated
        first = in.line(budget);
        if (!first)
            return in.over_budget ? ReadResult::too_large : ReadResult::closed;
    } while (first->empty());

    std::vector<std::string> words;
    // Splits at spaces and skips empty words, so a run of spaces counts as one separator. Anything
    // but exactly three words is refused below.
    for (std::size_t i = 0; i < first->size();) {
        std::size_t j = first->find(' ', i);
        if (j == std::string::npos)
            j = first->size();
        if (j > i)
            words.push_back(first->substr(i, j - i));
        i = j + 1;
    }
    // Only the prefix is checked here; serve() answers a well-formed but unsupported version with
    // 505 instead of 400.
    if (words.size() != 3 || !words[2].starts_with("HTTP/"))
        return ReadResult::bad;
    req.method = words[0];
    req.target = words[1];
    req.version = words[2];
    for (;;) {
        std::optional<std::string> l = in.line(budget);
        // A stream that ends inside the headers counts as closed, so an incomplete request gets no
        // answer.
        if (!l)
            return in.over_budget ? ReadResult::too_large : ReadResult::closed;
        if (l->empty())
            break;
        std::size_t colon = l->find(':');
        if (colon == std::string::npos || colon == 0)
            return ReadResult::bad;
        req.headers.emplace_back(l->substr(0, colon), ascii_trim(std::string_view(*l).substr(colon + 1)));
    }
    return ReadResult::ok;
}

struct Answer {
    int status;
    Headers headers;
    std::string body;
};

bool send_head(int fd, int status, const Headers& headers)
{
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, crv::http_reason(status));
    for (auto& [k, v] : headers)
        head += k + ": " + v + "\r\n";
    head += "\r\n";
    return send_all(fd, head.data(), head.size());
}

// Status line, headers in their order, then the body unless empty or HEAD.
bool send_answer(int fd, const Answer& a, bool head_only)
{
    if (!send_head(fd, a.status, a.headers))
        return false;
    if (!a.body.empty() && !head_only)
        return send_all(fd, a.body.data(), a.body.size());
    return true;
}

Answer plain_error(int status, std::string text)
{
    // The length has to be taken before text is moved into the answer. "Connection: close" matches
    // serve(), which returns after each plain_error().
    Headers h = {{"Content-Type", "text/plain; charset=utf-8"},
                 {"Content-Length", std::to_string(text.size())},
                 {"Connection", "close"}};
    return {status, std::move(h), std::move(text)};
}

}  // namespace

LoopbackServer::LoopbackServer(std::shared_ptr<RangeReader> reader, std::string content_type, std::string_view name,
                               std::string host, std::int64_t piece_size)
    : _reader(std::move(reader))
    , _content_type(std::move(content_type))
    , _name(quote_name(name))
    , _host(std::move(host))
    , _piece_size(piece_size)
{
    if (!_reader)
        throw std::invalid_argument("a stream server needs a reader");
    if (_piece_size <= 0)
        throw std::invalid_argument("piece_size must be positive");
    // The token is 128 random bits in URL-safe text. Only the raw bytes are wiped; _token has to
    // stay, as path() builds the URL and the comparison value from it.
    std::uint8_t raw[16];
    detail::random_bytes(raw, sizeof raw);
    _token = detail::b64u_encode(raw, sizeof raw);
    OPENSSL_cleanse(raw, sizeof raw);
}

LoopbackServer::~LoopbackServer()
{
    // The connection threads use the members through this, so they must be finished before the
    // members are destroyed.
    close();
}

std::string LoopbackServer::start()
{
    std::lock_guard lk(_state);
    if (_started)
        throw std::invalid_argument("start() was already called");
    const int port = _listener.start(_host, [this](int fd) { serve(fd); });
    // Set only after the listener has started: if that throws, start() can be tried again.
    _started = true;
    // An IPv6 address needs brackets in a URL so that its colons are not taken for the port
    // separator: "::1" becomes "[::1]".
    const std::string host = _host.find(':') == std::string::npos ? _host : "[" + _host + "]";
    return fmt::format("http://{}:{}{}", host, port, path());
}

void LoopbackServer::set_limits(std::size_t max_connections, long idle_ms)
{
    _listener.set_limits(max_connections, idle_ms);
}

void LoopbackServer::refuse()
{
    _listener.cut();
}

void LoopbackServer::close()
{
    // Ends the open connections too: a player must not go on reading decrypted
    // bytes after the stream was closed.
    _listener.stop();
}

void LoopbackServer::serve(int fd)
{
    // Lives as long as the connection, not one request: bytes of a following request may already
    // be in its buffer.
    Reader in(fd);
    const std::string own_host = crv::local_authority(fd);

    while (!_listener.stopping()) {
        Request req;
        ReadResult rr = read_request(in, req);
        if (rr == ReadResult::closed)
            return;
        crv::request_begun();
        if (rr == ReadResult::too_large) {
            send_answer(fd, plain_error(431, "Request header fields too large"), false);
            return;
        }
        if (rr == ReadResult::bad) {
            send_answer(fd, plain_error(400, "Bad request"), false);
            return;
        }
        if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") {
            send_answer(fd, plain_error(505, "HTTP version not supported"), false);
            return;
        }
        // A web page can reach the loopback address under a host name it controls (DNS
        // rebinding); only a request that names this server's own address is served.
        const std::string* host_hdr = req.header("host");
        if (!host_hdr || lower(*host_hdr) != own_host) {
            send_answer(fd, plain_error(403, "Forbidden"), req.method == "HEAD");
            return;
        }
        const std::string* connection_hdr = req.header("connection");
        std::string conn_value = connection_hdr ? lower(*connection_hdr) : "";
        // HTTP/1.1 connections stay open unless the client says close; HTTP/1.0 connections end
        // unless it asks for keep-alive.
        bool keep_alive = req.version == "HTTP/1.1" ? conn_value != "close" : conn_value == "keep-alive";

        // Bodies are not expected on GET or HEAD: a small one is dropped, past
        // that (or chunked) the connection ends after this answer.
        if (req.header("transfer-encoding"))
            keep_alive = false;
        if (const std::string* cl = req.header("content-length")) {
            // Stays -1 when the value is not a number, which the check below treats like a body
            // that is too large. A body left unread must end the connection, or its bytes would be
            // parsed as the next request line.
            std::int64_t n = -1;
            try {
                n = detail::to_int(detail::Json(*cl));
            } catch (const std::invalid_argument&) {
            }
            if (n < 0 || n > kMaxDiscardedBody || !in.discard(n))
                keep_alive = false;
        }

        bool head_only = req.method == "HEAD";
        if (req.method != "GET" && !head_only) {
            send_answer(fd, plain_error(501, "Unsupported method"), false);
            return;
        }

        // The path is compared as sent, without percent-decoding; a query is ignored.
        std::string target = req.target.substr(0, req.target.find('?'));
        const std::string own = path();
        // In constant time: how long a near miss took tells nothing about the token.
        if (target.size() != own.size() || CRYPTO_memcmp(target.data(), own.data(), own.size()) != 0) {
            send_answer(fd, {404, {{"Content-Length", "0"}, {"Connection", "close"}}, ""}, head_only);
            return;
        }

        std::int64_t total;
        try {
            // Asked before anything is sent, so that a failure can still be reported as a 502 with
            // a message.
            total = _reader->size();
        } catch (const std::exception& e) {
            std::string msg = utf8_or_replaced(std::string("The file could not be played: ") + e.what());
            send_answer(fd, plain_error(502, std::move(msg)), head_only);
            return;
        } catch (...) {
            send_answer(fd, plain_error(502, "The file could not be played: unknown error"), head_only);
            return;
        }

        Headers headers = {{"Content-Type", _content_type},
                           {"Accept-Ranges", "bytes"},
                           {"Cache-Control", "no-store"},
                           {"Content-Disposition", "inline"}};
        // An empty file has no last byte, and end would become -1 below. It is answered with 200
        // before a Range header is looked at.
        if (total == 0) {
            headers.emplace_back("Content-Length", "0");
            if (!send_answer(fd, {200, headers, ""}, head_only) || !keep_alive)
                return;
            continue;
        }

        std::int64_t start = 0, end = total - 1;
        int status = 200;
        const std::string* range_hdr = req.header("range");
        // A header that yields neither a range nor an unsatisfiable one leaves status 200 and the
        // whole file.
        HttpRange asked = range_hdr ? parse_http_range(*range_hdr, total) : HttpRange{};
        if (asked.is_unsatisfiable()) {
            headers.emplace_back("Content-Range", fmt::format("bytes */{}", total));
            headers.emplace_back("Content-Length", "0");
            if (!send_answer(fd, {416, headers, ""}, head_only) || !keep_alive)
                return;
            continue;
        }
        if (asked.is_range()) {
            start = asked.start;
            // A range answer is capped at MAX_PART bytes. Content-Range carries the shortened end,
            // so the player sees what it got and can ask for the rest. An answer with 200 is not
            // capped.
            end = std::min(asked.end, start + MAX_PART - 1);
            status = 206;
            headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", start, end, total));
        }
        // Both ends are inclusive: 0 to 99 is 100 bytes. From here on the body must match this
        // length exactly.
        headers.emplace_back("Content-Length", std::to_string(end - start + 1));
        if (!send_head(fd, status, headers))
            return;
        if (head_only) {
            if (!keep_alive)
                return;
            continue;
        }

        try {
            for (std::int64_t pos = start; pos <= end;) {
                if (_listener.stopping())
                    return;
                // With 2500000 bytes and the default piece of 1048576, the reads are 0-1048575,
                // 1048576-2097151 and 2097152-2499999.
                std::int64_t last = std::min(end, pos + _piece_size - 1);
                Bytes piece = _reader->read(pos, last);
                // A piece of the wrong size would put the body out of step with the Content-Length
                // already sent, so the connection ends.
                if (static_cast<std::int64_t>(piece.size()) != last - pos + 1)
                    return;
                bool sent = send_all(fd, reinterpret_cast<const char*>(piece.data()), piece.size());
                // Wiped before the result of the send is looked at, so a failed send clears the
                // decrypted piece as well.
                OPENSSL_cleanse(piece.data(), piece.size());
                if (!sent)
                    return;
                pos = last + 1;
            }
        } catch (...) {
            return;  // the answer is cut short and the connection ends, silently
        }
        if (!keep_alive)
            return;
    }
}

}  // namespace cor_vault
