#pragma once
// Vault work in batches, without Qt: decrypted copies of Vault folders and
// selections (two files at a time, with retries and a report), plain ranged
// downloads of files without a key, the local walk with the skip list, and the
// upload-only backup of a local folder into a Vault folder.
//
// Everything runs on the caller's thread except the download workers of a
// batch ("CorVaultDownload"), which call the progress function and the cancel
// test concurrently. Nothing here keeps, logs or returns a key.

#include "base/name_parts.h"
#include "vault/cor_vault.h"
#include "vault/link.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct DownloadBatchTestAccess;

namespace cor_vault {

inline constexpr int WORKERS = 2;
inline const std::vector<double> RETRY_WAITS = {3.0, 10.0, 30.0};
inline constexpr std::array<std::string_view, 3> RETRY_PROBLEMS = {Problem::OFFLINE, Problem::BUSY, Problem::EXPIRED};
inline constexpr std::array<std::string_view, 3> TOP_SKIP = {".DS_Store", "Thumbs.db", "desktop.ini"};
inline constexpr std::size_t REASONS_KEPT = 8;
inline constexpr bool _WINDOWS = false;

inline const std::string T_DISK = "Couldn't save the file. Check the folder and try again.";
inline const std::string T_NOT_READ = "That file can't be read.";
inline const std::string T_LOCKED = "Your Vault is locked";
inline const std::string T_JOB_REFUSED = "Vault folders only work with Upload only or Download only for now.";
inline const std::string T_DL_STARTED = "Decrypted copies are being saved to %1";
inline const std::string M_DL_RUNNING = "Decrypting while it downloads";
inline const std::string M_DL_DONE = "Saved as a decrypted copy";
inline const std::string M_CHECKING_FILES = "Checking files";
inline const std::string M_UP_TO_DATE = "Up to date";
inline const std::string M_DONE_DEVICE = "Encrypted on this computer";
inline const std::string M_DONE_SERVER = "Encrypted by the server, not on this computer";
inline const std::string M_EXISTS = "Already in Corvane";
inline const std::string M_CANCELLED = "Cancelled";
// A local name that the remote path form would change ("\\" becomes "/").
inline const std::string T_BAD_NAME = "This name can't be used in a Vault folder.";

bool is_retry_problem(std::string_view problem);
// Log lines of this module (logger "cor_vault_batch").
void batch_log(LogLevel level, std::string_view message);

using Reasons = std::vector<std::pair<std::string, std::string>>;

struct BatchReport {
    explicit BatchReport(int total_ = 0) : total(total_) {}
    int total = 0;
    int saved = 0;
    int existing = 0;
    int shared = 0;
    int failed = 0;
    int not_started = 0;
    bool cancelled = false;
    bool locked = false;
    Reasons reasons;
    int folders = 0;
};

inline int not_saved(const BatchReport& r)
{
    return r.failed + r.not_started;
}
// No file failed or was left out, and the batch was neither cancelled nor stopped by a lock.
inline bool ended_well(const BatchReport& r)
{
    return r.failed == 0 && r.not_started == 0 && !r.cancelled && !r.locked;
}
// What to tell the person first: the lock, the cancel, or the first file's reason.
std::string first_reason(const BatchReport& r);
Json as_dict(const BatchReport& r);

struct UploadReport {
    int uploaded = 0;
    int existing = 0;
    int failed = 0;
    int total_new = 0;
    bool cancelled = false;
    Reasons reasons;
    std::string mode = "device";
    std::optional<CorVaultError> fatal;
};

inline bool ended_well(const UploadReport& r)
{
    return r.failed == 0 && !r.cancelled && !r.fatal;
}
// The error that ended the batch, or the first file's reason.
std::string first_reason(const UploadReport& r);

// Adds a file's reason unless the list already holds as many as it keeps.
void add_reason(Reasons& reasons, std::string name, std::string text);

// ---- local names ----

using RelDir = std::vector<std::string>;

std::string local_name(std::string_view name);
using crv::cut_name_bytes;
using crv::split_ext;
std::string _fold(std::string_view text);

class _Names {
public:
    std::string take(const RelDir& rel_dir, std::string_view name);

private:
    std::map<RelDir, std::unordered_set<std::string>> _used;
};

struct Entry {
    RelDir rel_dir;
    std::string name;
    Json row;
    std::int64_t size = 0;
};

// ---- download plan ----

struct DownloadPlan {
    std::vector<RelDir> dirs;
    std::vector<Entry> entries;
};

void _wait(double seconds, const Cancelled& cancelled);
Json _list(CorVault& vault, const std::string& path, const Cancelled& cancelled = nullptr,
           const std::vector<double>& waits = RETRY_WAITS);
DownloadPlan plan_download(CorVault& vault, const std::vector<Json>& items, const Cancelled& cancelled = nullptr,
                           const std::vector<double>& waits = RETRY_WAITS,
                           const std::function<void(std::size_t, std::size_t)>& on_folder = nullptr,
                           std::optional<std::string> contents_of = std::nullopt);
Entry _entry_for(const RelDir& rel, _Names& names, const Json& row, const std::string& name,
                 const std::string& parent_path);

// ---- plain downloads ----

// The link of one file without a key; its size as the file server reports it.
class _PlainLink : public CorVaultLink {
public:
    using CorVaultLink::CorVaultLink;
    std::int64_t plain_size();
};

std::shared_ptr<_PlainLink> plain_link(CorVault& vault, const Json& row);
// Writes target + ".part" exclusively, resumes after breaks, and gives it the
// target name only when complete; an existing target is never replaced.
// vault may be null when link is given (a neighbour's read outside the Vault).
void download_plain(CorVault* vault, const Json& row, std::optional<std::int64_t> size_hint,
                    const std::filesystem::path& target, const Progress& progress = nullptr,
                    const Cancelled& cancelled = nullptr, std::shared_ptr<_PlainLink> link = nullptr);

// ---- download batch ----

using BatchProgress = std::function<void(int files_done, int files_total, double fraction, const std::string& name)>;

class DownloadBatch {
public:
    DownloadBatch(CorVault& vault, std::filesystem::path dest, std::vector<RelDir> dirs, std::vector<Entry> entries,
                  double workers = WORKERS, Cancelled cancelled = nullptr, BatchProgress progress = nullptr,
                  std::vector<double> retry_waits = RETRY_WAITS);
    DownloadBatch(const DownloadBatch&) = delete;
    DownloadBatch& operator=(const DownloadBatch&) = delete;

