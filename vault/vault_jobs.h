#pragma once
// The router of sync jobs whose remote folder is a Vault: it asks once per
// job (on a "CorVaultJobCheck" thread, answers kept 600 s) whether the folder
// is in a Vault, refuses the sync types a Vault cannot take, holds a restore
// while the Vault is locked, and runs restore and backup jobs of Vault folders
// on the rclone thread, in turn with the ordinary jobs. Ordinary runs never
// pass through it: once it answers that a folder is plain, the engine's own
// gate runs them.
//
// Threads: made on the GUI thread, then moved to the rclone thread by
// attach(). route(), info() and the answers of checks run on the GUI thread;
// run_job() and the runs on the rclone thread; forget() on any thread. The
// maps are guarded by one mutex, never held across a call out.

#include "base/worker_threads.h"
#include "jobs/sync_config.h"
#include "vault/batch.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QThread;

struct VaultJobsTestAccess;

namespace cor_vault_jobs {

using crv::jobs::SyncConfig;

inline constexpr int UPLOAD = 0;
inline constexpr int RESTORE = 3;
inline constexpr double ANSWER_SECONDS = 600.0;

// What the router uses of the engine; every call comes on the GUI thread
// except take (rclone thread).
class JobsEngine {
public:
    virtual ~JobsEngine() = default;
    // rclone thread: takes one Vault run request of the job; false when it was
    // withdrawn or syncing is paused (the taker reports the skip).
    virtual bool take(const QString& local_folder, const QString& remote_folder, int backup_type) = 0;
    // Queues a run of the job; `vault`: through the Vault router.
    virtual void request_checked(const SyncConfig& config, const QString& reason, bool vault) = 0;
    virtual void set_job_state(const QString& key, const QString& state, const QString& message,
                               const QString& last_result, const QString& last_message) = 0;
    virtual void emit_jobs() = 0;
    // The signed-in account's job of the record asked about as it is now; none when it is gone.
    virtual std::optional<SyncConfig> current(const SyncConfig& asked) = 0;
};

// What the runs use of the rclone wrapper, on the rclone thread.
class JobsRclone {
public:
    virtual ~JobsRclone() = default;
    // The wrapper's cancel_transfer_requested.
    virtual std::atomic<bool>& cancel_flag() = 0;
    virtual QStringList exclude_patterns() = 0;
    virtual QStringList base_args() = 0;
    // The rclone address of a remote path.
    virtual QString remote(const QString& path) = 0;
    virtual bool run_transfer(const QString& title, const QStringList& args) = 0;
};

// What the router uses of the Vault UI controller.
struct JobsController {
    std::function<cor_vault::CorVault*()> vault;
    // Runs a function object on the GUI thread (the controller's _gui signal).
    std::function<void(std::function<void()>)> gui;
    std::function<void(const std::string&)> mark_vault;
    std::function<void(const std::string&)> mark_plain_chain;
    // What the listings already tell of a folder (none: not known); empty: nothing.
    std::function<std::optional<bool>(const std::string&)> cached;
    // Adds an rclone upload title whose row the server encrypts.
    std::function<void(const QString&)> add_server_label;
    // Where each backup job keeps what it sent; empty: nothing is kept.
    QString state_dir;
};

class VaultJobs : public QObject {
    Q_OBJECT
public:
    explicit VaultJobs(JobsController ctl, std::function<double()> clock = nullptr);
    // Joins the check threads still running (each is bounded by its requests' time-outs).
    ~VaultJobs() override;

    // Takes the engine's services and moves the router to the rclone thread;
    // runRequested then reaches run_job there, and answered reaches
    // engine.emit_jobs. Once. The engine side connects the rest itself:
    // jobStarted/jobFinished/transfer* to its slots.
    void attach(std::unique_ptr<JobsEngine> engine, std::unique_ptr<JobsRclone> rclone, QThread* rclone_thread);

    void forget(std::optional<QString> key = std::nullopt);
    // Sign-out: forgets every answer and drops the checks under way, so none of
    // their answers is stored or runs a job.
    void sign_out();
    bool route(const SyncConfig& config, const QString& reason = QStringLiteral("change"));
    QVariantMap info(const SyncConfig& config);

public slots:
    void run_job(const QString& local_folder, const QString& remote_folder, int backup_type);

signals:
    void jobStarted(const QString& local_folder, const QString& remote_folder);
    void jobFinished(const QString& local_folder, const QString& remote_folder, bool ok, const QString& message);
    void transferStarted(const QString& name);
    void transferProgress(const QString& name, double progress, int files_done, int files_total,
                          const QString& message);
    void transferFinished(const QString& name, bool success, const QString& message);
    void runRequested(const QString& local_folder, const QString& remote_folder, int backup_type);
    void answered();

private:
    friend struct ::VaultJobsTestAccess;

    JobsController _ctl;
    std::function<double()> _clock;
    double _ttl = ANSWER_SECONDS;

    std::optional<bool> _fresh(const QString& key);
    void _ask(const SyncConfig& config);
    void _answer(const SyncConfig& config, bool in_vault, std::optional<cor_vault::CorVaultError> error,
                 std::uint64_t epoch);
    void _decide(const SyncConfig& config, const QString& reason);
    void _set_error(const SyncConfig& config, const QString& text);
    bool _cancelled() const;
    // The run must not start: withdrawn, or syncing is paused.
    bool _paused(const QString& local_folder, const QString& remote_folder, int backup_type);

    std::pair<bool, QString> _run_restore(const QString& local_folder, const QString& remote_folder);
    std::pair<bool, QString> _run_backup(const QString& local_folder, const QString& remote_folder);
    bool _server_upload(const std::string& path, const std::string& remote_dir);

    struct Tree {
        double at = 0;
        std::vector<cor_vault::RelDir> dirs;
        std::vector<cor_vault::Entry> entries;
    };
    void _set_cancel(bool v);

    // Both none until attach().
    std::unique_ptr<JobsEngine> _engine;
    std::unique_ptr<JobsRclone> _rclone;
    // The job a held request belongs to, read again now: none when it was deleted,
    // switched off, or belongs to another account than the one signed in.
    std::optional<SyncConfig> _still_wanted(const SyncConfig& config) const;
    QString _ledger_path(const QString& key) const;

    mutable std::mutex _maps;  // guards the four maps below
    std::map<QString, std::pair<double, bool>> _answers;
    std::map<QString, Tree> _trees;
    std::map<QString, std::optional<QString>> _asking;
    std::map<QString, std::pair<double, double>> _backoff;  // key -> (next quiet check, last wait)
    std::uint64_t _epoch = 0;                               // counts sign-outs; a check started before one is dropped

    crv::WorkerThreads _threads;  // the folder checks
};

// "Download <name>" and "Backup <name>": the last folder of a local path.
QString display_name(const QString& local_folder);

}  // namespace cor_vault_jobs
