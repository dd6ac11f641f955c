#pragma once
// The sync job runner: the job store, the queue with its live states, the
// triggers (folder changes, schedules, the scheduler timer) and the jobs JSON
// the window shows. It lives on the GUI thread; only the pause flag is read
// from the rclone thread.
#include "jobs/sync_config.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class QTimer;
struct sqlite3;
struct JobRunnerTestAccess;

namespace crv::jobs {

class FSMonitor;
class JobGate;
class SleepGuard;
class SyncTableModel;

// What the runner needs of the rest of the app. Every call comes on the GUI thread.
class JobHost {
public:
    virtual ~JobHost() = default;
    // The signed-in user name; only its jobs are loaded, shown and run.
    virtual QString account() const = 0;
    // True when the Vault job router took the request: its folder may be in a Vault.
    virtual bool route_to_vault(const SyncConfig& config, const QString& reason) = 0;
    // What the router knows of the job's folder: "vault" (bool, or none) and "note".
    virtual QVariantMap vault_info(const SyncConfig& config) = 0;
    // Sends one run request to the rclone thread; through the Vault router when `vault`.
    virtual void send_run(const SyncConfig& config, bool vault) = 0;
    // A run the person started stopped short of deleting `count` files on `side`
    // (as the run names it); the window asks whether to delete them.
    virtual void ask_mass_delete(const SyncConfig& config, int count, const QString& side) = 0;
    // A deleted job's saved run state (two-way listing, local mirror) goes with it.
    virtual void clear_run_state(const SyncConfig& config) = 0;
    // Asks the running transfer to stop.
    virtual void cancel_transfer() = 0;
    // Stores the global pause; may throw, and then nothing else changes.
    virtual void save_paused(bool paused) = 0;
    virtual void paused_changed(bool paused) = 0;
    virtual void jobs_changed(const QString& jobs_json) = 0;
    // A run ended: the used space may have changed.
    virtual void run_finished() = 0;
};

// Sync type of a job; crosses every boundary as its integer.
enum class BackType : int {
    AUTO_BACKUP = 0,
    ONEWAY_SYNC = 1,
    TWOWAY_SYNC = 2,
    AUTO_DOWNLOAD = 3,
    NONE = 4,
    LOCAL_SYNC = 5,
};

// Display name of a sync type; never translated.
QString back_type_text(BackType t);
// Throws std::invalid_argument for an integer that names no member.
BackType back_type_from_int(int value);
inline int back_type_to_int(BackType t)
{
    return static_cast<int>(t);
}

// The local path of a picker's file URL ("My%20Folder" is "My Folder"); other text trimmed.
QString local_path_from_url(const QString& path);
// One line for a job's row out of rclone's progress line and the file counts.
QString short_transfer_message(const QString& message, int files_done, int files_total);

class JobRunner : public QObject {
    Q_OBJECT
public:
    // Opens (or makes) the job store at `db_path`; throws when it cannot be opened.
    // Opens the job store; a file that cannot be read as a database is moved aside and the
    // list starts empty (see `moved_aside`). Throws when the store cannot be opened at all.
    JobRunner(std::unique_ptr<JobHost> host, const QString& db_path, QObject* parent = nullptr);
    ~JobRunner() override;
    // Where a damaged job store went at opening; empty when none was moved.
    QString moved_aside() const { return _moved_aside; }

    // The door of plain run requests on the rclone thread; set once, before the first request.
    void set_gate(JobGate* gate) { _gate = gate; }
    JobGate* gate() const { return _gate; }
    // The pause flag the gate and the Vault router read on the rclone thread.
    const std::atomic<bool>& paused_flag() const { return _paused; }
    bool paused() const { return _paused.load(); }
    // The stored pause at start-up: nothing is told or stored.
    void restore_paused(bool paused) { _paused = paused; }

    // Loads the signed-in account's jobs and gives each its first state.
    void load_sync_configs();
    // Sign-out: the queue is taken back, the running job cancelled, the list emptied;
    // the rows stay stored for the next sign-in.
    void sign_out();
    // Quit: the scheduler stops and no keep-awake hold outlives the app.
    void shutdown();

    // The window's job commands.
    void submit_task(const QString& local_folder, const QString& remote_dir, int backup_type, bool start,
                     const QString& trigger_mode, const QString& schedule_json, bool keep_awake);
    void delete_task(int index);
    void update_task_status(bool new_status, int index);
    void update_job_settings(int index, const QString& trigger_mode, const QString& schedule_json, bool keep_awake);
    void run_job_now(int index);
    void set_sync_paused(bool paused);
    void retry_failed();
    // The jobs JSON; "[]" (and the reason in the log) when a job cannot be described.
    QString get_sync_jobs_json();

