#pragma once
// The router of sync jobs whose remote folder is a Vault: it asks once per
// job (on a "CorVaultJobCheck" thread, answers kept 600 s) whether the folder
// is in a Vault, refuses the sync types a Vault cannot take, holds a restore
// while the Vault is locked, and runs restore and backup jobs of Vault folders
// on the rclone thread, in turn with the ordinary jobs that pass its gate.
//
// Threads: made on the GUI thread, then moved to the rclone thread by
// attach(). route(), info() and the answers of checks run on the GUI thread;
// rclone_gate(), run_job() and the runs on the rclone thread; forget() on any
// thread. The maps are guarded by one mutex, never held across a call out.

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
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QThread;

namespace cor_vault_jobs {

using crv::jobs::SyncConfig;

inline constexpr int UPLOAD = 0;
inline constexpr int RESTORE = 3;
inline constexpr double ANSWER_SECONDS = 600.0;

// What the router uses of the engine; every member is called on the GUI
// thread except sync_paused and job_skipped (rclone thread).
struct JobsEngine {
    // rclone thread: takes one request of the job; false when it was withdrawn
    // or syncing is paused (the taker reports the skip). Empty: sync_paused decides.
    std::function<bool(const QString&, const QString&)> take;
    std::function<bool()> sync_paused;                                             // thread-safe read
    std::function<void(const QString&, const QString&)> job_skipped;               // queues to the GUI thread
    std::function<void(const SyncConfig&, const QString&, bool)> request_checked;  // config, reason, vault
    std::function<void(const QString& key, const QString& state, const QString& message, const QString& last_result,
                       const QString& last_message)>
        set_job_state;
    std::function<void()> emit_jobs;
    // The signed-in account's job of that key as it is now; none when it is gone.
    // Empty: the record handed in is used as it is.
    std::function<std::optional<SyncConfig>(const QString& key)> current;
};

// What the runs use of the rclone wrapper, on the rclone thread.
struct JobsRclone {
    std::atomic<bool>* cancel_flag = nullptr;  // the wrapper's cancel_transfer_requested
    std::function<QStringList()> exclude_patterns;
    std::function<QStringList()> base_args;
    std::function<QString(const QString&)> remote;  // rclone address of a remote path
    std::function<bool(const QString&, const QStringList&)> run_transfer;
    std::function<void(const QString&, const QString&, int)> sync_pair;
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
    // jobStarted/jobFinished/transfer* to its slots, and its
    // rclone_request_sync to rclone_gate in place of the wrapper's sync_pair.
    void attach(JobsEngine engine, JobsRclone rclone, QThread* rclone_thread);

    void forget(std::optional<QString> key = std::nullopt);
    // Sign-out: forgets every answer and drops the checks under way, so none of
    // their answers is stored or runs a job.
    void sign_out();
    bool route(const SyncConfig& config, const QString& reason = QStringLiteral("change"));
    QVariantMap info(const SyncConfig& config);

    JobsController ctl;
    JobsEngine engine;
    JobsRclone rclone;
    std::function<double()> clock;
    double ttl = ANSWER_SECONDS;

    std::optional<bool> _fresh(const QString& key);
    void _ask(const SyncConfig& config);
    void _answer(const SyncConfig& config, bool in_vault, std::optional<cor_vault::CorVaultError> error,
                 std::uint64_t epoch);
    void _decide(const SyncConfig& config, const QString& reason);
    void _set_error(const SyncConfig& config, const QString& text);
    bool _cancelled() const;
    bool _paused(const QString& local_folder, const QString& remote_folder);

    std::pair<bool, QString> _run_restore(const QString& local_folder, const QString& remote_folder);
    std::pair<bool, QString> _run_backup(const QString& local_folder, const QString& remote_folder);
    bool _server_upload(const std::string& path, const std::string& remote_dir);

public slots:
    void rclone_gate(const QString& local_folder, const QString& remote_folder, int backup_type);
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
    struct Tree {
        double at = 0;
        std::vector<cor_vault::RelDir> dirs;
        std::vector<cor_vault::Entry> entries;
    };
    void _set_cancel(bool v);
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
