#pragma once
// One encrypted file on the file servers, read through its direct link:
// ranged GETs with retries, one link renewal per request, waits on busy
// answers, and at most PART_CAP requests in flight in the whole process.

#include "vault/cor_vault.h"
#include "vault/http_session.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>

struct CorVaultLinkTestAccess;

namespace cor_vault {

// One place per file-server request in flight, shared by every link.
using Gate = std::counting_semaphore<PART_CAP>;

// One renewal at most per request, however many attempts it takes.
struct _Renewal {
    bool done = false;
};

// The body of one ranged answer; holds a place of the gate until closed.
class RangeStream : public ByteStream {
public:
    RangeStream(std::unique_ptr<HttpAnswer> response, Gate& gate, std::size_t chunk_size = 65536);
    ~RangeStream() override;
    std::optional<Bytes> next_chunk() override;
    void close() override;
    bool closed() const;

private:
    std::unique_ptr<HttpAnswer> _response;
    Gate& _gate;
    std::size_t _chunk_size;
    mutable std::mutex _m;
    bool _closed = false;
};

// Made with std::make_shared: a player stream keeps its link alive.
class CorVaultLink : public std::enable_shared_from_this<CorVaultLink> {
public:
    CorVaultLink(CorVault* vault, std::string file_code, std::string name, std::string wrapped_key,
                 std::function<std::string()> renew_link, std::optional<std::string> initial_url = std::nullopt,
                 std::shared_ptr<HttpSession> session = nullptr,
                 std::optional<std::int64_t> encrypted_size = std::nullopt, Timeouts timeout = {15, 30});
    virtual ~CorVaultLink() = default;
    CorVaultLink(const CorVaultLink&) = delete;
    CorVaultLink& operator=(const CorVaultLink&) = delete;

    CorVault* vault() const { return _vault; }
    const std::string& file_code() const { return _file_code; }
    const std::string& name() const { return _name; }
    const std::string& wrapped_key() const { return _wrapped_key; }  // never logged

    // Drops the session; the link stays usable and makes a new one.
    void close();

    std::int64_t encrypted_size();
    Bytes fetch(std::int64_t first, std::int64_t last);
    std::unique_ptr<ByteStream> open_range(std::int64_t first, std::optional<std::int64_t> last = std::nullopt);
    void decrypt_to(const std::filesystem::path& target, const Progress& progress = nullptr,
                    const Cancelled& cancelled = nullptr, std::optional<std::int64_t> max_bytes = std::nullopt);
    std::shared_ptr<CorVaultStream> open_stream();

protected:
    // What the taker of a usable answer did with it.
    enum class Taken {
        used,          // done: the answer closes and its place at the gate goes back
        kept,          // done: the taker owns the answer and its place now
        short_answer,  // try again
    };
    // One ranged GET with its retries, link renewal and waits. `take` is given each 206 answer,
    // and a 200 when `whole_ok` (a read of the whole file). After the fourth attempt it fails
    // "offline" with `no_answer`, or with the last error when that is empty.
    void _attempts(std::int64_t first, std::optional<std::int64_t> last, bool whole_ok, const std::string& no_answer,
                   const std::function<Taken(std::unique_ptr<HttpAnswer>&)>& take);
    // read_body stores its result and returns true, or returns false to ask for another attempt.
    void _get(std::int64_t first, std::optional<std::int64_t> last, const std::function<bool(HttpAnswer&)>& read_body);
    // The total the file server gives in the Content-Range of a one-byte read, kept once known;
    // `check` may refuse it by throwing.
    std::int64_t _range_total(const std::function<void(std::int64_t)>& check = nullptr);
    // The (first, last, total) of a Content-Range value; total absent for "*".
    struct ContentRange {
        std::int64_t first = 0, last = 0;
        std::optional<std::int64_t> total;
    };
    static std::optional<ContentRange> _content_range(const std::string& header);

    // Without a Vault (a plain file read for a neighbour): https only, default waits.
    bool _url_ok(const std::string& url) const;
    double _retry_delay() const;
    CorVault* const _vault;
    const std::string _file_code;
    const std::string _name;
    const std::string _wrapped_key;
    std::function<std::string()> _renew_link;
    std::mutex _lock;  // guards _url and _session
    std::optional<std::string> _url;
    std::shared_ptr<HttpSession> _session;
    std::atomic<std::int64_t> _size{-1};  // -1: not known yet
    Timeouts _timeout;

private:
    friend struct ::CorVaultLinkTestAccess;

    static Gate& _gate();
    std::string _check_url(const std::string& url) const;
    std::string _current_url();
    std::string _renew();
    std::shared_ptr<HttpSession> _http();
    std::unique_ptr<HttpAnswer> _send(const std::string& url, std::int64_t first, std::optional<std::int64_t> last);
    double _after_status(long status, int attempt, _Renewal& renewal);
    static std::string _read_body(HttpAnswer& resp, std::size_t limit);
};

// Whether a file-server address may be used: https, or loopback http when the Vault allows it.
bool url_allowed(const CorVault& vault, const std::string& url);

// A link for a listing row of an encrypted file (checks of link_request_for).
std::shared_ptr<CorVaultLink> link_for(CorVault& vault, const Json& item,
                                       std::function<std::string()> renew_link = nullptr);

// Where one stored copy of an encrypted file is read from (a version, say).
struct StoredFile {
    std::string file_code;
    std::string name;
    std::string wrapped_key;  // never logged
    std::string url;          // empty: renewed before the first read
    std::optional<std::int64_t> size;
};

// Decrypts file into target; the link's session is closed after, also on a throw.
void decrypt_file_to(CorVault* vault, const StoredFile& file, std::function<std::string()> renew_link,
                     const std::filesystem::path& target, const Progress& progress, const Cancelled& cancelled);

}  // namespace cor_vault
