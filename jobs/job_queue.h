#pragma once
// The queue of run requests: the requests sent to the rclone thread and not started yet,
// the running job, the reruns asked for meanwhile, the global pause, the keep-awake holds
// of running jobs, and the live state of every job. It tells no one: the runner publishes
// what changed and makes the calls to the rest of the app.
#include "jobs/sync_config.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>

struct JobRunnerTestAccess;

namespace crv::jobs {

class JobGate;
class SleepGuard;

// Named fields of a live state, in the callers' spelling ("files_done", "last_run", …).
using JobFields = QList<QPair<QString, QVariant>>;

// One line for a job's row out of rclone's progress line and the file counts.
QString short_transfer_message(const QString& message, int files_done, int files_total);

// The running two-way run stopped short of deleting `count` files on `side`.
struct HeldDeletes {
    int count = 0;
    QString side;
};

// What the end of a job's run needs of the run, taken out of the queue.
struct RunEnd {
    bool by_hand = false;             // the person asked for this run
    std::optional<HeldDeletes> held;  // it stopped short of deleting
    QVariantMap entry;                // the job's live state as the run left it
};

class JobQueue {
public:
    JobQueue();
    ~JobQueue();
    Q_DISABLE_COPY_MOVE(JobQueue)

    // The door of plain run requests on the rclone thread; set once, before the first request.
    void set_gate(JobGate* gate) { _gate = gate; }
    JobGate* gate() const { return _gate; }
    // The pause flag the gate and the Vault router read on the rclone thread.
    const std::atomic<bool>& paused_flag() const { return _paused; }
    bool paused() const { return _paused.load(); }
    void set_paused(bool paused) { _paused = paused; }

    // A request while everything is paused: a switched-on job shows as held by the pause,
    // and a yes to deleting given for a run now lapses. True when a state changed.
    bool hold_paused(const SyncConfig& config);
    // A request of a switched-on job: a rerun mark while it runs, nothing while it waits,
    // otherwise sent to the gate and shown as queued. True when it was queued now.
    bool admit(const SyncConfig& config, bool by_hand, bool vault);
    // Takes the job's requests back from the queue and the gate, so none of them runs.
    // `gone`: the job was deleted, and a request of it already taken runs as no job.
    void withdraw(const QString& key, bool gone = false);
    // The job was switched off: its waiting requests and rerun marks go.
    void stop(const QString& key);
    // The job was deleted: its requests, marks, live state and hold go, and its run under way
    // ends as no job.
    void forget(const QString& key);
    // Sign-out: every request and mark goes; true when a job was running.
    bool sign_out();

    // The gate took the request with this serial; its start or skip report comes next.
    void run_taken(quint64 serial) { _taken = serial; }
    // The worker started the job's run; false when it is the run of a deleted job.
    bool start(const QString& key);
    // The job's run keeps the computer awake until it ends.
    void keep_awake(const QString& key);
    // The gate skipped the job's request while paused; false when its job was deleted.
    bool skipped(const QString& key);
    // The run of a deleted job ended; true when `key` names it.
    bool end_gone_run(const QString& key);
    RunEnd end(const QString& key);
    // A rerun mark of the job, taken: whether the person asked for it; none when unmarked.
    std::optional<bool> take_rerun(const QString& key);

    // The running two-way run stopped short of deleting `count` files on `side`.
    void mass_delete_held(const QString& key, int count, const QString& side);
    // The window asked about deleting this many of the job's files.
    void asked_deletes(const QString& key, int count) { _asked_deletes.insert(key, count); }
    // The person's yes covers what the question named, for the job's next request only.
    void confirm_deletes(const QString& key);

    // Writes a live state; fields are renamed to the entry's member names.
    void set_state(const QString& key, const QString& state, const JobFields& fields = {});
    // Clears the job's mark of being held by the global pause; true when it was held.
    bool take_paused_all(const QString& key);
    // The running job's transfer moved on; false when no job runs.
    bool progress(double progress, int files_done, int files_total, const QString& message);
    // The wording of the running job's last transfer, for a result without a message.
    void transfer_finished(const QString& wording);

    // Quit: no keep-awake hold outlives the app.
    void release_all_awake();

    const QHash<QString, QVariantMap>& states() const { return _status; }
    const QStringList& pending() const { return _pending; }
    QString active() const { return _active; }  // empty: no job runs
    bool running(const QString& key) const { return !_active.isEmpty() && _active == key; }
    bool awake(const QString& key) const { return _sleep_keys.contains(key); }

private:
    friend struct ::JobRunnerTestAccess;

    // The request a start or skip report belongs to, taken from those sent.
    struct Sent {
        QString key;
        bool by_hand = false;  // the person asked for this run now
        bool gone = false;     // its job was deleted after the worker took it
    };
    Sent _take_sent(const QString& key);
    void _release_awake(const QString& key);

    JobGate* _gate = nullptr;
    std::unique_ptr<SleepGuard> _sleep_guard;
    std::atomic<bool> _paused{false};
    QHash<QString, QVariantMap> _status;
    QStringList _pending;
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
    QString _gone_run;                 // the key of a run under way whose job was deleted; it shows on no job
    std::optional<HeldDeletes> _held;  // the running two-way run stopped short of deleting
    QSet<QString> _sleep_keys;
};

}  // namespace crv::jobs
