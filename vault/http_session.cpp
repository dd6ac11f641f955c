#include "vault/http_session.h"

#include "vault/errors.h"

#include "base/http_client.h"
#include "base/loopback_listener.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace cor_vault {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t BUFFER_CAP = 2 * 65536;

std::mutex g_ca_mutex;
std::optional<std::string> g_ca;

std::string default_ca()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto candidate = exe.parent_path() / "cacert.pem";
        if (std::filesystem::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return {};
}

long ms(double seconds)
{
    return std::max(1L, static_cast<long>(seconds * 1000.0));
}

// Header lines for libcurl; an empty value needs the "Name;" form to be sent.
curl_slist* header_list(const HeaderList& headers)
{
    curl_slist* list = nullptr;
    for (const auto& [k, v] : headers) {
        if (k.find_first_of("\r\n:") != std::string::npos ||
            v.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            throw std::invalid_argument("header holds a line break");
        std::string line = v.empty() ? k + ";" : k + ": " + v;
        list = curl_slist_append(list, line.c_str());
    }
    return list;
}

std::string kind_of(CURLcode rc, bool got_headers)
{
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        return got_headers ? "ReadTimeout" : "ConnectTimeout";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ISSUER_ERROR:
        return "SSLError";
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
        return "ChunkedEncodingError";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "InvalidResponse";
    default:
        return "ConnectionError";
    }
}

void common_options(CURL* easy, const std::string& url, curl_slist* headers, CURLSH* share, Timeouts t)
{
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    const std::string ca = file_server_ca();
    if (!ca.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, ms(t.connect));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
}

// The transfer driven here with waits of at most 100 ms, so `stop` is seen at once even while
// the peer is silent (libcurl calls its progress function only about once a second then).
CURLcode perform_until(CURL* easy, const std::function<bool()>& stop, bool& stopped)
{
    CURLM* multi = curl_multi_init();
    if (!multi || curl_multi_add_handle(multi, easy) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    CURLcode rc = CURLE_OK;
    for (;;) {
        if (stop()) {
            stopped = true;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &left))
                if (m->msg == CURLMSG_DONE)
                    rc = m->data.result;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    return rc;
}

}  // namespace

void set_file_server_ca(std::string path)
{
    std::lock_guard g(g_ca_mutex);
    g_ca = std::move(path);
}

std::string file_server_ca()
{
    std::lock_guard g(g_ca_mutex);
    if (!g_ca)
        g_ca = default_ca();
    return *g_ca;
}

// Sessions draw on the process's pool, so one link's requests reuse the
// connections that the ones before opened.
struct HttpSession::Share {
    CURLSH* sh = crv::http::process_connections().curl_share();
};

struct HttpAnswer::Impl {
    std::shared_ptr<HttpSession::Share> share;  // outlives the handles that use it
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    HeaderList got;
    std::string buf;
    bool headers_done = false;
    bool done = false;
    bool paused = false;
    CURLcode result = CURLE_OK;
    bool timed_out = false;
    Timeouts t;
    Clock::time_point last = Clock::now();
    double limit = 0;

    ~Impl() { close(); }
    void close()
    {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        if (headers)
            curl_slist_free_all(headers);
        easy = nullptr;
        multi = nullptr;
        headers = nullptr;
        done = true;
        buf.clear();
    }
    void touch()
    {
        last = Clock::now();
        limit = t.read;
    }
    static size_t on_header(char* p, size_t size, size_t n, void* u)
    {
        auto* self = static_cast<Impl*>(u);
        const size_t len = size * n;
        std::string line(p, len);
        self->touch();
        if (line.rfind("HTTP/", 0) == 0) {
            self->got.clear();
        } else if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200)
                self->headers_done = true;
        } else if (auto c = line.find(':'); c != std::string::npos) {
            std::string name = line.substr(0, c), value = line.substr(c + 1);
            const auto b = value.find_first_not_of(" \t"), e = value.find_last_not_of(" \t\r\n");
            self->got.emplace_back(name, b == std::string::npos ? std::string() : value.substr(b, e - b + 1));
        }
        return len;
    }
    static size_t on_write(char* p, size_t size, size_t n, void* u)
    {
        auto* self = static_cast<Impl*>(u);
        const size_t len = size * n;
        self->touch();
        if (self->buf.size() >= BUFFER_CAP) {
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        self->buf.append(p, len);
        return len;
    }
    // Drives the transfer until ready() holds, it ends, or the read time-out passes.
    template <class Ready>
    void pump(Ready ready)
    {
        while (!done && !ready()) {
            if (paused && buf.size() < BUFFER_CAP) {
                paused = false;
                curl_easy_pause(easy, CURLPAUSE_CONT);
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &left))
                if (m->msg == CURLMSG_DONE) {
                    done = true;
                    result = m->data.result;
                }
            if (done || ready())
                break;
            if (!paused)
                curl_multi_poll(multi, nullptr, 0, 50, nullptr);
            if (std::chrono::duration<double>(Clock::now() - last).count() > limit) {
                done = true;
                timed_out = true;
                result = CURLE_OPERATION_TIMEDOUT;
            } else if (crv::serving_stopped()) {
                // Read for a stream server's connection that is being closed: it waits for nothing.
                done = true;
                result = CURLE_ABORTED_BY_CALLBACK;
            }
        }
    }
};

