#pragma once
// Blocking HTTPS client for worker threads (libcurl). Every request verifies
// the server against the one CA file; verification is never turned off.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace crv::http {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Largest answer body collected in memory. A bigger one is cut off with an
// error, so a broken or hostile server cannot fill the memory; bodies streamed
// through on_data are bounded by their caller.
constexpr size_t MAX_ANSWER_BYTES = 8 * 1024 * 1024;

struct FormPart {
    std::string name;
    std::string value;      // field value, or the file's bytes when data_file is empty and filename is set
    std::string filename;   // set for a file part
    std::string data_file;  // path of a file to stream as the part's content
    std::string content_type;
};

struct Request {
    std::string method = "GET";  // GET, HEAD, POST, PUT (or any other with a body in memory)
    std::string url;             // without query; query goes in `query`
    Pairs query;                 // appended in order, percent-encoded
    std::string raw_query;       // appended as is after '?' (a bare word such as "macos")
    Pairs headers;
    std::string body;            // POST/PUT body
    std::string body_file;       // or a file streamed as the body
    std::vector<FormPart> form;  // multipart/form-data when not empty
    long connect_timeout_ms = 10000;
    long read_timeout_ms = 30000;  // longest wait without any byte
    long total_timeout_ms = 0;     // 0: no bound on the whole transfer (streams bound their own)
    bool follow_redirects = true;
    std::string user_agent = "CorvaneSync";    // empty: none is sent
    size_t max_body_bytes = MAX_ANSWER_BYTES;  // of a collected body
    // Seen at least every 100 ms, also while the peer is silent; true drops the request (cancel).
    std::function<bool()> stop;
    // Streams the body instead of collecting it; return false to stop (cancel).
    std::function<bool(const char* data, size_t size)> on_data;
    // Called once with the final answer's status and headers before its first
    // body byte (or at its end when it has none); return false to stop.
    std::function<bool(long status, const Pairs& headers)> on_head;
};

// Why a request got no whole answer, for callers that tell the kinds apart.
enum class Failure {
    None,
    BadRequest,      // the request itself could not be sent (a header with a line break, a file unreadable)
    ConnectTimeout,  // no connection or no answer head within its bound
    ReadTimeout,     // the server went quiet after its head
    TotalTimeout,    // the whole answer took longer than total_timeout_ms
    Tls,             // certificate or TLS handshake refused
    BrokenBody,      // the answer ended before its announced end, or its encoding is broken
    BadReply,        // not an HTTP answer
    Connection,      // refused, reset, unreachable, not resolved
    TooLarge,        // a collected body passed max_body_bytes
    Cancelled,       // stop, on_data or on_head ended it
};

struct Response {
    long status = 0;
    std::string body;
    Pairs headers;           // names lower-cased
    std::string error;       // transport failure text; empty when an HTTP answer arrived
    bool timed_out = false;  // a bound of the request passed; `error` says which
    bool cancelled = false;
    bool connect_failed = false;  // refused, unreachable, or name not resolved
    bool too_large = false;       // the collected body passed max_body_bytes
    Failure failure = Failure::None;
};

// An HTTP answer arrived, whatever its status.
inline bool answered(const Response& response)
{
    return response.error.empty();
}
// The first header of that name; empty when there is none.
std::string header_of(const Response& response, const std::string& lower_name);

Response perform(const Request& request);
inline Response get(const std::string& url, const Pairs& query = {}, long timeout_ms = 30000)
{
    Request r;
    r.url = url;
    r.query = query;
    r.connect_timeout_ms = r.read_timeout_ms = r.total_timeout_ms = timeout_ms;
    return perform(r);
}

// A GET whose body its caller pulls: open() returns once the status and headers of the final
// answer are in (redirects are followed only when the request asks), read() hands out the body a
// piece at a time. The same trust store, pool and bounds as perform(); read_timeout_ms bounds
// every wait, and open() waits at most connect_timeout_ms + read_timeout_ms for the head.
class Stream {
public:
    static std::unique_ptr<Stream> open(const Request& request);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    bool ok() const { return _failure == Failure::None; }
    Failure failure() const { return _failure; }
    const std::string& error() const { return _error; }
    long status() const { return _status; }
    const Pairs& headers() const { return _headers; }  // names lower-cased
    std::string header(const std::string& lower_name) const;
    const std::string& final_url() const { return _final_url; }
    // Where a 3xx answer points, resolved against final_url; empty otherwise.
    const std::string& redirect_url() const { return _redirect_url; }
    // Up to max bytes of the body; empty at its end or on a failure (failure() then says which).
    std::string read(size_t max);
    void close();

private:
    Stream() = default;
    class Impl;
    std::unique_ptr<Impl> _impl;
    Failure _failure = Failure::None;
    std::string _error;
    long _status = 0;
    Pairs _headers;
    std::string _final_url;
    std::string _redirect_url;
};

// Connections, DNS answers and TLS sessions kept for reuse by the requests
// that name it; any number of threads may use it at once. Each trust store has its own.
class ConnectionShare {
public:
    ConnectionShare();
    ~ConnectionShare();
    ConnectionShare(const ConnectionShare&) = delete;
    ConnectionShare& operator=(const ConnectionShare&) = delete;
    void* curl_share() const;  // the CURLSH* to set with CURLOPT_SHARE

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};
// The CA file every request uses. Unset, it is found once with certifi::where. Each file is read
// and parsed once per process, by the first TLS connection that needs it.
void set_ca_file(const std::string& path);
std::string ca_file();

// For a caller that knows a request comes soon (a signed-in start): loads libcurl and the libraries
// it stands on and reads the trust store now, on the calling thread (a worker's), for tens of
// milliseconds, rather than in that request. Requests made meanwhile wait for it rather than do the
// same again. It reports nothing: a request that fails says why.
void prepare_requests();

std::string url_encode(const std::string& s);
std::string build_url(const std::string& url, const Pairs& query, const std::string& raw_query = std::string());
// Host name of a URL ("https://a.b:8/x" -> "a.b").
std::string host_of(const std::string& url);

}  // namespace crv::http
