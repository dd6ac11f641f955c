// Plain ranged downloads and the download batch of the batch module.
#include "vault/batch.h"
#include "base/service_row.h"
#include "vault/part_file.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace cor_vault {

namespace fs = std::filesystem;

namespace {

// Gives a short form such as "generic:17", which names the error without the paths that what() of
// a filesystem error may carry.
std::string kind_of(const std::system_error& e)
{
    return e.code().category().name() + std::string(":") + std::to_string(e.code().value());
}

double wall_now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- plain downloads ----

std::int64_t _PlainLink::plain_size()
{
    return _range_total();
}

// Builds a link that can ask the service for a fresh address. The callback keeps a plain pointer
// to vault, so the vault must outlive the returned link.
std::shared_ptr<_PlainLink> plain_link(CorVault& vault, const Json& row)
{
    const std::string code = field_text(row, crv::service_keys::FILE_CODE);
    // The display name falls back from "name" to "Name" and then to the file code.
    std::string name = field_text(row, "name");
    if (name.empty())
        name = field_text(row, "Name");
    if (name.empty())
        name = code;
    const std::string path = _norm_path(field_text(row, crv::row_keys::FULL_PATH));
    CorVault* v = &vault;
    auto renew = [v, code, path]() -> std::string {
        // The file code is preferred for finding the file; the path is sent only when the row has
        // no code.
        Params params;
        if (!code.empty())
            params = {{crv::service_keys::FILE_CODE, code}};
        else
            params = {{"file_path", path}};
        const Json answer = v->api(OP_DIRECT_LINK, params);
        const Json* result = field(answer, "result");
        const std::string url = result && result->is_object() ? field_text(*result, "url") : std::string();
        const Json* status = field(answer, "status");
        // An answer without status 200 or without an address becomes an EXPIRED error, so the
        // callback never returns an empty address.
        if (status && status->is_number() && *status == 200 && !url.empty())
            return url;
        throw CorVaultError(std::string(Problem::EXPIRED), "no new link");
    };
    const std::string first = field_text(row, "direct_link");
    // An empty direct_link is passed on as nullopt, so it can't be mistaken for an address.
    return std::make_shared<_PlainLink>(&vault, code, name, "", renew,
                                        first.empty() ? std::nullopt : std::optional<std::string>(first));
}

// Downloads by ranges into a PartFile and resumes after a broken connection from the bytes already
// written. With no vault a link must be given, as there is no way to make one.
void download_plain(CorVault* vault, const Json& row, std::optional<std::int64_t> size_hint, const fs::path& target,
                    const Progress& progress, const Cancelled& cancelled, std::shared_ptr<_PlainLink> link)
{
    if (!link) {
        if (!vault)
            throw CorVaultError(std::string(Problem::FAILED), "no link");
        link = plain_link(*vault, row);
    }
    // Closes the link on every way out, including exceptions, and also when the caller supplied
    // it.
    struct Close {
        _PlainLink& l;
        ~Close() { l.close(); }
    } close_link{*link};

    // A hint of 0 saves the size request, and the loop is skipped so an empty file results. Any
    // other hint is ignored and the link is asked for the real size.
    const std::int64_t total = size_hint && *size_hint == 0 ? 0 : link->plain_size();
    PartFile part(target);
    std::int64_t received = 0;
    int stalls = 0, breaks = 0;
    const double delay = vault ? vault->retry_delay() : 0.6;
    while (received < total) {
        if (cancelled && cancelled())
            throw CorVaultError(std::string(Problem::CANCELLED));
        const std::int64_t before = received;
        std::unique_ptr<ByteStream> stream;
        try {
            // Each round asks from the first byte still lacking: after a break at 700 of 1000
            // bytes, the next range starts at 700.
            stream = link->open_range(received);
            while (auto piece = stream->next_chunk()) {
                if (cancelled && cancelled())
                    throw CorVaultError(std::string(Problem::CANCELLED));
                // A piece may run past the expected end: with 900 of 1000 bytes received, a piece
                // of 256 is cut to 100, so the file never grows beyond total.
                const std::int64_t take =
                    std::min<std::int64_t>(static_cast<std::int64_t>(piece->size()), total - received);
                if (take <= 0)
                    break;
                part.write(reinterpret_cast<const char*>(piece->data()), static_cast<std::size_t>(take));
                received += take;
                if (progress)
                    progress(static_cast<double>(received) / static_cast<double>(total));
                if (received >= total)
                    break;
            }
        } catch (const CorVaultError&) {
            // This handler stands before the general one so that cancelling and service errors
            // leave at once and are never retried as a connection fault.
            if (stream)
                stream->close();
            throw;
        } catch (const std::exception& e) {
            if (stream)
                stream->close();
            // A transient error goes no further than here: the bytes received so far stand and the
            // code below counts the break.
            if (!is_transient(e))
                throw;
        }
        if (stream)
            try {
                // An error on closing is ignored, as the pieces taken from the stream are already
                // written.
                stream->close();
            } catch (...) {
            }
        if (received < total) {
            // A stream that ends early without an error counts as a break too.
            ++breaks;
            // Any new byte resets stalls, so a slow but moving download goes on. The sixth
            // fruitless try in a row, or the 301st break in all, gives up as OFFLINE.
            stalls = received > before ? 0 : stalls + 1;
            if (stalls > 5 || breaks > 300)
                throw CorVaultError(std::string(Problem::OFFLINE), "the connection kept breaking");
            _sleep(delay);
        }
    }
    // Reached only once all bytes are in; every failure above leaves by exception before this
    // call.
    part.finish();
    if (progress)
        progress(1.0);
}

// ---- download batch ----

DownloadBatch::DownloadBatch(CorVault& vault_, fs::path dest_, std::vector<RelDir> dirs_, std::vector<Entry> entries_,
                             double workers_, Cancelled cancelled, BatchProgress progress,
                             std::vector<double> retry_waits_)
    : _vault(vault_)
    , _dest(std::move(dest_))
    , _dirs(std::move(dirs_))
    , _entries(std::move(entries_))
    , _workers(std::max(1, static_cast<int>(workers_)))
    , _retry_waits(std::move(retry_waits_))
    , _report(static_cast<int>(_entries.size()))
    , _now(wall_now)
    , _cancelled(std::move(cancelled))
    , _progress(std::move(progress))
{
    _report.folders = static_cast<int>(_dirs.size());
    double sum = 0;
    // Reads the member, since the parameter entries_ has been moved from by now. The total falls
    // back to 1.0 because _emit divides by it.
    for (const auto& e : _entries)
        sum += weight(e);
    _total_bytes = sum > 0 ? sum : 1.0;
}

// Called from all workers, so the callback must bear being called from several threads at once.
bool DownloadBatch::_is_cancelled() const
{
    return _cancelled && _cancelled();
}

BatchReport& DownloadBatch::run()
{
    fs::create_directories(_dest);
    // All planned folders are made before any thread starts, so folders without files appear too
    // and workers can rely on their target folder.
    for (const auto& rel : _dirs) {
        fs::path p = _dest;
        for (const auto& n : rel)
            p /= fs::u8path(n);
        fs::create_directories(p);
    }
    if (!_entries.empty()) {
        _emit(true);
        // No more threads than files: 4 workers for 2 entries start 2.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(_workers), _entries.size());
        std::vector<std::thread> threads;
        threads.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            threads.emplace_back([this] {
                set_thread_name("CorVaultDownload");
                _worker();
            });
        // After the joins no worker touches _report any more, so the lines below read it without
        // the lock.
        for (auto& t : threads)
            t.join();
    }
    // What no counter took is left over: 10 entries with 6 saved, 1 existing and 1 failed give 2.
    // A file given up halfway by a stop is among these.
    _report.not_started = std::max(0, static_cast<int>(_entries.size()) -
                                          (_report.saved + _report.existing + _report.shared + _report.failed));
    if (_is_cancelled())
        _report.cancelled = true;
    _emit(true);
    return _report;
}

// Reports overall progress at a limited rate; force skips the limits for the first and last report
// of a run.
void DownloadBatch::_emit(bool force)
{
    if (!_progress)
        return;
    int done = 0;
    std::string name;
    double frac = 0;
    {
        std::lock_guard g(_lock);
        double inflight = 0;
        for (const auto& [idx, b] : _inflight)
            inflight += b;
        frac = (_done_bytes + inflight) / _total_bytes;
        const int pct = static_cast<int>(frac * 100);
        const double t = _now();
        if (!force) {
            // An unchanged percent is repeated after a second at the soonest, and a changed one
            // waits until 0.2 seconds have passed since the last report.
            if (pct == _last_pct && t - _last_emit < 1.0)
                return;
            if (t - _last_emit < 0.2)
                return;
        }
        _last_pct = pct;
        _last_emit = t;
        done = _finished;
        name = _current;
    }
    // Called after the lock is released, so a slow callback doesn't hold up the bookkeeping of
    // other workers. Calls from several threads may overlap.
    _progress(done, static_cast<int>(_entries.size()), std::min(1.0, frac), name);
}

Progress DownloadBatch::_file_progress(std::size_t idx, const Entry& entry)
{
    const double w = weight(entry);
    return [this, idx, w](double f) {
        {
            std::lock_guard g(_lock);
            // The value is set, not added, so a retry that begins again at 0 replaces the share of
            // the failed attempt.
            _inflight[idx] = w * f;
        }
        _emit();
    };
}

void DownloadBatch::_file_done(std::size_t idx, const Entry& entry)
{
    {
        // The file's share moves from _inflight to _done_bytes under one lock, so _emit never
        // counts it twice. _emit takes the lock itself and must stay outside this block.
        std::lock_guard g(_lock);
        _inflight.erase(idx);
        _done_bytes += weight(entry);
        ++_finished;
    }
    _emit();
}

namespace {
// Thrown by _do to end the whole batch. It doesn't derive from std::exception, so the handlers for
// ordinary failures don't take it.
struct _Stop {};
}  // namespace

void DownloadBatch::_worker()
{
    for (;;) {
        if (_stop)
            return;
        if (_is_cancelled()) {
            // _stop is shared: the other workers see it before they take their next entry.
            _stop = true;
            return;
        }
        std::size_t idx;
        {
            // The index is read and advanced under one lock, so no two workers get the same entry.
            std::lock_guard g(_lock);
            idx = _next;
            if (idx >= _entries.size())
                return;
            _next = idx + 1;
        }
        const Entry& e = _entries[idx];
        try {
            _do(idx, e);
        } catch (const _Stop&) {
            _stop = true;
            return;
        } catch (const std::exception& x) {
            // An exception leaving a thread function would end the program, so both catch-alls
            // here turn it into one failed file and the worker goes on.
            batch_log(LogLevel::error, std::string("vault download: ") + x.what());
            {
                std::lock_guard g(_lock);
                ++_report.failed;
                add_reason(_report.reasons, e.name, problem_text(Problem::FAILED).second);
            }
            _file_done(idx, e);
        } catch (...) {
            batch_log(LogLevel::error, "vault download: unknown error");
            {
                std::lock_guard g(_lock);
                ++_report.failed;
                add_reason(_report.reasons, e.name, problem_text(Problem::FAILED).second);
            }
            _file_done(idx, e);
        }
    }
}

void DownloadBatch::_do(std::size_t idx, const Entry& e)
{
    fs::path target = _dest;
    for (const auto& n : e.rel_dir)
        target /= fs::u8path(n);
    target /= fs::u8path(e.name);
    {
        std::lock_guard g(_lock);
        _current = e.name;
    }
    // A name already taken is left as it is and counted as existing, without a download.
    if (exists_no_follow(target)) {
        _count_done(&BatchReport::existing, idx, e);
        return;
    }
    // With two waits there are at most three attempts: attempt 0 and 1 may wait and go round
    // again, attempt 2 fails for good.
    for (std::size_t attempt = 0;; ++attempt) {
        try {
            _fetch(idx, e, target);
            _count_done(&BatchReport::saved, idx, e);
            return;
        } catch (const CorVaultError& x) {
            const std::string& p = x.problem();
            // Both problems concern the whole batch, not this file. No counter is raised, so the
            // entry shows up in not_started. The lock is released as _Stop leaves the block.
            if (p == Problem::CANCELLED || p == Problem::LOCKED) {
                std::lock_guard g(_lock);
                if (p == Problem::LOCKED)
                    _report.locked = true;
                _inflight.erase(idx);
                throw _Stop{};
            }
            if (p == Problem::SHARED) {
                _count_done(&BatchReport::shared, idx, e);
                return;
            }
            if (is_retry_problem(p) && attempt < _retry_waits.size()) {
                // The wait is given the cancel check so that it needn't run its full length after
                // a cancel.
                _wait(_retry_waits[attempt], [this] { return _is_cancelled(); });
                continue;
            }
            batch_log(LogLevel::info, "vault download: a file failed (" + p + ")");
            _fail(idx, e, x.message());
            return;
        } catch (const std::system_error& x) {
            // Something took the name while the file came down: it is not replaced.
            if (x.code() == std::errc::file_exists && exists_no_follow(target)) {
                {
                    std::lock_guard g(_lock);
                    _inflight.erase(idx);
                }
                _count_done(&BatchReport::existing, idx, e);
                return;
            }
            batch_log(LogLevel::info, "vault download: " + kind_of(x));
            _fail(idx, e, T_DISK);
            return;
        }
    }
}

void DownloadBatch::_fetch(std::size_t idx, const Entry& e, const fs::path& target)
{
    // A row with a file_key holds an encrypted file and takes the decrypting way; the others are
    // fetched as they are.
    if (!field_text(e.row, "file_key").empty()) {
        _decrypt(e, target, idx);
        return;
    }
    const Json* size = field(e.row, "size");
    // An unknown size must not be passed as 0, because download_plain takes 0 as a known empty
    // file and would fetch nothing.
    const bool none = !size || size->is_null() || (size->is_string() && size->get_ref<const std::string&>().empty());
    download_plain(&_vault, e.row, none ? std::nullopt : std::optional<std::int64_t>(e.size), target,
                   _file_progress(idx, e), [this] { return _is_cancelled(); });
}

// The caller names the counter by member pointer, so saved, existing and shared go through the
// same locked step before _file_done.
void DownloadBatch::_count_done(int BatchReport::*counter, std::size_t idx, const Entry& e)
{
    {
        std::lock_guard g(_lock);
        ++(_report.*counter);
    }
    _file_done(idx, e);
}

void DownloadBatch::_decrypt(const Entry& e, const fs::path& target, std::size_t idx)
{
    std::shared_ptr<CorVaultLink> link = link_for(_vault, e.row);
    struct Close {
        CorVaultLink& l;
        ~Close() { l.close(); }
    } close_link{*link};
    link->decrypt_to(target, _file_progress(idx, e), [this] { return _is_cancelled(); });
}

void DownloadBatch::_fail(std::size_t idx, const Entry& e, const std::string& text)
{
    {
        std::lock_guard g(_lock);
        ++_report.failed;
        add_reason(_report.reasons, e.name, text);
    }
    _file_done(idx, e);
}

BatchReport download_selection(CorVault& vault, const std::vector<Json>& items, const fs::path& dest,
                               const Cancelled& cancelled, const BatchProgress& progress,
                               const std::vector<double>& retry_waits, double workers,
                               const std::function<void(const DownloadPlan&)>& on_planned)
{
    // Planning is finished before the batch exists, and on_planned sees the plan before its lists
    // are moved out below.
    DownloadPlan plan = plan_download(vault, items, cancelled, retry_waits);
    if (on_planned)
        on_planned(plan);
    DownloadBatch batch(vault, dest, std::move(plan.dirs), std::move(plan.entries), workers, cancelled, progress,
                        retry_waits);
    // run() returns a reference into batch, but this function returns by value, so the report is
    // copied before batch is destroyed.
    return batch.run();
}

}  // namespace cor_vault
