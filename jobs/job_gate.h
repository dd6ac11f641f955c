#pragma once
// The door of sync runs on the rclone thread. A run request waits in that
// thread's queue; by the time it is taken, the job may have been paused,
// deleted or signed out of, or syncing may be paused. Only requests still
// admitted by the engine run.
//
// A request is known by what it would run: its two folders, its sync type and
// whether the Vault router runs it. So a request of a deleted job never runs
// as a newer job made with the same folders: a mirror re-made as a restore
// does not first run as the old mirror, nor a plain backup as a Vault backup.
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace crv::jobs {

// What the gate runs a plain job with, on the rclone thread (the rclone wrapper).
class PairRuns {
public:
    virtual ~PairRuns() = default;
    // Runs one job and blocks until it ends; the run reports its start and end itself.
    virtual void sync_pair(const QString& local_folder, const QString& remote_folder, int backup_type) = 0;
    // The pair's next two-way run may delete past the guard against mass deletion,
    // as many files as the person was asked about.
    virtual void allow_mass_delete(const QString& local_folder, const QString& remote_folder, int count) = 0;
};

class JobGate : public QObject {
    Q_OBJECT
public:
    // One run request the engine sent; `serial` is unique among them and never 0.
    struct Request {
        quint64 serial = 0;
        QString key;
        int backup_type = 0;
        bool vault = false;
        int allow_deletes = 0;  // how many files the person agreed to delete past the guard
    };

    // `paused` is the engine's global pause flag; it outlives the gate. No `runs`: nothing runs.
    JobGate(std::unique_ptr<PairRuns> runs, const std::atomic<bool>* paused, QObject* parent = nullptr);
    ~JobGate() override;

    // GUI thread: one request for the job is about to be sent.
    void admit(const Request& request);
    // GUI thread: the job's requests not taken yet may delete past the guard.
    void allow_deletes(const QString& key, int count);
    // GUI thread: requests of the job that were sent but not taken yet must not run.
    // Returns the serials taken back; a request not among them was already taken.
    QList<quint64> withdraw(const QString& key);
    QList<quint64> withdraw_all();

    // rclone thread: takes the oldest admitted request that would run this and tells
    // its serial by `taken`. Returns the serial; 0 when none is admitted, or when
    // syncing is paused (then `skipped` follows `taken` and nothing runs).
    quint64 take(const QString& local_folder, const QString& remote_folder, int backup_type, bool vault);

public slots:
    // rclone thread: runs the plain job unless its request was withdrawn or syncing is paused.
    void rclone_gate(const QString& local_folder, const QString& remote_folder, int backup_type);

signals:
    // The request was taken while syncing was paused; the job did not run.
    void skipped(const QString& local_folder, const QString& remote_folder);
    // The request with this serial was taken; its start report, or `skipped`, comes next.
    void taken(quint64 serial);

private:
    // The request taken, or none.
    std::optional<Request> _take(const QString& local_folder, const QString& remote_folder, int backup_type,
                                 bool vault);

    std::unique_ptr<PairRuns> _runs;
    const std::atomic<bool>* _paused;
    std::mutex _lock;
    QList<Request> _admitted;  // in the order sent
};

}  // namespace crv::jobs
