#pragma once
// The door of plain sync jobs on the rclone thread. A run request waits in that
// thread's queue; by the time it is taken, the job may have been paused,
// deleted or signed out of, or syncing may be paused. Only requests still
// admitted by the engine run.
#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

class RCloneWrapper;

namespace crv::jobs {

class JobGate : public QObject {
    Q_OBJECT
public:
    // `paused` is the engine's global pause flag; it outlives the gate.
    JobGate(RCloneWrapper* wrapper, const std::atomic<bool>* paused, QObject* parent = nullptr);

    // GUI thread: one request for the job is about to be sent.
    void admit(const QString& key);
    // GUI thread: requests of the job that were sent but not taken yet must not run.
    void withdraw(const QString& key);
    void withdraw_all();

    // rclone thread: takes one request of the job; false when it was withdrawn
    // or syncing is paused (then `skipped` tells so).
    bool take(const QString& local_folder, const QString& remote_folder);

public slots:
    // rclone thread: runs the job unless its request was withdrawn or syncing is paused.
    void rclone_gate(const QString& local_folder, const QString& remote_folder, int backup_type);

signals:
    // The request was taken while syncing was paused; the job did not run.
    void skipped(const QString& local_folder, const QString& remote_folder);

private:
    RCloneWrapper* _wrapper;
    const std::atomic<bool>* _paused;
    std::mutex _lock;
    QHash<QString, int> _admitted;
};

}  // namespace crv::jobs
