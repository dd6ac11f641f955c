#pragma once
// The sync job runner: it owns the job list (`JobList`: the jobs, their store rows,
// the jobs JSON) and the queue (`JobQueue`: requests, the running job, live states),
// runs the triggers (folder changes, schedules, the scheduler timer) and makes every
// call to the rest of the app through its `JobHost`. It lives on the GUI thread; only
// the pause flag is read from the rclone thread.
#include "jobs/job_list.h"
#include "jobs/job_queue.h"
#include "jobs/sync_config.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class QTimer;
struct JobRunnerTestAccess;

namespace crv::jobs {

class FSMonitor;
class JobGate;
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

class JobRunner : public QObject {
    Q_OBJECT
public:
    // Opens (or makes) the job store at `db_path` (see `JobList`); throws when it cannot be opened.
    JobRunner(std::unique_ptr<JobHost> host, const QString& db_path, QObject* parent = nullptr);
    ~JobRunner() override;
    // Where a damaged job store went at opening; empty when none was moved.
    QString moved_aside() const { return _list->moved_aside(); }

    // The door of plain run requests on the rclone thread; set once, before the first request.
    void set_gate(JobGate* gate) { _queue->set_gate(gate); }
    JobGate* gate() const { return _queue->gate(); }
    // The pause flag the gate and the Vault router read on the rclone thread.
    const std::atomic<bool>& paused_flag() const { return _queue->paused_flag(); }
    bool paused() const { return _queue->paused(); }
    // The stored pause at start-up: nothing is told or stored.
    void restore_paused(bool paused) { _queue->set_paused(paused); }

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
    void set_job_state(const QString& key, const QString& state, const JobFields& fields = {});
    // Tells the window the current list.
    void publish();

    // What the workers report.
    void sync_job_started(const QString& local_folder, const QString& remote_folder);
    void sync_job_finished(const QString& local_folder, const QString& remote_folder, bool ok, const QString& message);
    // A request taken while syncing was paused.
    void job_skipped(const QString& local_folder, const QString& remote_folder);
    // The gate took the request with this serial; its start or skip report comes next.
    void run_taken(quint64 serial) { _queue->run_taken(serial); }
    // The running two-way run stopped short of deleting `count` files on `side`.
    void mass_delete_held(const QString& local_folder, const QString& remote_folder, int count, const QString& side);
    // The person agreed to the deletes the guard held: the job runs again and may delete them.
    void confirm_mass_delete(int index);
    void transfer_progress(double progress, int files_done, int files_total, const QString& message);
    // The wording of the running job's last transfer, for a result without a message.
    void transfer_finished(const QString& wording) { _queue->transfer_finished(wording); }

    // Triggers.
    void filesystem_event(const QVariantMap& data);
    void run_config_for_local_folder(const QString& base_dir);
    void scheduler_tick();
    void run_periodic_syncs();
    // How long a folder stays quiet before its change runs the job; tests shorten it.
    void set_change_debounce_ms(int ms) { _change_debounce_ms = ms; }

    const QList<SyncConfig>& sync_configs() const { return _list->jobs(); }
    std::optional<SyncConfig> config_for_key(const QString& key) const { return _list->find(key); }
    // The requests, the running job and the live states.
    const JobQueue& queue() const { return *_queue; }
    QString active_job_key() const { return _queue->active(); }  // empty: no job runs
    // The running job was switched off meanwhile: its run ends because of that, not by a fault.
    bool active_job_switched_off() const;
    const QTimer& scheduler_timer() const { return *_scheduler; }
    const FSMonitor& watcher() const { return *_fsmon; }
    const SyncTableModel& model() const { return _list->model(); }

private:
    friend struct ::JobRunnerTestAccess;

    void _start_previous_defined_tasks(const QList<SyncConfig>& configs);
    void _apply_monitoring(const SyncConfig& config);

    std::unique_ptr<JobHost> _host;
    std::unique_ptr<JobList> _list;
    std::unique_ptr<JobQueue> _queue;
    FSMonitor* _fsmon = nullptr;
    QTimer* _scheduler = nullptr;
    QHash<QString, QTimer*> _change_timers;
    int _change_debounce_ms = 8000;
};

}  // namespace crv::jobs
