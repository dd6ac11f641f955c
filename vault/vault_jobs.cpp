/*
 * Decides whether a sync job's remote folder lies in the Vault and, if so, runs the job as an
 * encrypted backup or restore. A request enters through route, which answers from remembered
 * results or starts one background check per job; the check's result returns through _answer, and
 * _decide hands an accepted job to the engine. run_job then does the transfer and reports by
 * signals. Answers, folder listings, retry waits and pending checks are shared between threads
 * under _maps, and an epoch counter separates one sign-in from the next. attach has to come before
 * the first job, because it supplies the engine and makes the signal connections.
 */
#include "vault/vault_jobs.h"

#include "vault/folders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <chrono>

namespace cor_vault_jobs {

namespace cv = cor_vault;

namespace {

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string s(const QString& t)
{
    return t.toStdString();
}

void jobs_log(cv::LogLevel level, const std::string& message)
{
    cv::log(level, "cor_vault_jobs", message);
}

QString failed_text()
{
    return q(cv::problem_text(cv::Problem::FAILED).second);
}

// The longest and shortest waits before a quiet check is made again after a
// check that found the service unreachable.
constexpr double BACKOFF_FIRST = 15.0;

}  // namespace

// Trailing slashes go first, so "/home/docs/" gives "docs". A path of slashes alone, such as "/",
// would leave nothing, so it is returned as it came.
QString display_name(const QString& local_folder)
{
    QString t = local_folder;
    while (!t.isEmpty() && (t.endsWith('/') || t.endsWith('\\')))
        t.chop(1);
    const QString name = t.mid(t.lastIndexOf('/') + 1);
    return name.isEmpty() ? local_folder : name;
}

VaultJobs::VaultJobs(JobsController ctl_, std::function<double()> clock_)
    : QObject(nullptr)
    , _ctl(std::move(ctl_))
    , _clock(std::move(clock_))
{
    // The default clock is steady, so changing the system time neither expires remembered answers
    // early nor keeps them too long. It counts in seconds, as do _ttl and the retry waits.
    if (!_clock)
        _clock = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
}

// The check threads use this object through their captured pointer, so they must end before its
// members go.
VaultJobs::~VaultJobs()
{
    _threads.join_all();
}

// Takes ownership of both helpers. Moving this object to the given thread makes a runRequested
// emitted elsewhere queue run_job there, so a long transfer does not block the emitter. Qt allows
// the move only for an object without a parent, which is why the constructor passes none. The
// direct connection keeps emit_jobs on the thread that emits answered. A second call would double
// both connections.
void VaultJobs::attach(std::unique_ptr<JobsEngine> engine, std::unique_ptr<JobsRclone> rclone, QThread* rclone_thread)
{
    _engine = std::move(engine);
    _rclone = std::move(rclone);
    if (rclone_thread)
        moveToThread(rclone_thread);
    connect(this, &VaultJobs::runRequested, this, &VaultJobs::run_job);
    connect(
        this, &VaultJobs::answered, this, [this] { _engine->emit_jobs(); }, Qt::DirectConnection);
}

// Without a key everything remembered goes, otherwise just the one job's entries. Pending checks
// stay in _asking, so a run waiting for one still gets its answer.
void VaultJobs::forget(std::optional<QString> key)
{
    std::lock_guard g(_maps);
    if (!key) {
        _answers.clear();
        _trees.clear();
        _backoff.clear();
    } else {
        _answers.erase(*key);
        _trees.erase(*key);
        _backoff.erase(*key);
    }
}

void VaultJobs::sign_out()
{
    std::lock_guard g(_maps);
    _answers.clear();
    _trees.clear();
    _backoff.clear();
    _asking.clear();
    // Checks still under way carry the old number, and _answer drops them. With _asking cleared as
    // well, the next account can ask about the same job at once.
    ++_epoch;
}

// Returns the engine's present record of the job, or nothing if it was deleted, switched off or
// now belongs to another account. Without an engine there is nothing to compare with, so the given
// record stands.
std::optional<SyncConfig> VaultJobs::_still_wanted(const SyncConfig& config) const
{
    if (!_engine)
        return config;
    std::optional<SyncConfig> now = _engine->current(config);
    if (!now || !now->is_running || now->account != config.account)
        return std::nullopt;
    return now;
}

// Nothing means "not known", which differs from a known false. An entry older than _ttl is left in
// the map, where info can still show it.
std::optional<bool> VaultJobs::_fresh(const QString& key)
{
    std::lock_guard g(_maps);
    auto it = _answers.find(key);
    if (it != _answers.end() && _clock() - it->second.first < _ttl)
        return it->second.second;
    return std::nullopt;
}

// Returns false only when the folder is known to lie outside the Vault; nothing has been started
// then. True means the job was taken on here: decided at once, or kept until its check answers.
bool VaultJobs::route(const SyncConfig& config, const QString& reason)
{
    const QString key = job_key(config);
    std::optional<bool> known = _fresh(key);
    // An answer from _ctl.cached is stored with the present time, so it counts as fresh for a full
    // _ttl and saves a background check.
    if (!known && _ctl.cached)
        if ((known = _ctl.cached(s(config.remote_folder)))) {
            std::lock_guard g(_maps);
            _answers[key] = {_clock(), *known};
        }
    if (known && !*known)
        return false;
    if (known) {
        _decide(config, reason);
        return true;
    }
    {
        std::lock_guard g(_maps);
        auto it = _asking.find(key);
        if (it != _asking.end()) {
            // A check for this job is already running, so only the reason is replaced and the
            // latest request wins. This also turns a quiet check begun by info, which has no
            // reason, into one that leads to a run.
            it->second = reason;
            return true;
        }
        _asking[key] = reason;
    }
    // Called after the block above has released _maps, because _ask locks it too. The entry in
    // _asking must already be there, or a quick answer would find no reason and the job would not
    // run.
    _ask(config);
    return true;
}

void VaultJobs::_ask(const SyncConfig& config)
{
    const std::string path = s(config.remote_folder);
    std::uint64_t epoch;
    {
        std::lock_guard g(_maps);
        // Read before the thread starts, so that a sign-out during the check makes the numbers
        // differ.
        epoch = _epoch;
    }
    _threads.start("CorVaultJobCheck", [this, config, path, epoch] {
        cv::set_thread_name("CorVaultJobCheck");
        bool answer = false;
        std::optional<cv::CorVaultError> error;
        try {
            cv::CorVault* vault = _ctl.vault ? _ctl.vault() : nullptr;
            if (!vault)
                throw cv::CorVaultError(std::string(cv::Problem::FAILED), "no Vault");
            // The result is also passed to the controller's marks, where these are set. An
            // exception skips them, so a failed check marks the path as neither Vault nor plain.
            answer = vault->folders().path_in_vault(path);
            if (answer && _ctl.mark_vault)
                _ctl.mark_vault(path);
            else if (!answer && _ctl.mark_plain_chain)
                _ctl.mark_plain_chain(path);
        } catch (const cv::CorVaultError& e) {
            error = e;
        } catch (const std::exception& e) {
            // Delivered like a Vault error, so the job never waits for an answer that never comes.
            jobs_log(cv::LogLevel::error, std::string("vault job check: ") + e.what());
            error = cv::CorVaultError(std::string(cv::Problem::FAILED), "check failed");
        }
        _ctl.gui([this, config, answer, error, epoch] { _answer(config, answer, error, epoch); });
    });
}

// Settles one check: it removes the pending entry, remembers the result or the retry wait, and
// then starts the run that was waiting, if there is one. The lock covers only the maps and is
// released before the engine is called or a signal is sent.
void VaultJobs::_answer(const SyncConfig& config, bool in_vault, std::optional<cv::CorVaultError> error,
                        std::uint64_t epoch)
{
    const QString key = job_key(config);
    std::optional<QString> reason;
    {
        std::lock_guard g(_maps);
        // Asked for an account that signed out since: neither stored nor run.
        if (epoch != _epoch)
            return;
        auto it = _asking.find(key);
        if (it != _asking.end()) {
            reason = it->second;
            _asking.erase(it);
        }
        if (error) {
            // Unreachable or busy: the job list does not ask again at once.
            if (error->problem() == cv::Problem::OFFLINE || error->problem() == cv::Problem::BUSY) {
                // The pair holds the time of the next permitted quiet check and the wait that led
                // to it. A new entry starts at zero, so the waits go 15, 30, 60 seconds and so on
                // up to _ttl. A first failure at clock 100 blocks quiet checks until 115; a second
                // at 120 blocks them until 150.
                auto& b = _backoff[key];
                b.second = b.second <= 0 ? BACKOFF_FIRST : std::min(_ttl, b.second * 2);
                b.first = _clock() + b.second;
            }
        } else {
            _answers[key] = {_clock(), in_vault};
            _backoff.erase(key);
        }
    }
    // The record was copied when the request was made; the job may have been
    // deleted or switched off while the check ran.
    const std::optional<SyncConfig> now = reason ? _still_wanted(config) : std::nullopt;
    // The error is shown only if a run was waiting and the job is still wanted. A failed quiet
    // check changes nothing on screen.
    if (error) {
        if (now)
            _set_error(*now, q(error->message()));
        return;
    }
    // Sent for quiet checks too, since the job list has to show the new answer even when nothing
    // runs.
    emit answered();
    if (!now)
        return;
    if (!in_vault) {
        if (_engine)
            _engine->request_checked(*now, *reason, false);
        return;
    }
    _decide(*now, *reason);
}

// Only uploads and restores can run on a Vault folder; other kinds end in an error state. A
// restore needs the Vault unlocked to decrypt, so a locked one is refused here before it is
// queued. Uploads pass without that test.
void VaultJobs::_decide(const SyncConfig& config, const QString& reason)
{
    const int kind = config.backup_type;
    if (kind != UPLOAD && kind != RESTORE) {
        _set_error(config, q(cv::T_JOB_REFUSED));
        return;
    }
    cv::CorVault* vault = _ctl.vault ? _ctl.vault() : nullptr;
    if (kind == RESTORE && !(vault && vault->is_unlocked())) {
        if (_engine)
            _engine->set_job_state(job_key(config), QStringLiteral("locked"), q(cv::T_LOCKED), QStringLiteral("error"),
                                   q(cv::T_LOCKED));
        return;
    }
    if (_engine)
        _engine->request_checked(config, reason, true);
}

void VaultJobs::_set_error(const SyncConfig& config, const QString& text)
{
    if (_engine)
        _engine->set_job_state(job_key(config), QStringLiteral("error"), text, QStringLiteral("error"), text);
}

// Describes the job for display without waiting. An invalid "vault" value means not known yet,
// while true and false are settled answers. Age is ignored here: an answer past _ttl is still
// shown, and route is what asks again.
QVariantMap VaultJobs::info(const SyncConfig& config)
{
    const QString key = job_key(config);
    std::optional<std::pair<double, bool>> entry;
    bool ask = false;
    {
        std::lock_guard g(_maps);
        auto it = _answers.find(key);
        if (it != _answers.end()) {
            entry = it->second;
        } else if (!_asking.count(key) && config.backup_type != 5) {
            auto b = _backoff.find(key);
            if (b == _backoff.end() || _clock() >= b->second.first) {
                // The empty reason marks a quiet check: it reserves the key, so repeated calls
                // start no second thread, and its answer starts no run.
                _asking[key] = std::nullopt;
                ask = true;
            }
        }
    }
    if (!entry) {
        if (ask)
            _ask(config);
        return {{QStringLiteral("vault"), QVariant()}, {QStringLiteral("note"), QString()}};
    }
    if (!entry->second)
        return {{QStringLiteral("vault"), false}, {QStringLiteral("note"), QString()}};
    QString note = QStringLiteral("Vault");
    if (config.backup_type == UPLOAD) {
        cv::CorVault* vault = _ctl.vault ? _ctl.vault() : nullptr;
        const auto keys = vault ? vault->keys() : std::nullopt;
        // Without keys the device wording is used; the server wording appears only when the keys
        // are there and say that the device does not do the encrypting.
        note = !keys || keys->device_upload() ? q(cv::M_DONE_DEVICE) : q(cv::M_DONE_SERVER);
    }
    return {{QStringLiteral("vault"), true}, {QStringLiteral("note"), note}};
}

// The cancel flag belongs to the rclone helper, so Vault jobs and plain transfers obey the same
// one. Without the helper a job cannot be cancelled.
bool VaultJobs::_cancelled() const
{
    return _rclone && _rclone->cancel_flag().load();
}

void VaultJobs::_set_cancel(bool v)
{
    if (_rclone)
        _rclone->cancel_flag().store(v);
}

// The engine's take has to grant the run. If it refuses, run_job returns before it emits a signal.
bool VaultJobs::_paused(const QString& local_folder, const QString& remote_folder, int backup_type)
{
    return _engine && !_engine->take(local_folder, remote_folder, backup_type);
}

// Once jobStarted is out, jobFinished follows on failure as well, because exceptions from the job
// are caught here and become a failed result. They must not leave a slot, which Qt does not
// support.
void VaultJobs::run_job(const QString& local_folder, const QString& remote_folder, int backup_type)
{
    if (_paused(local_folder, remote_folder, backup_type))
        return;
    emit jobStarted(local_folder, remote_folder);
    std::pair<bool, QString> result{false, QString()};
    try {
        // Clears a cancel left over from earlier work, which would otherwise stop this job at its
        // first test.
        _set_cancel(false);
        result = backup_type == RESTORE ? _run_restore(local_folder, remote_folder)
                                        : _run_backup(local_folder, remote_folder);
    } catch (const std::exception& e) {
        jobs_log(cv::LogLevel::error, std::string("vault job: ") + e.what());
        result = {false, failed_text()};
    } catch (...) {
        jobs_log(cv::LogLevel::error, "vault job: unknown error");
        result = {false, failed_text()};
    }
    _set_cancel(false);
    emit jobFinished(local_folder, remote_folder, result.first, result.first ? QString() : result.second);
}

std::pair<bool, QString> VaultJobs::_run_restore(const QString& local_folder, const QString& remote_folder)
{
    cv::CorVault* vault = _ctl.vault ? _ctl.vault() : nullptr;
    const QString title = QStringLiteral("Download ") + display_name(local_folder);
    if (!vault || !vault->is_unlocked())
        return {false, q(cv::T_LOCKED)};
    // The address of this small allocation identifies the hold, so release must get the same
    // pointer. It is declared outside the try block and therefore outlives the guard that uses it.
    const auto token = std::make_unique<char>();
    vault->hold(token.get());
    struct Release {
        cv::CorVault* v;
        const void* t;
        ~Release() { v->release(t); }
    };
    std::optional<cv::BatchReport> report;
    QString message;
    try {
        Release release{vault, token.get()};
        emit transferStarted(title);
        const QString key = local_folder + QChar('\n') + remote_folder;
        try {
            const std::filesystem::path dest = std::filesystem::u8path(s(local_folder));
            std::filesystem::create_directories(dest);
            std::optional<Tree> tree;
            {
                std::lock_guard g(_maps);
                auto it = _trees.find(key);
                // A recent listing is reused, so repeated runs need not walk the remote folder.
                // Files added there meanwhile are picked up once the listing passes _ttl or is
                // forgotten.
                if (it != _trees.end() && _clock() - it->second.at < _ttl)
                    tree = it->second;
            }
            if (!tree) {
                emit transferProgress(title, 0.0, 0, 0, q(cv::M_CHECKING_FILES));
                // Listing can take long, so it runs without the lock. The age of the tree counts
                // from the end of the listing.
                cv::DownloadPlan plan = cv::plan_download(
                    *vault, {}, [this] { return _cancelled(); }, cv::RETRY_WAITS, nullptr, s(remote_folder));
                tree = Tree{_clock(), std::move(plan.dirs), std::move(plan.entries)};
                std::lock_guard g(_maps);
                _trees[key] = *tree;
            }
            std::vector<cv::Entry> fresh;
            int present = 0;
            for (const auto& e : tree->entries) {
                std::filesystem::path target = dest;
                for (const auto& n : e.rel_dir)
                    target /= std::filesystem::u8path(n);
                target /= std::filesystem::u8path(e.name);
                std::error_code ec;
                // Presence goes by name alone; contents are not compared, so a local file is
                // neither replaced nor updated. symlink_status does not follow links, so a link
                // with a missing target counts as present too.
                if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)))
                    ++present;
                else
                    fresh.push_back(e);
            }
            cv::DownloadBatch batch(
                *vault, dest, tree->dirs, std::move(fresh), cv::WORKERS, [this] { return _cancelled(); },
                [this, title](int done, int total, double frac, const std::string&) {
                    emit transferProgress(title, frac, done, total, q(cv::M_DL_RUNNING));
                });
            report = batch.run();
            // The batch saw only the missing files, so those skipped above are added here. With 10
            // entries and 7 on disk, 3 go to the batch and 7 are added to existing.
            report->existing += present;
        } catch (const cv::CorVaultError& e) {
            message = e.problem() == cv::Problem::CANCELLED ? q(cv::M_CANCELLED) : q(e.message());
        } catch (const std::system_error&) {
            message = q(cv::T_DISK);
        }
    } catch (...) {
        // The row ends also after an unexpected error; run_job reports the job.
        emit transferFinished(title, false, failed_text());
        throw;
    }
    if (report && cv::ended_well(*report)) {
        emit transferProgress(title, 1.0, report->saved, report->saved, q(cv::M_DL_RUNNING));
        emit transferFinished(title, true, report->saved > 0 ? q(cv::M_DL_DONE) : q(cv::M_UP_TO_DATE));
        return {true, QString()};
    }
    if (report) {
        // A report that did not end well gives its own reason. Without a report, the message was
        // already set where the exception was caught.
        message = q(cv::first_reason(*report));
        if (message.isEmpty())
            message = failed_text();
    }
    emit transferFinished(title, false, message);
    return {false, message};
}

