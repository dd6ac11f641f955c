#pragma once
// The Vault of one signed-in account: its key answer, the unlocked private key
// with its expiry, holds and listeners, private temporary files, file keys,
// whole-file decryption, loopback player streams and share links with keys.
//
// Locking: one reentrant mutex guards the unlocked key, the key answer, the
// timer, the holders and the registry of open things. Listeners, on_lock of
// handles, file deletions and service calls always run after it is released.
// Every thread the Vault starts (expiry timers, unlock workers, stream
// closers) is owned and joined at the latest by the destructor.

#include "vault/errors.h"
#include "vault/loopback.h"
#include "vault/rows.h"
#include "vault/service.h"

#include "base/worker_threads.h"
#include "corvane_vault/keys.h"
#include "corvane_vault/ranges.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

struct CorVaultTestAccess;

namespace cor_vault {

using corvane_vault::Bytes;
using corvane_vault::UnlockedVault;
using corvane_vault::VaultKeys;

class CorVault;
class CorVaultFolders;
class CorVaultUploader;

// Something made from decrypted data that a lock must stop.
class OpenThing {
public:
    virtual ~OpenThing() = default;
    virtual void on_lock() = 0;
};

// One running whole-file decryption; a lock only raises its flag.
class _Job : public OpenThing {
public:
    void on_lock() override { _cancelled_by_lock = true; }
    bool cancelled_by_lock() const { return _cancelled_by_lock; }

private:
    std::atomic<bool> _cancelled_by_lock{false};
};

// One loopback player of one file. close() stops it once; a lock closes it on
// a "CorVaultStreamClose" thread of the Vault.
class CorVaultStream : public OpenThing, public std::enable_shared_from_this<CorVaultStream> {
public:
    CorVaultStream(CorVault* owner, std::unique_ptr<LoopbackServer> server, std::string url, std::int64_t plain_size,
                   std::function<void()> on_close = nullptr);
    ~CorVaultStream() override;

    const std::string& url() const { return _url; }  // holds the stream's secret path: never log it
    std::int64_t plain_size() const { return _plain_size; }
    bool closed() const;
    void close();
    void on_lock() override;

private:
    const std::string _url;
    const std::int64_t _plain_size;
    CorVault* _owner;
    std::unique_ptr<LoopbackServer> _server;
    std::function<void()> _on_close;
    mutable std::mutex _lock;
    bool _closed = false;
};

// Closes the stream when the scope ends, also when an error passes through.
class ScopedStream {
public:
    explicit ScopedStream(std::shared_ptr<CorVaultStream> s) : _s(std::move(s)) {}
    ~ScopedStream()
    {
        if (_s)
            _s->close();
    }
    ScopedStream(const ScopedStream&) = delete;
    ScopedStream& operator=(const ScopedStream&) = delete;
    CorVaultStream* operator->() const { return _s.get(); }
    const std::shared_ptr<CorVaultStream>& get() const { return _s; }

private:
    std::shared_ptr<CorVaultStream> _s;
};

struct ShareLinkResult {
    std::string link;
    int files = 0;
    bool truncated = false;
};

// Never holds the link (it carries keys).
std::string to_string(const ShareLinkResult& result);

// The encrypted bytes of one range, chunk by chunk.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // The next chunk, or nothing at the end. May throw TransientError.
    virtual std::optional<Bytes> next_chunk() = 0;
    virtual void close() {}
};
// Opens the encrypted bytes from first (to last, or to the end when absent).
using RangeSource = std::function<std::unique_ptr<ByteStream>(std::int64_t first, std::optional<std::int64_t> last)>;

// What a ranged reader of one encrypted file is made of; the reader itself
// (file-server requests, renewal, retries) is built on top of it elsewhere.
struct LinkRequest {
    std::string file_code;
    std::string name;
    std::string wrapped_key;
    std::function<std::string()> renew_link;
    std::optional<std::string> first_url;
};

// A listing answer: {"folders": [...], "files": [...]}.
using FolderLister = std::function<Json(const std::string& path)>;
using Progress = std::function<void(double)>;
using Cancelled = std::function<bool()>;
using Owner = const void*;
using ListenerId = std::uint64_t;

struct CorVaultOptions {
    std::string temp_root;  // empty: the system's temporary folder
    bool wipe_on_start = true;
    bool allow_loopback_http = false;
    double retry_delay = 0.6;
    double minute_seconds = 60.0;
    std::function<double()> clock;  // empty: a monotonic clock in seconds
    double expiry_poll_seconds = 30.0;
};

class CorVault {
public:
    explicit CorVault(ApiGet api_get, CorVaultOptions options = {});
    // Locks, then joins every thread of the Vault.
    ~CorVault();
    CorVault(const CorVault&) = delete;
    CorVault& operator=(const CorVault&) = delete;

    // Plain http to a loopback file server (the tests' own servers); https only otherwise.
    bool allow_loopback_http() const { return _allow_loopback_http.load(); }
    void set_allow_loopback_http(bool allow) { _allow_loopback_http = allow; }
    // The first pause before a read is tried again, seconds; it doubles with each try.
    double retry_delay() const { return _retry_delay.load(); }
    void set_retry_delay(double seconds) { _retry_delay = seconds; }