HttpAnswer::~HttpAnswer()
{
    close();
}

std::string HttpAnswer::header(std::string_view name) const
{
    if (!_impl)
        return {};
    for (const auto& [k, v] : _impl->got)
        if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
            }))
            return v;
    return {};
}

std::string HttpAnswer::read(std::size_t max)
{
    if (!_impl || !_impl->easy)
        return {};
    Impl& i = *_impl;
    i.pump([&] { return !i.buf.empty(); });
    if (!i.buf.empty()) {
        const std::size_t take = std::min(max, i.buf.size());
        std::string out = i.buf.substr(0, take);
        i.buf.erase(0, take);
        return out;
    }
    if (i.result != CURLE_OK) {
        const std::string kind = kind_of(i.result, true);
        i.close();
        throw TransientError(kind);
    }
    return {};
}

void HttpAnswer::close()
{
    if (_impl)
        _impl->close();
}

HttpSession::HttpSession() : _share(std::make_shared<Share>()) {}
HttpSession::~HttpSession() = default;

std::unique_ptr<HttpAnswer> HttpSession::open_get(const std::string& url, const HeaderList& headers, Timeouts t)
{
    std::unique_ptr<HttpAnswer> a(new HttpAnswer());
    a->_impl = std::make_unique<HttpAnswer::Impl>();
    auto& i = *a->_impl;
    // The answer keeps the pool alive even when the session goes first.
    i.share = _share;
    i.t = t;
    i.limit = t.connect + t.read;
    i.headers = header_list(headers);
    i.easy = curl_easy_init();
    i.multi = curl_multi_init();
    if (!i.easy || !i.multi)
        throw TransientError("ConnectionError");
    common_options(i.easy, url, i.headers, i.share->sh, t);
    curl_easy_setopt(i.easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(i.easy, CURLOPT_HEADERFUNCTION, &HttpAnswer::Impl::on_header);
    curl_easy_setopt(i.easy, CURLOPT_HEADERDATA, &i);
    curl_easy_setopt(i.easy, CURLOPT_WRITEFUNCTION, &HttpAnswer::Impl::on_write);
    curl_easy_setopt(i.easy, CURLOPT_WRITEDATA, &i);
    curl_multi_add_handle(i.multi, i.easy);
    i.pump([&] { return i.headers_done; });
    if (!i.headers_done) {
        const std::string kind = kind_of(i.result == CURLE_OK ? CURLE_GOT_NOTHING : i.result, false);
        i.close();
        throw TransientError(kind);
    }
    curl_easy_getinfo(i.easy, CURLINFO_RESPONSE_CODE, &a->_status);
    char* eff = nullptr;
    curl_easy_getinfo(i.easy, CURLINFO_EFFECTIVE_URL, &eff);
    a->_final_url = eff ? eff : url;
    char* redir = nullptr;
    curl_easy_getinfo(i.easy, CURLINFO_REDIRECT_URL, &redir);
    if (redir)
        a->_redirect_url = redir;
    return a;
}

HttpSession::Reply HttpSession::send(const std::string& method, const std::string& url, const HeaderList& headers,
                                     const std::string& body, Timeouts t, const std::function<bool()>& stop)
{
    struct Handle {
        CURL* easy = curl_easy_init();
        curl_slist* headers = nullptr;
        ~Handle()
        {
            if (easy)
                curl_easy_cleanup(easy);
            if (headers)
                curl_slist_free_all(headers);
        }
    } h;
    if (!h.easy)
        throw TransientError("ConnectionError");
    h.headers = header_list(headers);
    auto share = _share;
    common_options(h.easy, url, h.headers, share->sh, t);
    curl_easy_setopt(h.easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h.easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h.easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(t.read + 0.999)));
    Reply reply;
    curl_easy_setopt(
        h.easy, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) -> size_t {
            auto* out = static_cast<std::string*>(u);
            if (out->size() < 65536)
                out->append(p, std::min<size_t>(s * n, 65536 - out->size()));
            return s * n;
        });
    curl_easy_setopt(h.easy, CURLOPT_WRITEDATA, &reply.body);
    bool stopped = false;
    const CURLcode rc = stop ? perform_until(h.easy, stop, stopped) : curl_easy_perform(h.easy);
    if (stopped)
        throw TransientError("Stopped");
    if (rc != CURLE_OK) {
        long code = 0;
        curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &code);
        throw TransientError(kind_of(rc, code != 0));
    }
    curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace cor_vault
