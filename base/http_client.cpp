/*
 * Runs HTTP requests through libcurl in two ways: perform() returns the whole answer at once, and
 * a Stream lets the caller pull the body piece by piece. Both build the header list, fetch the
 * TrustedPool for the CA file and apply common_options(), in that order, after ensure_global() has
 * started libcurl. perform() collects the answer through callbacks that share a Sink; a Stream
 * keeps its own handles and buffer and moves the transfer only while open() or read() runs.
 * Failures come back as a Failure and a text in the answer or the stream.
 */
#include "base/http_client.h"

#include "base/certifi.h"
#include "base/loopback_listener.h"
#include "base/trust_store.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace crv::http {
namespace {

// Guards g_ca_file, which set_ca_file() may change while requests on other threads read it.
std::mutex g_ca_mutex;
std::string g_ca_file;

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

void ensure_global()
{
    // A local static is built once even when several threads arrive together, and its destructor
    // cleans libcurl up at exit.
    static CurlGlobal g;
}

// Idle connections kept in the process pool; libcurl's default of 5 would
// close them as soon as a few workers talk to a few hosts.
constexpr long MAX_POOLED = 16;

// What the callbacks of one perform() share. The pointers are borrowed from that call, whose
// request, response and handle outlast the transfer.
struct Sink {
    const Request* req;
    Response* resp;
    CURL* curl = nullptr;
    // libcurl reports CURLE_WRITE_ERROR for a write callback that gave up, whatever the reason;
    // this flag and the next keep the reason for tell_failure().
    bool stopped = false;
    bool too_large = false;
    bool head_told = false;
};

// Tells on_head about the answer once; false when the caller wants to stop.
bool tell_head(Sink* s)
{
    if (s->head_told || !s->req->on_head)
        return true;
    s->head_told = true;
    long status = 0;
    curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
    return s->req->on_head(status, s->resp->headers);
}

// A transfer made for a loopback server's connection ends once that server stops.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* s = static_cast<Sink*>(user);
    if (!crv::serving_stopped())
        return 0;
    s->stopped = true;
    return 1;
}

// Without a stop to watch this is curl_easy_perform. With one (the request's own, or a
// connection thread's), the transfer is driven here with waits of at most 100 ms, so a stop is
// seen at once even while the peer is silent (libcurl calls the progress function only about
// once a second when nothing arrives).
CURLcode run_transfer(CURL* curl, Sink& sink)
{
    const std::atomic<bool>* serving = crv::serving_stop_flag();
    const std::function<bool()>& own = sink.req->stop;
    if (!serving && !own)
        return curl_easy_perform(curl);
    const auto stopped = [&] { return (serving && serving->load()) || (own && own()); };
    if (serving) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    CURLM* multi = curl_multi_init();
    if (!multi || curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    CURLcode rc = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        // The finish is looked at before the stop, so a transfer that has just completed keeps its
        // result instead of counting as cancelled. The result itself comes only in the queued
        // message.
        if (running == 0) {
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &left))
                if (m->msg == CURLMSG_DONE)
                    rc = m->data.result;
            break;
        }
        if (stopped()) {
            sink.stopped = true;
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    // The easy handle has to leave the multi handle before that one is freed; it stays usable, and
    // perform() still reads the status code from it.
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return rc;
}

size_t on_write(char* ptr, size_t size, size_t n, void* user)
{
    auto* s = static_cast<Sink*>(user);
    const size_t len = size * n;
    // The first piece of the body means the head is complete, so on_head hears of it before
    // on_data gets a byte. Returning less than len makes libcurl give up.
    if (!tell_head(s)) {
        s->stopped = true;
        return 0;
    }
    if (s->req->on_data) {
        if (!s->req->on_data(ptr, len)) {
            s->stopped = true;
            return 0;
        }
    } else {
        // Tested before the append, so the body never grows past the bound: with a bound of 10 and
        // 8 bytes held, 2 more fit and 3 are refused. A caller with on_data has no such bound.
        if (s->resp->body.size() + len > s->req->max_body_bytes) {
            s->too_large = true;
            return 0;
        }
        s->resp->body.append(ptr, len);
    }
    return len;
}