    BatchReport& run();

    int workers() const { return _workers; }
    const BatchReport& report() const { return _report; }

    // Wall clock of the throttle, in seconds; tests replace it before run().
    void set_clock(std::function<double()> now) { _now = std::move(now); }

private:
    friend struct ::DownloadBatchTestAccess;

    CorVault& _vault;
    const std::filesystem::path _dest;
    const std::vector<RelDir> _dirs;
    const std::vector<Entry> _entries;
    const int _workers;
    const std::vector<double> _retry_waits;
    BatchReport _report;
    std::function<double()> _now;

    bool _is_cancelled() const;
    void _emit(bool force = false);
    Progress _file_progress(std::size_t idx, const Entry& entry);
    void _file_done(std::size_t idx, const Entry& entry);
    void _worker();
    void _do(std::size_t idx, const Entry& e);
    void _fetch(std::size_t idx, const Entry& e, const std::filesystem::path& target);
    void _count_done(int BatchReport::*counter, std::size_t idx, const Entry& e);  // counted, then done
    void _decrypt(const Entry& e, const std::filesystem::path& target, std::size_t idx);
    void _fail(std::size_t idx, const Entry& e, const std::string& text);
    static double weight(const Entry& e) { return static_cast<double>(std::max<std::int64_t>(1, e.size)); }

    Cancelled _cancelled;
    BatchProgress _progress;
    std::mutex _lock;
    std::size_t _next = 0;
    std::atomic<bool> _stop{false};
    double _total_bytes = 1.0;
    double _done_bytes = 0.0;
    std::map<std::size_t, double> _inflight;
    int _finished = 0;
    double _last_emit = 0.0;
    int _last_pct = -1;
    std::string _current;
};

BatchReport download_selection(CorVault& vault, const std::vector<Json>& items, const std::filesystem::path& dest,
                               const Cancelled& cancelled = nullptr, const BatchProgress& progress = nullptr,
                               const std::vector<double>& retry_waits = RETRY_WAITS, double workers = WORKERS,
                               const std::function<void(const DownloadPlan&)>& on_planned = nullptr);

// ---- skip patterns and the local walk ----

bool excluded(const std::string& rel_path, const std::string& name, const std::vector<std::string>& patterns);

struct LocalFile {
    std::string path;  // full path
    RelDir rel;        // folders from the top to the one holding it
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
};
struct LocalTree {
    std::vector<RelDir> dirs;
    std::vector<LocalFile> files;
};
LocalTree walk_local(const std::filesystem::path& local_folder, const std::vector<std::string>& patterns = {});

// ---- remote folder names and folder creation ----

// Folded name -> the listed size (absent when the row had none).
using RemoteNames = std::unordered_map<std::string, std::optional<std::int64_t>>;
std::pair<bool, RemoteNames> _remote_names(CorVault& vault, const std::string& path);
void make_remote_dir(CorVault& vault, const std::string& path);

// ---- upload-only backup ----

// What one backup job sent, by folded relative path: size and modification
// time of the local file when it was sent. Kept in one JSON file per job.
class SentLedger {
public:
    explicit SentLedger(std::filesystem::path file = {});
    std::optional<std::pair<std::int64_t, std::int64_t>> get(const std::string& rel_key) const;
    void put(const std::string& rel_key, std::int64_t size, std::int64_t mtime_ns);
    // Written to a temporary file and renamed over the old one; false on failure.
    bool save() const;

private:
    std::filesystem::path _file;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> _sent;
};

using UploadProgress = std::function<void(int done, int total, double fraction, const std::string& message)>;
using ServerUpload = std::function<bool(const std::string& path, const std::string& remote_dir)>;

UploadReport run_upload_job(CorVault& vault, const std::filesystem::path& local_folder,
                            const std::string& remote_folder, const std::vector<std::string>& patterns = {},
                            const UploadProgress& progress = nullptr, const Cancelled& cancelled = nullptr,
                            const ServerUpload& server_upload = nullptr, SentLedger* ledger = nullptr);

}  // namespace cor_vault