    Json api(std::string_view op, const Params& params = {}) const;
    // Made once on first use and kept for the Vault's life.
    CorVaultFolders& folders();
    CorVaultUploader& uploader();

    // Runs task on an owned background thread named name.
    void background(std::string name, std::function<void()> task);
    void wait_for_cleanup(double timeout = 5.0);

    bool is_unlocked() const;
    std::optional<VaultKeys> keys() const;
    std::int64_t unlock_minutes() const;
    std::optional<std::int64_t> minutes_left() const;
    Json status() const;
    VaultKeys load_keys();

    void unlock(std::string_view typed);
    // done gets nothing on success, else the error; runs on a "CorVaultUnlock" thread.
    std::shared_future<void> unlock_async(std::string typed,
                                          std::function<void(const std::optional<CorVaultError>&)> done);
    void unlock_key_file(const std::filesystem::path& path);

    void debug_expire_now() { _expire(); }
    void hold(Owner owner);
    void release(Owner owner);
    // Listeners are removed by the id their addition gave.
    ListenerId add_lock_listener(std::function<void()> cb);
    void remove_lock_listener(ListenerId id);
    ListenerId add_unlock_listener(std::function<void()> cb);
    void remove_unlock_listener(ListenerId id);
    void lock();
    void sign_out();

    std::filesystem::path temp_dir() const;
    // temp_dir(), made when missing.
    std::filesystem::path made_temp_dir() const;
    std::filesystem::path new_temp_file(std::string_view file_name);
    void delete_temp(const std::filesystem::path& path);
    void clean_leftovers() const;
    void forget(const OpenThing* o);
    std::size_t open_count() const;

    Bytes file_key_plain(std::string_view wrapped_hex) const;
    std::vector<std::optional<Bytes>> unwrap_many(const std::vector<std::string>& wrapped_keys,
                                                  const Progress& progress = nullptr,
                                                  const Cancelled& cancelled = nullptr) const;
    Json list_folder(std::string_view path, int per_page = 1000, int max_pages = 200) const;
    static bool can_copy_direct_link(const Json& item) { return !is_vault_item(item); }
    std::string share_link_for_file(const Json& item) const;
    ShareLinkResult share_link_for_folder(const Json& folder, FolderLister list_folder = nullptr,
                                          const Progress& progress = nullptr, const Cancelled& cancelled = nullptr,
                                          int max_files = MAX_LINK_FILES, int max_folders = MAX_LINK_FOLDERS) const;
    // The parts of a ranged reader for one listing row, with the default
    // renewal through "file/direct_link" when renew_link is empty.
    LinkRequest link_request_for(const Json& item, std::function<std::string()> renew_link = nullptr) const;
    void decrypt_to_file(const RangeSource& get_range, std::string_view wrapped_key, std::int64_t encrypted_size,
                         const std::filesystem::path& target, const Progress& progress = nullptr,
                         const Cancelled& cancelled = nullptr, std::optional<std::int64_t> max_bytes = std::nullopt);
    std::shared_ptr<CorVaultStream> open_stream(corvane_vault::Fetch fetch, std::string_view wrapped_key,
                                                std::int64_t encrypted_size, std::string name = "file",
                                                std::optional<std::string> content_type = std::nullopt,
                                                std::function<void()> on_close = nullptr);

private:
    friend struct ::CorVaultTestAccess;

    std::atomic<bool> _allow_loopback_http;
    std::atomic<double> _retry_delay;

    struct Timer;
    using OpenItem = std::variant<std::filesystem::path, std::shared_ptr<OpenThing>>;

    void _arm_timer();
    void _start_timer(double seconds);
    void _cancel_timer();
    void _expire();
    static void _call_all(const std::vector<std::function<void()>>& callbacks);
    double now() const;
    std::shared_ptr<const UnlockedVault> vault_ref() const;
    void _remove_temp_path(const std::filesystem::path& path) const;
    void _wipe_temp() const;
    void _track(std::shared_ptr<OpenThing> o);
    static void _check_job(const _Job& job, const Cancelled& cancelled);

    ApiGet _api_get;
    std::filesystem::path _temp_root;
    mutable std::filesystem::path _temp_chosen;  // under _lock; empty until first made
    double _minute_seconds;
    std::function<double()> _clock;
    double _expiry_poll;

    mutable std::recursive_mutex _lock;
    std::optional<VaultKeys> _keys;
    std::shared_ptr<UnlockedVault> _vault;
    std::string _fingerprint;
    std::optional<double> _until;
    std::shared_ptr<Timer> _timer;
    std::unordered_set<Owner> _holds;
    std::vector<OpenItem> _open;
    std::vector<std::pair<ListenerId, std::function<void()>>> _on_lock;
    std::vector<std::pair<ListenerId, std::function<void()>>> _on_unlock;
    ListenerId _next_listener = 1;
    bool _closing = false;                      // set by the destructor: no new timers
    std::vector<std::shared_future<void>> _bg;  // background clean-ups, waited for by wait_for_cleanup
    std::mutex _made;                           // guards the two below
    std::unique_ptr<CorVaultFolders> _folders;
    std::unique_ptr<CorVaultUploader> _uploader;
    // Clean-ups, unlocks and expiry timers; joined by the destructor.
    crv::WorkerThreads _threads;
};

}  // namespace cor_vault