QString VaultJobs::_ledger_path(const QString& key) const
{
    if (_ctl.state_dir.isEmpty())
        return {};
    // Hashing turns the two folder paths into a short name without separators, the same on each
    // run, so a job finds its own ledger again. Of the 64 hex digits 24 are kept, which is 96
    // bits.
    const QByteArray h = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QDir(_ctl.state_dir)
        .filePath(QStringLiteral("vault_backup_") + QString::fromLatin1(h) + QStringLiteral(".json"));
}

std::pair<bool, QString> VaultJobs::_run_backup(const QString& local_folder, const QString& remote_folder)
{
    cv::CorVault* vault = _ctl.vault ? _ctl.vault() : nullptr;
    const QString title = QStringLiteral("Backup ") + display_name(local_folder);
    emit transferStarted(title);
    bool finished = false;
    auto finish = [&](bool ok, const QString& text) {
        // Set before the signal goes out, so that an exception from a receiver does not make the
        // outer handler send a second transferFinished.
        finished = true;
        emit transferFinished(title, ok, text);
    };
    try {
        std::vector<std::string> patterns;
        if (_rclone)
            for (const QString& p : _rclone->exclude_patterns())
                patterns.push_back(s(p));
        if (!QFileInfo(local_folder).isDir() || !vault) {
            finish(false, q(cv::T_NOT_READ));
            return {false, q(cv::T_NOT_READ)};
        }
        std::optional<cv::UploadReport> report;
        QString message;
        try {
            // The key joins both folders, so two jobs from one local folder to different remote
            // folders keep separate ledgers. The ledger must outlive run_upload_job, which works
            // on it through a pointer.
            cv::SentLedger ledger(std::filesystem::u8path(s(_ledger_path(local_folder + QChar('\n') + remote_folder))));
            report = cv::run_upload_job(
                *vault, std::filesystem::u8path(s(local_folder)), s(remote_folder), patterns,
                [this, title](int done, int total, double frac, const std::string& msg) {
                    emit transferProgress(title, frac, done, total,
                                          msg.empty() ? QStringLiteral("Encrypting") : q(msg));
                },
                [this] { return _cancelled(); },
                [this](const std::string& path, const std::string& dir) { return _server_upload(path, dir); }, &ledger);
        } catch (const cv::CorVaultError& e) {
            message = e.problem() == cv::Problem::CANCELLED ? q(cv::M_CANCELLED) : q(e.message());
        } catch (const std::system_error&) {
            message = q(cv::T_NOT_READ);
        }
        if (report) {
            if (report->cancelled) {
                message = q(cv::M_CANCELLED);
            } else if (cv::ended_well(*report)) {
                QString label = report->mode == "device" ? q(cv::M_DONE_DEVICE) : q(cv::M_DONE_SERVER);
                // With 0 uploaded and 12 existing, the label says the files are already there.
                // With 0 of both, the label for the mode stays.
                if (report->uploaded == 0 && report->existing > 0)
                    label = q(cv::M_EXISTS);
                finish(true, label);
                return {true, QString()};
            } else {
                message = q(cv::first_reason(*report));
                if (message.isEmpty())
                    message = failed_text();
            }
        }
        finish(false, message);
        return {false, message};
    } catch (...) {
        if (!finished)
            emit transferFinished(title, false, failed_text());
        throw;
    }
}