    // The run requests: checked against the pause and the Vault router, then queued.
    void request_sync_job(const SyncConfig& config, const QString& reason = QStringLiteral("change"));
    // Queues the request without asking the router (the router's own call once it answered).
    void request_sync_job_checked(const SyncConfig& config, const QString& reason, bool vault);
    using JobFields = QList<QPair<QString, QVariant>>;
    void set_job_state(const QString& key, const QString& state, const JobFields& fields = {});
    // Tells the window the current list.
    void publish();

    // What the workers report.
    void sync_job_started(const QString& local_folder, const QString& remote_folder);
    void sync_job_finished(const QString& local_folder, const QString& remote_folder, bool ok, const QString& message);
    // A request taken while syncing was paused.
    void job_skipped(const QString& local_folder, const QString& remote_folder);
    // The gate took the request with this serial; its start or skip report comes next.
    void run_taken(quint64 serial);
    // The running two-way run stopped short of deleting `count` files on `side`.
    void mass_delete_held(const QString& local_folder, const QString& remote_folder, int count, const QString& side);
    // The person agreed to the deletes the guard held: the job runs again and may delete them.
    void confirm_mass_delete(int index);
    void transfer_progress(double progress, int files_done, int files_total, const QString& message);
    // The wording of the running job's last transfer, for a result without a message.
    void transfer_finished(const QString& wording);

    // Triggers.
    void filesystem_event(const QVariantMap& data);
    void run_config_for_local_folder(const QString& base_dir);
    void scheduler_tick();
    void run_periodic_syncs();

    const QList<SyncConfig>& sync_configs() const { return _configs; }
    std::optional<SyncConfig> config_for_key(const QString& key) const;
    const QHash<QString, QVariantMap>& job_status() const { return _status; }
    const QStringList& job_queue() const { return _queue; }
    QString active_job_key() const { return _active; }  // empty: no job runs
    // The running job was switched off meanwhile: its run ends because of that, not by a fault.
    bool active_job_switched_off() const;
    const QTimer& scheduler_timer() const { return *_scheduler; }
    const FSMonitor& watcher() const { return *_fsmon; }
    const SyncTableModel& model() const { return *_model; }

    int change_debounce_ms = 8000;  // tests shorten it

private:
    friend struct ::JobRunnerTestAccess;

    void _ensure_sync_table();
    void _start_previous_defined_tasks(const QList<SyncConfig>& configs);
    void _update_model();
    void _add_sync_config(const SyncConfig& config);
    void _persist_config(const SyncConfig& config);
    // The jobs JSON; throws when a job cannot be described.
    QString _jobs_json_text();
    void _release_job_sleep(const QString& key);
    // Takes a job's requests back from the queue and the gate, so none of them runs.
    // `gone`: the job was deleted, and a request of it already taken runs as no job.
    void _withdraw_job(const QString& key, bool gone = false);
    // The request a start or skip report belongs to, taken from those sent.
    struct Sent {
        QString key;
        bool by_hand = false;  // the person asked for this run now
        bool gone = false;     // its job was deleted after the worker took it
    };
    Sent _take_sent(const QString& key);
    // The end of a run: the row's result from the run's outcome and its last words.
    void _write_result(const QString& key, const std::optional<SyncConfig>& record, bool ok, const QString& detail,
                       const QVariantMap& entry);
    void _apply_monitoring(const SyncConfig& config);

    std::unique_ptr<JobHost> _host;
    sqlite3* _db = nullptr;
    QString _moved_aside;
    bool _table_ready = false;
    JobGate* _gate = nullptr;
    FSMonitor* _fsmon = nullptr;
    SyncTableModel* _model = nullptr;
    std::unique_ptr<SleepGuard> _sleep_guard;
    QTimer* _scheduler = nullptr;
    std::atomic<bool> _paused{false};
    QList<SyncConfig> _configs;
    QHash<QString, QVariantMap> _status;
    QStringList _queue;
    QString _active;
    QSet<QString> _rerun;
    QSet<QString> _rerun_by_hand;  // a rerun the person asked for while the job ran
    // The next request of the job may delete past the guard, as many files as the
    // question named; the count the job's last question named.
    QHash<QString, int> _allow_deletes;
    QHash<QString, int> _asked_deletes;
    quint64 _next_serial = 0;
    QHash<quint64, Sent> _sent;  // requests sent to the worker and not started yet
    quint64 _taken = 0;          // the serial the gate took last, until its start report
    bool _active_by_hand = false;
    QString _gone_run;  // the key of a run under way whose job was deleted; it shows on no job
    struct Held {
        int count = 0;
        QString side;
    };
    std::optional<Held> _held;  // the running two-way run stopped short of deleting
    QHash<QString, QTimer*> _change_timers;
    QSet<QString> _sleep_keys;
};

}  // namespace crv::jobs