size_t on_header(char* ptr, size_t size, size_t n, void* user)
{
    auto* s = static_cast<Sink*>(user);
    const size_t len = size * n;
    // libcurl passes one whole header line, without a closing zero byte, hence the explicit
    // length.
    std::string line(ptr, len);
    if (line.rfind("HTTP/", 0) == 0) {
        s->resp->headers.clear();  // a new answer after a redirect
        return len;
    }
    const size_t c = line.find(':');
    if (c != std::string::npos) {
        std::string name = line.substr(0, c);
        // Names are stored in lower case because header_of() compares them exactly: "Content-Type:
        // text/html" becomes "content-type" and "text/html".
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
        std::string value = line.substr(c + 1);
        const size_t b = value.find_first_not_of(" \t");
        const size_t e = value.find_last_not_of(" \t\r\n");
        value = b == std::string::npos ? std::string() : value.substr(b, e - b + 1);
        s->resp->headers.emplace_back(name, value);
    }
    return len;
}

std::string seconds_text(long ms)
{
    // Rounded up and at least 1: 1500 ms reads "2 seconds", 1000 ms and 0 ms both read "1 second".
    const long s = std::max(1L, (ms + 999) / 1000);
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// Which of the three bounds ended a transfer, in words a log reader understands. libcurl's
// own detail tells them apart: a stall reads "Operation too slow", the whole bound
// "Operation timed out", a connection that never came "Connection timed out" and the like.
std::string time_out_text(const char* detail, const Request& req)
{
    const std::string d = detail;
    if (d.rfind("Operation too slow", 0) == 0)
        return "the server sent nothing for " + seconds_text(req.read_timeout_ms);
    if (d.rfind("Operation timed out", 0) == 0 && req.total_timeout_ms > 0)
        return "the answer was not complete within " + seconds_text(req.total_timeout_ms);
    return "no connection within " + seconds_text(req.connect_timeout_ms);
}

std::string size_text(size_t bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Sorts libcurl's codes into the few kinds callers tell apart; codes not named here, such as a
// failed name lookup, count as Connection. got_head splits a timeout: before any answer the
// connection is to blame, after it the reading.
Failure failure_of(CURLcode rc, bool got_head)
{
    switch (rc) {
    case CURLE_OK:
        return Failure::None;
    case CURLE_OPERATION_TIMEDOUT:
        return got_head ? Failure::ReadTimeout : Failure::ConnectTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ISSUER_ERROR:
        return Failure::Tls;
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
        return Failure::BrokenBody;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Failure::BadReply;
    case CURLE_ABORTED_BY_CALLBACK:
        return Failure::Cancelled;
    default:
        return Failure::Connection;
    }
}

// Header lines for libcurl: an empty value needs the "Name;" form to be sent at all, and a line
// break (or a colon in a name) would send a header of its own. Null with `bad` set when refused.
curl_slist* header_lines(const Pairs& headers, bool& bad)
{
    bad = false;
    curl_slist* list = nullptr;
    for (const auto& [k, v] : headers) {
        // The lengths 4 and 3 are given because the sets hold a zero byte, at which a plain
        // literal would end.
        if (k.empty() || k.find_first_of(std::string("\r\n:\0", 4)) != std::string::npos ||
            v.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            curl_slist_free_all(list);
            bad = true;
            return nullptr;
        }
        list = curl_slist_append(list, (v.empty() ? k + ";" : k + ": " + v).c_str());
    }
    return list;
}

// What every request of the process shares: the one trust store and the pool of its connections,
// verification, protocols and the connection bound.
void common_options(CURL* curl, const std::string& url, TrustedPool& trusted, const Request& req)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
    // A first request may go to http, but a redirect may lead only to https, so it cannot carry a
    // request down to plain text.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    trusted.trust(curl);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);
    if (!req.user_agent.empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, req.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, MAX_POOLED);
}

}  // namespace