// Handed to run_upload_job as the way to send one file through rclone instead of the encrypted
// upload. Returns whether the transfer succeeded, and false if there is no rclone helper.
bool VaultJobs::_server_upload(const std::string& path, const std::string& remote_dir)
{
    if (!_rclone)
        return false;
    const QString name = q(std::filesystem::path(path).filename().string());
    const QString title = QStringLiteral("Upload ") + name;
    if (_ctl.add_server_label)
        _ctl.add_server_label(title);
    const bool keep = _cancelled();
    QStringList args = _rclone->base_args();
    const QString target = q(cv::_norm_path(remote_dir + "/" + s(name)));
    // copyto takes the full target file name, whereas rclone's copy would treat the target as a
    // folder.
    args << QStringLiteral("copyto") << q(path) << _rclone->remote(target);
    // The transfer clears the flag when it ends; a cancel that came meanwhile
    // is seen here so that the rest of the run stops too.
    std::atomic<bool> seen{false};
    bool ok = false;
    {
        // Looks at the flag every 20 ms while the transfer blocks this thread. Leaving the block
        // stops and joins the watcher, so seen is final when it is read below.
        std::jthread watch([this, &seen](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (_cancelled())
                    seen = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        ok = _rclone->run_transfer(title, args);
    }
    // Puts back a cancel that was set before the transfer or noticed during it, so that
    // run_upload_job finds it at its next test.
    _set_cancel(keep || seen);
    return ok;
}

}  // namespace cor_vault_jobs
