#include "preview/preview_proxy.h"

#include "base/http_client.h"
#include "base/loopback_listener.h"
#include "preview/media_types.h"

#include <QByteArray>
#include <QString>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace crv::preview {
namespace {

using crv::send_all;

// Checked before each read, so a head can exceed this by one read buffer: 32768 + 8192 = 40960
// bytes at most.
constexpr size_t kMaxHead = 32768;
constexpr size_t kTokenBytes = 18;
// Base64 carries 6 bits a character, so 18 bytes (144 bits) give exactly 24 characters without
// padding. Change both constants together, since find refuses a token of any other length.
constexpr size_t kTokenLength = 24;
const char* const kUserAgent = "CorvaneSyncDesktop/Preview";

std::string lower(std::string s)
{
    // The unsigned char matters: std::tolower is undefined for the negative values a plain char
    // can take for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    // For "  ab " the first kept index is 2 and the last 3, so 3 - 2 + 1 = 2 characters are
    // copied. Text of blanks alone has already returned empty.
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The first value of a header by its lower-case name; empty when absent.
std::string header_value(const http::Pairs& headers, const char* name)
{
    for (const auto& [k, v] : headers)
        if (k == name)
            return v;
    return std::string();
}

// The target keeps its query, and repeated headers stay as separate entries, of which header_value
// gives the first.
struct Head {
    std::string method, target, version;
    http::Pairs headers;  // names lower-cased
};

// Bad earns the client a 400 before the connection ends; Closed ends it without a word.
enum class HeadRead { Ok, Closed, Bad };

// A line break or NUL inside a field would become a header of its own upstream.
bool clean_field(const std::string& s)
{
    // The length is given because the NUL is one of the characters searched for; without it the
    // list would end before the NUL.
    return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Reads one request head; the bytes after it stay in `carry` for the next one. Closed when
// the peer went before sending anything or stayed silent past the idle bound; Bad for a head
// that is too long or malformed.
HeadRead read_head(int fd, std::string& carry, Head& head)
{
    auto deadline = crv::request_deadline();
    size_t end;
    // The search comes before the read, so a second request that arrived along with the first is
    // served from `carry` without waiting on the socket.
    while ((end = carry.find("\r\n\r\n")) == std::string::npos) {
        if (carry.size() > kMaxHead)
            return HeadRead::Bad;
        char buf[8192];
        const ssize_t n = crv::recv_before(fd, buf, sizeof buf, deadline);
        // An interrupted call is repeated with the same deadline, so signals can't stretch the
        // wait.
        if (n < 0 && errno == EINTR)
            continue;
        // A client silent past the idle bound is let go without an answer.
        if (n <= 0)
            return carry.empty() || (n < 0 && errno == ETIMEDOUT) ? HeadRead::Closed : HeadRead::Bad;
        carry.append(buf, static_cast<size_t>(n));
        deadline = crv::head_deadline(deadline);
    }
    crv::request_begun();
    const std::string text = carry.substr(0, end);
    // Drops the head and the four bytes of the blank line after it. What remains is the start of
    // the next request.
    carry.erase(0, end + 4);
    size_t pos = 0;
    bool first = true;
    while (pos <= text.size()) {
        size_t nl = text.find("\r\n", pos);
        if (nl == std::string::npos)
            nl = text.size();
        const std::string line = text.substr(pos, nl - pos);
        pos = nl + 2;
        // Lines are split at CR LF pairs, so what this catches is a lone CR, a lone LF or a NUL
        // left inside one.
        if (!clean_field(line))
            return HeadRead::Bad;
        if (first) {
            first = false;
            // Splits at the first and the last space, so a target may itself contain spaces. With
            // no space, or just one, there is no room for three parts and the head is refused.
            const size_t a = line.find(' '), b = line.rfind(' ');
            if (a == std::string::npos || b == a)
                return HeadRead::Bad;
            head.method = line.substr(0, a);
            head.target = line.substr(a + 1, b - a - 1);
            head.version = line.substr(b + 1);
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return HeadRead::Bad;
        head.headers.emplace_back(lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    // An empty method, from a line that begins with a space, and a version other than HTTP/1.x are
    // refused here.
    return !head.method.empty() && head.version.rfind("HTTP/1.", 0) == 0 ? HeadRead::Ok : HeadRead::Bad;
}

std::string http_date()
{
    char buf[64];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The _r form fills our own struct, so connections served at the same time don't share a
    // buffer.
    gmtime_r(&now, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Adds the Date and Server lines and the blank line that ends the head. The caller must give
// Content-Length or close the connection after the body, or the client can't tell where the answer
// ends.
bool send_head(int fd, long status, const Fields& fields)
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + crv::http_reason(status) + "\r\n";
    for (const auto& [k, v] : fields)
        out += k + ": " + v + "\r\n";
    out += "Date: " + http_date() + "\r\nServer: CorvaneSyncPreview\r\n\r\n";
    return send_all(fd, out.data(), out.size());
}

// The standard error answer: a short HTML body (none for HEAD); the connection closes after it.
void send_error(int fd, long status, bool head_only)
{
    const std::string body =
        "<html><body><h1>" + std::to_string(status) + " " + crv::http_reason(status) + "</h1></body></html>";
    // The length is that of the body even for HEAD, where the body itself is not sent. Failed
    // sends are ignored because each caller ends the connection next.
    send_head(fd, status,
              {{"Content-Type", "text/html; charset=utf-8"},
               {"Content-Length", std::to_string(body.size())},
               {"Connection", "close"}});
    if (!head_only)
        send_all(fd, body.data(), body.size());
}

std::string html_escape(const std::string& s)
{
    // Works character by character, so the ampersand of an entity just added is not escaped again.
    // Both kinds of quote are covered because results also go into attributes.
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#x27;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A request path as the log may show it: the token piece is left out.
std::string loggable_path(const std::string& path)
{
    for (const char* what : {"/preview/", "/player/"}) {
        if (path.rfind(what, 0) != 0)
            continue;
        const size_t start = std::strlen(what);
        const size_t end = path.find('/', start);
        // "/preview/TOKEN/a.mp4" keeps its prefix and "/a.mp4" with a mark between them. With no
        // slash after the token, nothing after the mark is kept.
        return std::string(what) + "\xE2\x80\xA6" + (end == std::string::npos ? std::string() : path.substr(end));
    }
    return path;
}

std::string loggable(const std::string& url)
{
    return loggable_url(QString::fromStdString(url)).toStdString();
}

std::string new_token()
{
    unsigned char raw[kTokenBytes];
    // Throwing here makes add fail before anything is stored, instead of handing out an address
    // with a guessable token.
    if (RAND_bytes(raw, sizeof raw) != 1)
        throw std::runtime_error("no random bytes for a preview token");
    // The URL alphabet has no slash or plus, so the token stays one path segment and needs no
    // escaping.
    const QByteArray b64 = QByteArray(reinterpret_cast<const char*>(raw), sizeof raw)
                               .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    OPENSSL_cleanse(raw, sizeof raw);
    return b64.toStdString();
}

}  // namespace

PreviewProxy::PreviewProxy(LogFn log) : _log(std::move(log)) {}

PreviewProxy::~PreviewProxy()
{
    // The listener's callback holds `this`, so it has to be stopped before the members it uses are
    // destroyed.
    stop();
}

void PreviewProxy::note(bool warning, const std::string& line) const
{
    if (_log)
        _log(warning, line);
}

bool PreviewProxy::running() const
{
    return _listener.running();
}

void PreviewProxy::start()
{
    // A second start while running does nothing, so the port in addresses already handed out stays
    // valid.
    if (_listener.running())
        return;
    _port = _listener.start("127.0.0.1", [this](int fd) { serve(fd); });
}

void PreviewProxy::set_limits(std::size_t max_connections, long idle_ms)
{
    _listener.set_limits(max_connections, idle_ms);
}

void PreviewProxy::stop()
{
    // The tokens stay in the list; clear is what removes them.
    _listener.stop();
}

std::string PreviewProxy::encode_segment(const std::string& name)
{
    return http::url_encode(name);
}

std::string PreviewProxy::token_of(const std::string& path, const std::string& what)
{
    // "/preview/T/a.mp4" splits into "", "preview", "T" and "a.mp4": the leading slash makes the
    // first piece empty, so the word is piece 1 and the token piece 2. A shorter path or another
    // word gives an empty token, which find refuses.
    std::vector<std::string> pieces;
    size_t pos = 0;
    for (;;) {
        const size_t slash = path.find('/', pos);
        pieces.push_back(path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    if (pieces.size() > 2 && pieces[1] == what)
        return pieces[2];
    return {};
}

std::string PreviewProxy::add(ProxyRecord record)
{
    // Comes first because the address built below needs the port.
    start();
    // Keeps the last segment of the address from being empty.
    if (record.name.empty())
        record.name = "media";
    const std::string token = new_token();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(_port) + "/preview/" + token + "/" + encode_segment(record.name);
    std::lock_guard lock(_tokens_mutex);
    _tokens.emplace_back(token, std::move(record));
    return url;
}

std::optional<ProxyRecord> PreviewProxy::find(const std::string& token) const
{
    // The comparison below reads exactly kTokenLength bytes from each side, so a shorter token
    // would be read past its end.
    if (token.size() != kTokenLength)
        return std::nullopt;
    std::lock_guard lock(_tokens_mutex);
    // Every entry is compared, each in constant time, so timing tells nothing about a near miss.
    const ProxyRecord* hit = nullptr;
    for (const auto& [t, rec] : _tokens)
        if (CRYPTO_memcmp(t.data(), token.data(), kTokenLength) == 0)
            hit = &rec;
    if (!hit)
        return std::nullopt;
    // Copied while the lock is still held, so a relay keeps its record even if clear empties the
    // list meanwhile.
    return *hit;
}

std::optional<ProxyRecord> PreviewProxy::record_for_url(const std::string& url) const
{
    std::string path = url;
    // Cuts off the scheme and host, then the query and fragment, leaving the path that token_of
    // expects. The host is not compared, and a /player/ address finds nothing because the word
    // looked for is "preview".
    if (const size_t scheme = path.find("://"); scheme != std::string::npos) {
        const size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    path = path.substr(0, path.find_first_of("?#"));
    return find(token_of(path, "preview"));
}

void PreviewProxy::clear()
{
    std::lock_guard lock(_tokens_mutex);
    // Later requests for these tokens get a 404, while relays already under way go on with their
    // own copies.
    _tokens.clear();
}

size_t PreviewProxy::token_count() const
{
    std::lock_guard lock(_tokens_mutex);
    return _tokens.size();
}

std::string PreviewProxy::player_page(const std::string& token, const ProxyRecord& record)
{
    const std::string kind = record.kind.empty() ? "video" : record.kind;
    const std::string mime = record.mime.empty() ? "video/mp4" : record.mime;
    const std::string title = record.name.empty() ? "Preview" : record.name;
    // A path without a host, so the page loads its media from the address it came from itself,
    // which is what serve's Host check demands.
    const std::string media = "/preview/" + token + "/" + encode_segment(record.name.empty() ? "media" : title);
    // Every kind but "video" gets the audio element.
    const std::string element = kind == "video"
                                    ? "<video id=\"player\" controls autoplay playsinline preload=\"metadata\">"
                                    : "<audio id=\"player\" controls autoplay preload=\"metadata\">";
    const std::string close = kind == "video" ? "</video>" : "</audio>";
    // The values from the record are escaped as they are inserted. The media type reaches the
    // script through the data-mime attribute, so the script text is the same for every record.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><style>"
           "*{box-sizing:border-box}"
           "body{margin:0;background:#0f1720;color:#f7fbff;font-family:-apple-system,BlinkMacSystemFont,Segoe UI,"
           "sans-serif;height:100vh;display:flex;align-items:center;justify-content:center}"
           ".shell{width:94%;height:90%;padding:14px;border:1px solid #253244;border-radius:14px;background:#151f2b;"
           "display:flex;flex-direction:column;gap:10px}"
           ".title{font-size:12px;color:#9fb2c7;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}"
           ".media{flex:1;min-height:0;display:flex;align-items:center;justify-content:center}"
           "video{width:100%;height:100%;background:#05080c;border-radius:10px}"
           "audio{width:100%}"
           ".hint,.error{font-size:11px;color:#7890a8}"
           ".error{display:none;color:#ffc5c5}"
           "</style></head><body><div class=\"shell\"><div class=\"title\">" +
           html_escape(title) + "</div><div class=\"media\">" + element + "<source src=\"" + html_escape(media) +
           "\" type=\"" + html_escape(mime) + "\">" + close + "</div><div id=\"hint\" class=\"hint\" data-mime=\"" +
           html_escape(mime) + "\">" + html_escape(mime) +
           "</div><div id=\"error\" class=\"error\">This video could not be decoded by the embedded browser. "
           "MP4/H.264 with AAC audio has the best support.</div></div><script>"
           "var p=document.getElementById('player'),e=document.getElementById('error'),"
           "h=document.getElementById('hint');"
           "if(p&&p.canPlayType){h.textContent+=' | canPlay: '+p.canPlayType(h.dataset.mime);}" +
           "function shown(){e.style.display='block';}"
           "p.addEventListener('error',shown);p.addEventListener('stalled',shown);"
           "</script></body></html>";
}

void PreviewProxy::serve(int fd)
{
    // Fixed for the life of the connection and compared with the Host header of each request on
    // it; a missing header compares as empty text.
    const std::string own_host = crv::local_authority(fd);
    std::string carry;

    while (!_listener.stopping()) {
        // Made anew for each request, because read_head appends headers and would otherwise mix in
        // those of the request before.
        Head head;
        if (const HeadRead got = read_head(fd, carry, head); got != HeadRead::Ok) {
            if (got == HeadRead::Bad)
                send_error(fd, 400, false);
            return;
        }
        const bool head_only = head.method == "HEAD";
        // A browser page can reach 127.0.0.1 under a host name it controls; only our own address is served.
        if (lower(header_value(head.headers, "host")) != own_host) {
            note(true, "Preview proxy refused a request for another host");
            send_error(fd, 403, head_only);
            return;
        }
        // The connection ends after this answer, so a body sent with the refused method is not
        // taken for the next request head.
        if (head.method != "GET" && !head_only) {
            send_error(fd, 501, false);
            return;
        }
        // Bodies are not expected; a request that announces one ends the connection after its answer.
        bool keep_alive = lower(header_value(head.headers, "connection")) != "close" && head.version == "HTTP/1.1" &&
                          header_value(head.headers, "content-length").empty() &&
                          header_value(head.headers, "transfer-encoding").empty();
        // The query is dropped before the token is looked up and before the path is logged.
        const std::string path = head.target.substr(0, head.target.find('?'));

        const bool go_on = !head_only && path.rfind("/player/", 0) == 0
                               ? _serve_player(fd, path, keep_alive)
                               : _relay(fd, head.method, path, header_value(head.headers, "range"), keep_alive);
        if (!go_on)
            return;
    }
}

bool PreviewProxy::_serve_player(int fd, const std::string& path, bool keep_alive)
{
    const std::string token = token_of(path, "player");
    const auto rec = find(token);
    if (!rec) {
        send_error(fd, 404, false);
        return false;
    }
    const std::string page = player_page(token, *rec);
    // The page contains a token, hence no-store. The chain stops at the first failed send; when
    // both succeed, the result is keep_alive.
    return send_head(fd, 200,
                     {{"Content-Type", "text/html; charset=utf-8"},
                      {"Content-Length", std::to_string(page.size())},
                      {"Cache-Control", "no-store"}}) &&
           send_all(fd, page.data(), page.size()) && keep_alive;
}

// Looks up the record, requests its address and passes the answer on as it arrives, without
// holding the whole body. The flags below are set inside the callbacks and tell afterwards why the
// transfer ended, since a stop on our side and a failure upstream both leave it unfinished.
bool PreviewProxy::_relay(int fd, const std::string& method, const std::string& path, const std::string& range,
                          bool keep_alive)
{
    const bool head_only = method == "HEAD";
    note(false, "Preview proxy request " + method + " " + loggable_path(path) + " range=" + range);
    const auto rec = find(token_of(path, "preview"));
    if (!rec) {
        note(true, "Preview proxy missing token for path " + loggable_path(path));
        send_error(fd, 404, head_only);
        return false;
    }

    http::Request up;
    up.url = rec->url;
    up.headers = {{"User-Agent", kUserAgent}};
    // Passed on as the player sent it, so that seeking reaches the upstream and brings back just
    // the part asked for.
    if (!range.empty())
        up.headers.emplace_back("Range", range);
    // Limits connecting and each wait for data; no limit on the total time is set here, as a long
    // film may stream for hours.
    up.connect_timeout_ms = up.read_timeout_ms = _upstream_timeout_ms;
    bool head_sent = false, client_gone = false, unsatisfiable = false;
    up.on_head = [&](long status, const http::Pairs& headers) {
        if (_listener.stopping())
            return false;
        // Set before the send, because even a head that got out halfway rules out a second one.
        head_sent = true;
        // A range past the end is the player's to hear, with the length the upstream gave.
        if (status == 416) {
            unsatisfiable = true;
            Fields fields = {{"Content-Type", rec->mime}, {"Content-Length", "0"}};
            if (const std::string cr = header_value(headers, "content-range"); !cr.empty())
                fields.emplace_back("Content-Range", cr);
            client_gone = !send_head(fd, 416, fields);
            return false;
        }
        // keep_alive goes in by reference and may come back false.
        client_gone = !_send_upstream_head(fd, *rec, status, headers, head_only, keep_alive);
        // For HEAD the answer is complete with its head, so the transfer is cancelled before the
        // body.
        return !client_gone && !head_only;
    };
    up.on_data = [&](const char* data, size_t size) {
        if (_listener.stopping())
            return false;
        // Each block goes to the player before the next is accepted, so a slow player slows the
        // download instead of filling memory.
        if (size > 0 && !send_all(fd, data, size)) {
            client_gone = true;
            return false;
        }
        return true;
    };
    const http::Response r = http::perform(up);
    // Checked first, since a cancel caused by the player leaving is no upstream failure and nobody
    // is left to read an error.
    if (client_gone)
        return false;
    // This cancel was ours too, and the 416 was complete, so the connection can serve the next
    // request.
    if (unsatisfiable)
        return keep_alive;
    // A HEAD whose head went out and was then cancelled by on_head counts as done, not as failed.
    if (!answered(r) && !(head_only && head_sent && r.cancelled)) {
        // A cut answer: the player sees the connection end.
        if (!head_sent && !_listener.stopping()) {
            // Possible only while no head has gone out; later a 502 would land in the middle of
            // the media data.
            note(true, "Preview proxy failed: " + r.error);
            send_error(fd, 502, head_only);
        }
        return false;
    }
    return keep_alive;
}

bool PreviewProxy::_send_upstream_head(int fd, const ProxyRecord& rec, long status, const http::Pairs& headers,
                                       bool head_only, bool& keep_alive) const
{
    long answer = status;
    if (status != 200 && status != 206) {
        // Just the number changes: the upstream's length and body are still passed on, so the two
        // keep matching.
        answer = 502;
        note(true, "Preview proxy upstream status " + std::to_string(status) + " for " + loggable(rec.url));
    }
    // The type comes from the record, not from the upstream, whose own Content-Type is ignored.
    Fields fields = {{"Content-Type", rec.mime}};
    const std::string ranges = header_value(headers, "accept-ranges");
    // An upstream that says nothing about ranges is presented as accepting them, so that the
    // player tries to seek.
    fields.emplace_back("Accept-Ranges", ranges.empty() ? "bytes" : ranges);
    const std::string length = header_value(headers, "content-length");
    if (!length.empty())
        fields.emplace_back("Content-Length", length);
    if (const std::string cr = header_value(headers, "content-range"); !cr.empty())
        fields.emplace_back("Content-Range", cr);
    // Without a length the end of the body is the end of the connection.
    if (length.empty() && !head_only) {
        // Changes the caller's variable, so _relay returns false and serve closes. A HEAD answer
        // has no body to delimit, so it can go without a length and keep the connection.
        keep_alive = false;
        fields.emplace_back("Connection", "close");
    }
    return send_head(fd, answer, fields);
}

std::pair<bool, std::string> check_proxy_url(const std::string& url, long timeout_ms)
{
    http::Request req;
    // Asks for the head alone. Pointed at one of our own /preview/ addresses, it makes the proxy
    // contact the upstream, so both stretches of the road are tried.
    req.method = "HEAD";
    req.url = url;
    req.connect_timeout_ms = req.read_timeout_ms = req.total_timeout_ms = timeout_ms;
    const http::Response r = http::perform(req);
    if (!answered(r))
        return {false, "Proxy failed: " + r.error};
    const std::string type = header_of(r, "content-type");
    // The bool carries the verdict: just 200 and 206 count as success, so a 404 for an unknown
    // token or a 502 from the relay gives false. The text is for showing, with "media" where no
    // type was sent.
    return {r.status == 200 || r.status == 206,
            "Proxy OK " + std::to_string(r.status) + ", " + (type.empty() ? std::string("media") : type)};
}

}  // namespace crv::preview