// One mutex for each kind of shared data, so a lookup in the DNS cache does not wait for the
// connection pool. The callbacks get the address of this object, which stays put because it lives
// behind a pointer.
struct ConnectionShare::Impl {
    CURLSH* sh = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

ConnectionShare::ConnectionShare() : _impl(std::make_unique<Impl>())
{
    ensure_global();
    CURLSH* sh = curl_share_init();
    _impl->sh = sh;
    if (!sh)
        return;  // requests then run without a pool
    // The + turns the lambda into a plain function pointer, the form that can go through the
    // variadic call. Shared and exclusive access are locked alike.
    curl_share_setopt(
        sh, CURLSHOPT_LOCKFUNC,
        +[](CURL*, curl_lock_data d, curl_lock_access, void* u) { static_cast<Impl*>(u)->locks[d].lock(); });
    curl_share_setopt(
        sh, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) { static_cast<Impl*>(u)->locks[d].unlock(); });
    curl_share_setopt(sh, CURLSHOPT_USERDATA, _impl.get());
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

ConnectionShare::~ConnectionShare()
{
    // Done in the destructor's body, while _impl is still alive: libcurl takes the locks above
    // during the cleanup.
    if (_impl->sh)
        curl_share_cleanup(_impl->sh);
}

void* ConnectionShare::curl_share() const
{
    return _impl->sh;
}

std::string header_of(const Response& response, const std::string& lower_name)
{
    // Names match exactly and the first one wins, so of two "set-cookie" lines only the first is
    // returned; a header that is absent and one that is empty look the same.
    for (const auto& [k, v] : response.headers)
        if (k == lower_name)
            return v;
    return {};
}

void set_ca_file(const std::string& path)
{
    std::lock_guard lock(g_ca_mutex);
    g_ca_file = path;
}

std::string ca_file()
{
    std::lock_guard lock(g_ca_mutex);
    // Searched under the lock, so threads that come first together search once. When where()
    // throws, the path stays empty and the next call searches again.
    if (g_ca_file.empty())
        g_ca_file = certifi::where();
    return g_ca_file;
}

void prepare_requests()
{
    ensure_global();
    try {
        TrustedPool& trusted = TrustedPool::of(ca_file());
        trusted.connections();
        trusted.store();
    } catch (const std::exception&) {
        // No trust store: the request says so.
    }
}

std::string url_encode(const std::string& s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Works byte by byte, so a UTF-8 letter becomes several escapes: a space gives "%20", and
        // é (bytes C3 A9) gives "%C3%A9". The slash is escaped too, so this is for single parts of
        // a URL, not for whole paths.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string build_url(const std::string& url, const Pairs& query, const std::string& raw_query)
{
    std::string out = url;
    // The separator is '?' only for the first part added to a URL without a query. From "/p?a=1",
    // the raw query "b=2" and the pair "c", "x y" comes "/p?a=1&b=2&c=x%20y"; the raw query goes
    // in unescaped.
    char sep = url.find('?') == std::string::npos ? '?' : '&';
    if (!raw_query.empty()) {
        out += sep + raw_query;
        sep = '&';
    }
    for (const auto& [k, v] : query) {
        out += sep + url_encode(k) + "=" + url_encode(v);
        sep = '&';
    }
    return out;
}

std::string host_of(const std::string& url)
{
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string hostport = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const size_t at = hostport.rfind('@'); at != std::string::npos)
        hostport = hostport.substr(at + 1);
    // An IPv6 host holds colons itself, so it is cut at the bracket and not at the port's colon:
    // "[::1]:80" gives "::1".
    if (!hostport.empty() && hostport[0] == '[')
        return hostport.substr(1, hostport.find(']') - 1);
    return hostport.substr(0, hostport.find(':'));
}

namespace {

// The libcurl handles of one perform(), freed together however it ends.
struct Handles {
    // Runs when the struct is made, so ensure_global() has to come first; null when libcurl cannot
    // start.
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    FILE* body_fp = nullptr;
    // libcurl only borrows the list, the form and the file, so they are held until the transfer is
    // over; freeing a null list or form does nothing.
    ~Handles()
    {
        if (body_fp)
            std::fclose(body_fp);
        curl_mime_free(mime);
        curl_slist_free_all(headers);
        if (curl)
            curl_easy_cleanup(curl);
    }
};

// The request's method and body; false when its body file cannot be read.
bool set_body(Handles& h, const Request& req)
{
    CURL* curl = h.curl;
    // The first match decides: a form goes out as a multipart POST whatever the method says, then
    // a PUT from a file, then HEAD, then any other method with req.body. A plain GET matches none
    // and needs no option, being libcurl's default.
    if (!req.form.empty()) {
        h.mime = curl_mime_init(curl);
        for (const FormPart& p : req.form) {
            curl_mimepart* part = curl_mime_addpart(h.mime);
            curl_mime_name(part, p.name.c_str());
            if (!p.data_file.empty())
                curl_mime_filedata(part, p.data_file.c_str());
            else
                curl_mime_data(part, p.value.data(), p.value.size());
            // Must come after curl_mime_filedata(), which sets the part's file name from the path.
            if (!p.filename.empty())
                curl_mime_filename(part, p.filename.c_str());
            if (!p.content_type.empty())
                curl_mime_type(part, p.content_type.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, h.mime);
    } else if (req.method == "PUT" && !req.body_file.empty()) {
        h.body_fp = std::fopen(req.body_file.c_str(), "rb");
        if (!h.body_fp)
            return false;
        std::fseek(h.body_fp, 0, SEEK_END);
        const long size = std::ftell(h.body_fp);
        std::fseek(h.body_fp, 0, SEEK_SET);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READDATA, h.body_fp);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    } else if (req.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (req.method != "GET") {
        if (req.method == "POST")
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
        else
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        // The bytes are not copied, so req.body must stay unchanged until the transfer ends; the
        // size is given apart, so they may hold zeros. CURLOPT_CUSTOMREQUEST changes only the
        // method's word.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    return true;
}

// How a transfer that did not end well reads in the answer.
void tell_failure(Response& resp, CURLcode rc, const Sink& sink, const char* detail, const Request& req)
{
    // Comes first because libcurl's own code says no more than a write error; the partial body is
    // dropped so nobody takes it for the whole.
    if (sink.too_large) {
        resp.too_large = true;
        resp.failure = Failure::TooLarge;
        resp.body.clear();
        resp.body.shrink_to_fit();
        resp.error = "the answer is larger than " + size_text(req.max_body_bytes);
        return;
    }
    resp.cancelled = sink.stopped;
    resp.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    resp.connect_failed = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST;
    // A stop wins over libcurl's code, which may be CURLE_WRITE_ERROR or CURLE_ABORTED_BY_CALLBACK
    // depending on where it was noticed.
    resp.error = resp.cancelled ? "cancelled" : resp.timed_out ? time_out_text(detail, req) : curl_easy_strerror(rc);
    resp.failure = resp.cancelled ? Failure::Cancelled : failure_of(rc, resp.status != 0);
    // failure_of() knows only of connecting and reading; when the whole bound ran out, its
    // ReadTimeout or ConnectTimeout is replaced here.
    if (resp.timed_out && std::string(detail).rfind("Operation timed out", 0) == 0 && req.total_timeout_ms > 0)
        resp.failure = Failure::TotalTimeout;
}

Response refused(Failure f, const std::string& text)
{
    Response resp;
    resp.error = text;
    resp.failure = f;
    return resp;
}

}  // namespace

Response perform(const Request& req)
{
    ensure_global();
    Handles h;
    bool bad = false;
    h.headers = header_lines(req.headers, bad);
    if (bad)
        return refused(Failure::BadRequest, "a request header holds a line break");
    TrustedPool* trusted = nullptr;
    try {
        trusted = &TrustedPool::of(ca_file());
    } catch (const std::exception& e) {
        return refused(Failure::Tls, e.what());
    }
    if (!h.curl)
        return refused(Failure::Connection, "could not start an HTTPS request");
    if (!set_body(h, req))
        return refused(Failure::BadRequest, "cannot read " + req.body_file);
    CURL* curl = h.curl;
    Response resp;
    Sink sink{&req, &resp, curl};
    const std::string url = build_url(req.url, req.query, req.raw_query);
    common_options(curl, url, *trusted, req);
    if (req.read_timeout_ms > 0) {
        // Less than 1 byte a second for the time below counts as a stall. libcurl takes whole
        // seconds here, so 2500 ms is rounded up to 3.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (req.read_timeout_ms + 999) / 1000));
    }
    if (req.total_timeout_ms > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, req.total_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    char detail[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    if (h.headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, h.headers);

    CURLcode rc = run_transfer(curl, sink);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
    // An answer without a body, such as one to HEAD, never reaches on_write(), so on_head is told
    // here. A refusal is made to look like a failed write so that it takes the usual way through
    // tell_failure().
    if (rc == CURLE_OK && !tell_head(&sink)) {
        sink.stopped = true;
        rc = CURLE_WRITE_ERROR;
    }
    if (rc != CURLE_OK)
        tell_failure(resp, rc, sink, detail, req);
    return resp;
}

// The pulled body waits here; past this much the transfer pauses until the caller reads.
constexpr size_t STREAM_BUFFER_CAP = 2 * 65536;

// The transfer behind a Stream: libcurl's handles, the body waiting to be read and the bounds.
class Stream::Impl {
public:
    Impl() = default;
    ~Impl() { close(); }
    // Not copied: the object owns raw handles, and libcurl holds its address for the callbacks.
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Starts the request and waits for the final answer's head, which it writes into `s`. On a
    // failure `s` says which and the transfer is closed.
    void open(Stream& s, const Request& req);
    // Up to max bytes of the body; empty at its end or on a failure, which it writes into `s`.
    std::string read(Stream& s, size_t max);
    void close();

private:
    using Clock = std::chrono::steady_clock;

    bool _start(Stream& s, const Request& req);
    void _fail(Stream& s, Failure failure, const std::string& text);
    // Each header line or piece of body restarts the stall clock, and the first also shortens the
    // limit from connect plus read time to read time alone.
    void _touch()
    {
        _last = Clock::now();
        _limit = _read_limit;
    }
    static size_t _on_header(char* p, size_t size, size_t n, void* u);
    static size_t _on_write(char* p, size_t size, size_t n, void* u);
    // Drives the transfer until ready() holds, it ends, a bound passes or a stop is asked.
    template <class Ready>
    void _pump(Ready ready);
    void _step();
    bool _past_a_bound() const;

    CURL* _easy = nullptr;
    CURLM* _multi = nullptr;
    curl_slist* _headers = nullptr;
    std::string _url;  // libcurl keeps a pointer into it until the transfer ends
    Pairs _got;
    std::string _buf;
    bool _head_done = false;
    bool _done = false;
    bool _paused = false;
    CURLcode _result = CURLE_OK;
    Clock::time_point _last = Clock::now();
    Clock::time_point _started = Clock::now();
    double _limit = 0;  // seconds without a byte
    double _read_limit = 0;
    double _total_limit = 0;  // 0: none
    std::function<bool()> _stop;
    bool _follow_redirects = false;
};

void Stream::Impl::close()
{
    // The easy handle leaves the multi handle first, then both are freed, and the header list goes
    // last because the easy handle points to it. The nulls and _done below let close() run twice
    // and make a later read() end at once with nothing.
    if (_multi && _easy)
        curl_multi_remove_handle(_multi, _easy);
    if (_easy)
        curl_easy_cleanup(_easy);
    if (_multi)
        curl_multi_cleanup(_multi);
    if (_headers)
        curl_slist_free_all(_headers);
    _easy = nullptr;
    _multi = nullptr;
    _headers = nullptr;
    _done = true;
    _buf.clear();
}

void Stream::Impl::_fail(Stream& s, Failure failure, const std::string& text)
{
    s._failure = failure;
    s._error = text;
    close();
}

size_t Stream::Impl::_on_header(char* p, size_t size, size_t n, void* u)
{
    auto* self = static_cast<Impl*>(u);
    const size_t len = size * n;
    std::string line(p, len);
    self->_touch();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line, after a redirect or a 1xx answer, drops the headers of the one
        // before.
        self->_got.clear();
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(self->_easy, CURLINFO_RESPONSE_CODE, &code);
        // A 1xx answer comes before the real one; with redirects followed, so does a 3xx.
        if (code >= 200 && !(code >= 300 && code < 400 && self->_follow_redirects))
            self->_head_done = true;
    } else if (auto c = line.find(':'); c != std::string::npos) {
        std::string name = line.substr(0, c), value = line.substr(c + 1);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
        const auto b = value.find_first_not_of(" \t"), e = value.find_last_not_of(" \t\r\n");
        self->_got.emplace_back(name, b == std::string::npos ? std::string() : value.substr(b, e - b + 1));
    }
    return len;
}

size_t Stream::Impl::_on_write(char* p, size_t size, size_t n, void* u)
{
    auto* self = static_cast<Impl*>(u);
    const size_t len = size * n;
    self->_touch();
    // Tested before the append, so the buffer may pass the cap by one piece. A refused piece is
    // not lost: libcurl keeps it and delivers it again after the resume in _step().
    if (self->_buf.size() >= STREAM_BUFFER_CAP) {
        self->_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    self->_buf.append(p, len);
    return len;
}

// One turn of the transfer: resume it once the caller made room, move what is there, note its end.
void Stream::Impl::_step()
{
    if (_paused && _buf.size() < STREAM_BUFFER_CAP) {
        // Cleared before the call, because curl_easy_pause() may run _on_write() at once, and that
        // may set it again.
        _paused = false;
        curl_easy_pause(_easy, CURLPAUSE_CONT);
    }
    int running = 0;
    curl_multi_perform(_multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(_multi, &left))
        if (m->msg == CURLMSG_DONE) {
            _done = true;
            _result = m->data.result;
        }
}

bool Stream::Impl::_past_a_bound() const
{
    const auto now = Clock::now();
    // The whole bound runs from the making of the object, so time the caller spends between reads
    // counts too.
    return std::chrono::duration<double>(now - _last).count() > _limit ||
           (_total_limit > 0 && std::chrono::duration<double>(now - _started).count() > _total_limit);
}

template <class Ready>
void Stream::Impl::_pump(Ready ready)
{
    while (!_done && !ready()) {
        _step();
        if (_done || ready())
            break;
        if (!_paused)
            curl_multi_poll(_multi, nullptr, 0, 50, nullptr);
        // A bound or a stop is written down as the libcurl code it resembles, so failure_of()
        // treats it like libcurl's own. The 50 ms wait above sets how late either is noticed.
        if (_past_a_bound()) {
            _done = true;
            _result = CURLE_OPERATION_TIMEDOUT;
        } else if (crv::serving_stopped() || (_stop && _stop())) {
            // A stream server's connection that is being closed, or a cancel: it waits for nothing.
            _done = true;
            _result = CURLE_ABORTED_BY_CALLBACK;
        }
    }
}

bool Stream::Impl::_start(Stream& s, const Request& req)
{
    bool bad = false;
    _headers = header_lines(req.headers, bad);
    if (bad) {
        _fail(s, Failure::BadRequest, "a request header holds a line break");
        return false;
    }
    TrustedPool* trusted = nullptr;
    try {
        trusted = &TrustedPool::of(ca_file());
    } catch (const std::exception& e) {
        _fail(s, Failure::Tls, e.what());
        return false;
    }
    _easy = curl_easy_init();
    _multi = curl_multi_init();
    if (!_easy || !_multi) {
        _fail(s, Failure::Connection, "could not start an HTTPS request");
        return false;
    }
    _url = build_url(req.url, req.query, req.raw_query);
    _read_limit = std::max(1L, req.read_timeout_ms) / 1000.0;
    // Until the first byte the stream may use both times together: 10000 ms to connect and 30000
    // ms to read give 40 s, and then 30 s from _touch() on.
    _limit = (std::max(1L, req.connect_timeout_ms) + std::max(1L, req.read_timeout_ms)) / 1000.0;
    _total_limit = req.total_timeout_ms > 0 ? req.total_timeout_ms / 1000.0 : 0;
    _stop = req.stop;
    _follow_redirects = req.follow_redirects;
    common_options(_easy, _url, *trusted, req);
    // A stream goes out as a GET; the request's method, body and form are not looked at here.
    curl_easy_setopt(_easy, CURLOPT_HTTPGET, 1L);
    if (_headers)
        curl_easy_setopt(_easy, CURLOPT_HTTPHEADER, _headers);
    curl_easy_setopt(_easy, CURLOPT_HEADERFUNCTION, &Stream::Impl::_on_header);
    curl_easy_setopt(_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(_easy, CURLOPT_WRITEFUNCTION, &Stream::Impl::_on_write);
    curl_easy_setopt(_easy, CURLOPT_WRITEDATA, this);
    curl_multi_add_handle(_multi, _easy);
    return true;
}

void Stream::Impl::open(Stream& s, const Request& req)
{
    if (!_start(s, req))
        return;
    _pump([this] { return _head_done; });
    if (!_head_done && _done && _result == CURLE_OK) {
        long code = 0;  // a 3xx with nowhere to go ends the transfer as the final answer
        curl_easy_getinfo(_easy, CURLINFO_RESPONSE_CODE, &code);
        _head_done = code >= 200;
    }
    if (!_head_done) {
        // A transfer can end well without the head of a final answer; CURLE_GOT_NOTHING gives that
        // case a failure and a text.
        const CURLcode rc = _result == CURLE_OK ? CURLE_GOT_NOTHING : _result;
        _fail(s, failure_of(rc, false), curl_easy_strerror(rc));
        return;
    }
    curl_easy_getinfo(_easy, CURLINFO_RESPONSE_CODE, &s._status);
    char* eff = nullptr;
    curl_easy_getinfo(_easy, CURLINFO_EFFECTIVE_URL, &eff);
    s._final_url = eff ? eff : _url;
    char* redir = nullptr;
    curl_easy_getinfo(_easy, CURLINFO_REDIRECT_URL, &redir);
    if (redir)
        s._redirect_url = redir;
    s._headers = _got;
}

std::string Stream::Impl::read(Stream& s, size_t max)
{
    if (!_easy)
        return {};
    // What is buffered is handed out before a failure is told, so bytes that came before a broken
    // connection still reach the caller. After the last of them, the failure written into the
    // stream tells a broken body from a complete one.
    _pump([this] { return !_buf.empty(); });
    if (!_buf.empty()) {
        const size_t take = std::min(max, _buf.size());
        std::string out = _buf.substr(0, take);
        _buf.erase(0, take);
        return out;
    }
    if (_result != CURLE_OK)
        _fail(s, failure_of(_result, true), curl_easy_strerror(_result));
    return {};
}

std::unique_ptr<Stream> Stream::open(const Request& req)
{
    ensure_global();
    std::unique_ptr<Stream> s(new Stream());
    s->_impl = std::make_unique<Impl>();
    s->_impl->open(*s, req);
    return s;
}

Stream::~Stream()
{
    close();
}

std::string Stream::header(const std::string& lower_name) const
{
    for (const auto& [k, v] : _headers)
        if (k == lower_name)
            return v;
    return {};
}

std::string Stream::read(size_t max)
{
    return _impl ? _impl->read(*this, max) : std::string();
}

void Stream::close()
{
    // The _impl object stays, so a read() after this finds no handle and gives an empty string.
    if (_impl)
        _impl->close();
}

}  // namespace crv::http
