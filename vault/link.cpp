/*
 * Reads byte ranges of one encrypted file from a file server and feeds them to the Vault for
 * decryption. fetch(), open_range() and the size query all run through _attempts(), which takes a
 * place at the process-wide gate, sends the request with _send() and decides between accepting,
 * retrying, renewing the link and giving up. A read into memory gives its place back when the
 * attempt ends, while an opened RangeStream keeps it until closed. The link address and the
 * session are shared between threads under _lock; the size is an atomic of its own. decrypt_to()
 * and open_stream() get the size first, then pull ranges.
 */
#include "vault/link.h"

#include "base/loopback_listener.h"

#include <cctype>
#include <regex>

namespace cor_vault {
namespace {

constexpr std::size_t PIECE = 65536;
constexpr int MAX_REDIRECTS = 5;

CorVaultError fail(std::string_view problem, std::string detail)
{
    return CorVaultError(std::string(problem), std::move(detail));
}

// Only `text` is lowered, so `prefix` must be given in lower case or it never matches.
bool starts_with_ci(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

bool is_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The place of one request, given back exactly once.
class Place {
public:
    // Blocks until a place is free, so nothing may hold a place it no longer needs.
    explicit Place(Gate& g) : _gate(g) { _gate.acquire(); }
    ~Place() { give_back(); }
    void give_back()
    {
        if (_held)
            _gate.release();
        _held = false;
    }
    // The place now belongs to whoever took the answer; it gives it back itself.
    void hand_over() { _held = false; }

private:
    Gate& _gate;
    bool _held = true;
};

}  // namespace

bool CorVaultLink::_url_ok(const std::string& url) const
{
    return _vault ? url_allowed(*_vault, url) : starts_with_ci(url, "https://");
}

double CorVaultLink::_retry_delay() const
{
    return _vault ? _vault->retry_delay() : 0.6;
}

bool url_allowed(const CorVault& vault, const std::string& url)
{
    if (starts_with_ci(url, "https://"))
        return true;
    return vault.allow_loopback_http() && starts_with_ci(url, "http://") && _is_loopback(url);
}

// ---- RangeStream ----

RangeStream::RangeStream(std::unique_ptr<HttpAnswer> response, Gate& gate, std::size_t chunk_size)
    : _response(std::move(response))
    , _gate(gate)
    , _chunk_size(chunk_size)
{}

RangeStream::~RangeStream()
{
    close();
}

bool RangeStream::closed() const
{
    std::lock_guard g(_m);
    return _closed;
}

std::optional<Bytes> RangeStream::next_chunk()
{
    // After a close, the stream reads as ended instead of touching the response again.
    if (closed())
        return std::nullopt;
    std::string piece;
    try {
        piece = _response->read(_chunk_size);
    } catch (...) {
        close();
        throw;
    }
    // Closing at the end of the body frees the place at once, without waiting for the owner to
    // destroy the stream.
    if (piece.empty()) {
        close();
        return std::nullopt;
    }
    return Bytes(piece.begin(), piece.end());
}

// Called by next_chunk, the destructor and the owner, in whatever order. The flag is tested and
// set under the lock, so just the first caller gets past it and the gate is released once; a
// second release would let more than PART_CAP requests run.
void RangeStream::close()
{
    {
        std::lock_guard g(_m);
        if (_closed)
            return;
        _closed = true;
    }
    // An exception from the response is swallowed so that the release below is still reached.
    try {
        _response->close();
    } catch (...) {
    }
    _gate.release();
}

// ---- CorVaultLink ----

CorVaultLink::CorVaultLink(CorVault* vault_, std::string file_code_, std::string name_, std::string wrapped_key_,
                           std::function<std::string()> renew_link, std::optional<std::string> initial_url,
                           std::shared_ptr<HttpSession> session, std::optional<std::int64_t> encrypted_size_,
                           Timeouts timeout)
    : _vault(vault_)
    , _file_code(std::move(file_code_))
    , _name(std::move(name_))
    , _wrapped_key(std::move(wrapped_key_))
    , _renew_link(std::move(renew_link))
    , _session(std::move(session))
    , _timeout(timeout)
{
    // An empty address counts as none, so the first request renews the link instead of sending to
    // "".
    if (initial_url && !initial_url->empty())
        _url = std::move(initial_url);
    if (encrypted_size_)
        _size = *encrypted_size_;
}

Gate& CorVaultLink::_gate()
{
    // One static for all links, made on first use; open RangeStreams keep a reference to it.
    static Gate gate(PART_CAP);
    return gate;
}

void CorVaultLink::close()
{
    // Takes the session out under the lock and drops this hold on it after the lock is gone. A
    // request already running has its own shared_ptr from _http().
    std::shared_ptr<HttpSession> s;
    {
        std::lock_guard g(_lock);
        s = std::move(_session);
        _session.reset();
    }
    // Answers still open keep the connection pool until they are closed.
}

std::string CorVaultLink::_check_url(const std::string& url) const
{
    if (!_url_ok(url))
        throw fail(Problem::INSECURE, "link is not https");
    return url;
}

std::string CorVaultLink::_current_url()
{
    {
        // The lock ends with this block because _renew() takes the same mutex, which can't be
        // locked twice by one thread.
        std::lock_guard g(_lock);
        if (_url && !_url->empty())
            return *_url;
    }
    return _renew();
}

// Asks the callback for a new address without holding _lock, so a slow renewal doesn't block other
// users of the link. A CorVaultError passes through unchanged; other failures, a missing callback
// and an empty address become EXPIRED.
std::string CorVaultLink::_renew()
{
    std::string url;
    try {
        if (!_renew_link)
            throw std::runtime_error("no renewal");
        url = _renew_link();
    } catch (const CorVaultError&) {
        throw;
    } catch (const std::exception& e) {
        // Only a TransientError's short text goes into the message; any other exception is
        // reported as plain "Error".
        throw fail(Problem::EXPIRED,
                   "no new link: " + std::string(dynamic_cast<const TransientError*>(&e) ? e.what() : "Error"));
    } catch (...) {
        throw fail(Problem::EXPIRED, "no new link: Error");
    }
    if (url.empty())
        throw fail(Problem::EXPIRED, "no new link");
    std::lock_guard g(_lock);
    _url = url;
    return url;
}

std::shared_ptr<HttpSession> CorVaultLink::_http()
{
    std::lock_guard g(_lock);
    if (!_session)
        _session = std::make_shared<HttpSession>();
    return _session;
}

std::unique_ptr<HttpAnswer> CorVaultLink::_send(const std::string& url, std::int64_t first,
                                                std::optional<std::int64_t> last)
{
    // Without `last` the range is open: first 100 gives "bytes=100-", while 0 and 15 give
    // "bytes=0-15". The identity encoding asks for the stored bytes as they are, since offsets and
    // lengths are counted in those.
    HeaderList headers{
        {"Range", "bytes=" + std::to_string(first) + "-" + (last ? std::to_string(*last) : std::string())},
        {"Accept-Encoding", "identity"},
        {"User-Agent", VAULT_USER_AGENT},
    };
    _check_url(url);
    auto session = _http();
    std::string at = url;
    // Every hop is checked before it is followed, so nothing goes out in the clear.
    for (int hop = 0;; ++hop) {
        auto answer = session->open_get(at, headers, _timeout);
        // Hops 0 to 4 may follow a redirect, five in all. A redirect at hop 5, or one without an
        // address, is returned as the answer, and _after_status then fails it by its status.
        if (!is_redirect(answer->status()) || answer->redirect_url().empty() || hop >= MAX_REDIRECTS) {
            if (!_url_ok(answer->final_url())) {
                answer->close();
                throw fail(Problem::INSECURE, "redirected to a link that is not https");
            }
            return answer;
        }
        at = answer->redirect_url();
        answer->close();
        if (!_url_ok(at))
            throw fail(Problem::INSECURE, "redirected to a link that is not https");
    }
}

// Decides what follows an unusable status: returns the seconds to wait before the next attempt, or
// throws when another one won't help.
double CorVaultLink::_after_status(long status, int attempt, _Renewal& renewal)
{
    const std::string http = "HTTP " + std::to_string(status);
    if (status == 403 || status == 404 || status == 410) {
        // The first 403, 404 or 410 renews the link and retries without a wait; a second one in
        // the same request means that the new link is refused too.
        if (renewal.done)
            throw fail(Problem::EXPIRED, http);
        renewal.done = true;
        _renew();
        return 0;
    }
    if (status == 429 || status == 503) {
        // The wait doubles with the attempt number: with a delay of 0.6 it is 0.6, 1.2 and 2.4 s
        // for attempts 0 to 2, and attempt 3 gives up.
        if (attempt >= 3)
            throw fail(Problem::BUSY, http);
        return _retry_delay() * static_cast<double>(1 << attempt);
    }
    // A 200 gets here only when the caller did not accept a whole file: the server ignored the
    // range and sends from byte 0.
    if (status == 200)
        throw fail(Problem::NO_RANGE, "HTTP 200 for a Range request");
    throw fail(Problem::FAILED, http);
}

std::string CorVaultLink::_read_body(HttpAnswer& resp, std::size_t limit)
{
    std::string buf;
    // Reads on at exactly `limit` bytes, to meet the end of the body or a surplus. A surplus is
    // cut off, so the result is longer than `limit` in no case, but may be shorter.
    while (buf.size() <= limit) {
        std::string piece = resp.read(PIECE);
        if (piece.empty())
            break;
        buf += piece;
    }
    if (buf.size() > limit)
        buf.resize(limit);
    return buf;
}

void CorVaultLink::_attempts(std::int64_t first, std::optional<std::int64_t> last, bool whole_ok,
                             const std::string& no_answer,
                             const std::function<Taken(std::unique_ptr<HttpAnswer>&)>& take)
{
    _Renewal renewal;
    std::string last_error = "None";
    for (int attempt = 0; attempt < 4; ++attempt) {
        double wait = 0;
        {
            // Declared before `answer`, so it is destroyed after it: the answer closes first, then
            // the place goes back. Both are gone before the sleep below, so a waiting request
            // doesn't take up a place.
            Place place(_gate());
            std::unique_ptr<HttpAnswer> answer;
            try {
                answer = _send(_current_url(), first, last);
                const long status = answer->status();
                if (status == 206 || (whole_ok && status == 200)) {
                    const Taken taken = take(answer);
                    // The stream now releases the place itself; without the hand-over it would be
                    // released twice.
                    if (taken == Taken::kept)
                        place.hand_over();
                    if (taken != Taken::short_answer)
                        return;  // an answer still here closes, the place goes back
                    last_error = "short answer";
                    wait = _retry_delay();
                } else {
                    wait = _after_status(status, attempt, renewal);
                }
            } catch (const CorVaultError&) {
                // These are final verdicts, from `take` as well as from _send and _after_status,
                // and skip the remaining attempts.
                throw;
            } catch (const std::exception& e) {
                if (!is_transient(e))
                    throw;
                last_error = dynamic_cast<const TransientError*>(&e) ? e.what() : "OSError";
                wait = _retry_delay();
            }
        }
        // A stream server that is closing does not try again.
        if (crv::serving_stopped())
            throw fail(Problem::CANCELLED, "the stream was closed");
        _sleep(wait);
    }
    throw fail(Problem::OFFLINE, no_answer.empty() ? last_error : no_answer);
}

void CorVaultLink::_get(std::int64_t first, std::optional<std::int64_t> last,
                        const std::function<bool(HttpAnswer&)>& read_body)
{
    _attempts(first, last, false, std::string(), [&](std::unique_ptr<HttpAnswer>& answer) {
        return read_body(*answer) ? Taken::used : Taken::short_answer;
    });
}

std::int64_t CorVaultLink::_range_total(const std::function<void(std::int64_t)>& check)
{
    // A size given to the constructor or learned earlier is returned without a request, and
    // `check` isn't run on it.
    if (const auto known = _size.load(); known >= 0)
        return known;
    std::int64_t total = 0;
    // Asks for one byte just to see the header: "bytes 0-0/4096" gives 4096. The body is left
    // unread.
    _get(0, 0, [&](HttpAnswer& a) {
        auto cr = _content_range(a.header("Content-Range"));
        if (!cr || !cr->total)
            throw fail(Problem::NO_RANGE, "no total in Content-Range");
        // Runs before _size is set, so a refused total isn't kept and the next call asks again.
        if (check)
            check(*cr->total);
        total = *cr->total;
        return true;
    });
    _size = total;
    return total;
}

// "bytes 0-15/4096" gives 0, 15 and 4096. A value that doesn't match, or a number too large for 64
// bits, gives nothing instead of throwing.
std::optional<CorVaultLink::ContentRange> CorVaultLink::_content_range(const std::string& header)
{
    static const std::regex re(R"(bytes\s+(\d+)-(\d+)/(\d+|\*))");
    std::smatch m;
    if (!std::regex_search(header, m, re))
        return std::nullopt;
    try {
        ContentRange r;
        r.first = std::stoll(m[1].str());
        r.last = std::stoll(m[2].str());
        if (m[3].str() != "*")
            r.total = std::stoll(m[3].str());
        return r;
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

std::int64_t CorVaultLink::encrypted_size()
{
    return _range_total([](std::int64_t total) {
        // A total of 1040 passes, being 65 times 16; 0, 8 and 1041 are refused as damaged.
        if (total < 16 || total % 16 != 0)
            throw fail(Problem::DAMAGED, "size " + std::to_string(total) + " is not an encrypted file");
    });
}

Bytes CorVaultLink::fetch(std::int64_t first, std::int64_t last)
{
    if (first < 0 || last < first)
        throw std::invalid_argument("bad range");
    // Both ends are included, so 0 to 15 asks for 16 bytes.
    const auto want = static_cast<std::size_t>(last - first + 1);
    Bytes out;
    _get(first, last, [&](HttpAnswer& a) {
        std::string body = _read_body(a, want);
        // A short body asks for another attempt, which starts the range over; `out` is filled only
        // from a complete one.
        if (body.size() != want)
            return false;
        auto cr = _content_range(a.header("Content-Range"));
        if (cr && cr->first != first)
            throw fail(Problem::FAILED, "the server answered another part");
        out.assign(body.begin(), body.end());
        return true;
    });
    return out;
}

std::unique_ptr<ByteStream> CorVaultLink::open_range(std::int64_t first, std::optional<std::int64_t> last)
{
    std::unique_ptr<ByteStream> stream;
    // Reading from 0 with no end means the whole file, so a 200 carries the same bytes and is
    // accepted. For other ranges a 200 fails as NO_RANGE.
    _attempts(first, last, first == 0 && !last, "no answer", [&](std::unique_ptr<HttpAnswer>& answer) {
        if (answer->status() == 206) {
            auto cr = _content_range(answer->header("Content-Range"));
            // Checked before the answer is moved into the stream, so on a throw the place is still
            // given back by _attempts. A 200 isn't checked, as it starts at byte 0.
            if (cr && cr->first != first)
                throw fail(Problem::FAILED, "the server answered another part");
        }
        // Retries end here: an error while the body is read later comes out of next_chunk(). The
        // caller must close or destroy the stream, or its place stays taken.
        stream = std::make_unique<RangeStream>(std::move(answer), _gate());
        return Taken::kept;
    });
    return stream;
}

void CorVaultLink::decrypt_to(const std::filesystem::path& target, const Progress& progress, const Cancelled& cancelled,
                              std::optional<std::int64_t> max_bytes)
{
    if (!_vault)
        throw CorVaultError(std::string(Problem::LOCKED), "no Vault");
    const std::int64_t size = encrypted_size();
    _vault->decrypt_to_file(
        [this](std::int64_t first, std::optional<std::int64_t> last) { return open_range(first, last); }, _wrapped_key,
        size, target, progress, cancelled, max_bytes);
}

std::shared_ptr<CorVaultStream> CorVaultLink::open_stream()
{
    // The stream outlives its caller's hold on the link (a lock closes it
    // later on another thread), so it holds the link itself.
    std::shared_ptr<CorVaultLink> self = weak_from_this().lock();
    if (!_vault)
        throw CorVaultError(std::string(Problem::LOCKED), "no Vault");
    // Empty when the link isn't owned by a shared_ptr, as with the local `reader` in
    // decrypt_file_to.
    if (!self)
        throw CorVaultError(std::string(Problem::FAILED), "stream of a link that is not shared");
    const std::int64_t size = encrypted_size();
    // The callbacks hold `self`, so the link lives as long as the stream keeps them; the last one
    // drops the link's session.
    return _vault->open_stream([self](std::int64_t first, std::int64_t last) { return self->fetch(first, last); },
                               _wrapped_key, size, _name, std::nullopt, [self] { self->close(); });
}

std::shared_ptr<CorVaultLink> link_for(CorVault& vault, const Json& item, std::function<std::string()> renew_link)
{
    LinkRequest r = vault.link_request_for(item, std::move(renew_link));
    // The link keeps a bare pointer to the Vault, so the Vault must outlive it.
    return std::make_shared<CorVaultLink>(&vault, r.file_code, r.name, r.wrapped_key, r.renew_link, r.first_url);
}

void decrypt_file_to(CorVault* vault, const StoredFile& file, std::function<std::string()> renew_link,
                     const std::filesystem::path& target, const Progress& progress, const Cancelled& cancelled)
{
    // A local link is enough, since decrypt_to, unlike open_stream, needs no shared owner. A known
    // file.size saves the one-byte size request.
    CorVaultLink reader(vault, file.file_code, file.name, file.wrapped_key, std::move(renew_link),
                        file.url.empty() ? std::nullopt : std::optional(file.url), nullptr, file.size);
    try {
        reader.decrypt_to(target, progress, cancelled);
    } catch (...) {
        reader.close();
        throw;
    }
    reader.close();
}

}  // namespace cor_vault
