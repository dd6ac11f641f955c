/*
 * Turns the Vault's requests into calls on the shared HTTP client, and that client's failures into
 * exceptions. A GET comes back as an HttpAnswer that owns the open stream, whose body is then
 * pulled with read() until an empty piece; send() runs its whole request before it returns.
 * Failures pass through kind_of, whose short names become the text of a TransientError, while a
 * BadRequest becomes std::invalid_argument. HttpSession has no fields, so its calls share no state
 * here.
 */
#include "vault/http_session.h"

#include "vault/errors.h"

#include "base/http_client.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace cor_vault {
namespace {

// Fractions of a millisecond are cut off, but the result never drops below 1: 15 s gives 15000,
// and 0.0004 s gives 1 instead of 0.
long ms(double seconds)
{
    return std::max(1L, static_cast<long>(seconds * 1000.0));
}

// The short name of a failure's kind, as the Vault's retries and messages read it.
std::string kind_of(crv::http::Failure f, bool got_head)
{
    using crv::http::Failure;
    switch (f) {
    case Failure::ConnectTimeout:
    case Failure::ReadTimeout:
    case Failure::TotalTimeout:
        // ConnectTimeout keeps its name only while no head has come; with got_head true it reads
        // as ReadTimeout, as the other two timeouts do in either case.
        return got_head || f != Failure::ConnectTimeout ? "ReadTimeout" : "ConnectTimeout";
    case Failure::Tls:
        return "SSLError";
    case Failure::BrokenBody:
        return "ChunkedEncodingError";
    case Failure::BadReply:
        return "InvalidResponse";
    case Failure::Cancelled:
        return "Stopped";
    default:
        return "ConnectionError";
    }
}

crv::http::Request request_of(const std::string& url, const HeaderList& headers, Timeouts t)
{
    crv::http::Request r;
    r.url = url;
    r.headers = headers;
    r.connect_timeout_ms = ms(t.connect);
    r.read_timeout_ms = ms(t.read);
    r.follow_redirects = false;
    r.user_agent.clear();  // the Vault's requests name themselves in their headers
    return r;
}

}  // namespace

struct HttpAnswer::Impl {
    std::unique_ptr<crv::http::Stream> stream;
};

HttpAnswer::~HttpAnswer()
{
    close();
}

std::string HttpAnswer::header(std::string_view name) const
{
    if (!_impl || !_impl->stream)
        return {};
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return _impl->stream->header(lower);
}

std::string HttpAnswer::read(std::size_t max)
{
    if (!_impl || !_impl->stream)
        return {};
    crv::http::Stream& s = *_impl->stream;
    std::string out = s.read(max);
    // An empty piece means the end of the body or a failure, and ok() tells which. Bytes that
    // arrive before a failure are still handed out, since the throw needs an empty piece.
    if (out.empty() && !s.ok()) {
        const std::string kind = kind_of(s.failure(), true);
        close();
        // open_get sets no stop callback, so a cancelled stream is reported as a broken
        // connection.
        throw TransientError(kind == "Stopped" ? "ConnectionError" : kind);
    }
    return out;
}

void HttpAnswer::close()
{
    if (_impl && _impl->stream)
        _impl->stream->close();
}

HttpSession::HttpSession() = default;
HttpSession::~HttpSession() = default;

std::unique_ptr<HttpAnswer> HttpSession::open_get(const std::string& url, const HeaderList& headers, Timeouts t)
{
    crv::http::Request r = request_of(url, headers, t);
    auto stream = crv::http::Stream::open(r);
    if (stream->failure() == crv::http::Failure::BadRequest)
        throw std::invalid_argument("header holds a line break");
    if (!stream->ok()) {
        const std::string kind = kind_of(stream->failure(), false);
        throw TransientError(kind == "Stopped" ? "ConnectionError" : kind);
    }
    std::unique_ptr<HttpAnswer> a(new HttpAnswer());
    // These are copied while `stream` still owns the object; the move into _impl leaves it null.
    a->_status = stream->status();
    a->_final_url = stream->final_url();
    a->_redirect_url = stream->redirect_url();
    a->_impl = std::make_unique<HttpAnswer::Impl>();
    a->_impl->stream = std::move(stream);
    return a;
}

HttpSession::Reply HttpSession::send(const std::string& method, const std::string& url, const HeaderList& headers,
                                     const std::string& body, Timeouts t, const std::function<bool()>& stop)
{
    crv::http::Request r = request_of(url, headers, t);
    r.method = method;
    r.body = body;
    r.stop = stop;
    Reply reply;
    // The answer's body is only read for its first words: keep 64 KiB and let the rest go by.
    r.on_data = [&reply](const char* p, size_t n) {
        // With 65000 bytes kept, a piece of 1000 adds only 536. Returning true when full lets the
        // transfer go on to its end.
        if (reply.body.size() < 65536)
            reply.body.append(p, std::min<size_t>(n, 65536 - reply.body.size()));
        return true;
    };
    const crv::http::Response resp = crv::http::perform(r);
    if (resp.failure == crv::http::Failure::BadRequest)
        throw std::invalid_argument("header holds a line break");
    if (resp.failure == crv::http::Failure::Cancelled)
        throw TransientError("Stopped");
    // A status other than 0 shows that the head had arrived, which kind_of needs to name a
    // timeout.
    if (!answered(resp))
        throw TransientError(kind_of(resp.failure, resp.status != 0));
    reply.status = resp.status;
    return reply;
}

}  // namespace cor_vault
