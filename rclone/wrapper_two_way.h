#pragma once
// The two-way runs of the wrapper: what a run may ask of the program around it
// (the `TwoWayHost` it is given), the person's leave past the guard against mass
// deletion, and the run's place among transfers.
#include "rclone/remote_features.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

namespace crv::rclone {

class RCloneProcesses;
class RemoteTrees;
class TransferRunner;
class WrapperConfig;

class WrapperTwoWay : public QObject {
    Q_OBJECT
public:
    WrapperTwoWay(RCloneProcesses& processes, const WrapperConfig& config, RemoteTrees& trees, TransferRunner& runner,
                  QObject* parent);

    // One titled run of the pair; false with the runner's last error set when it failed.
    bool sync(const QString& local_folder, const QString& remote_folder);
    // What the last good run had to tell, for the job's result.
    const QString& summary() const { return _summary; }
    // Thread-safe, from the GUI thread: the next run of this pair (only that one)
    // may delete past the mass-deletion guard.
    void allow_mass_delete(const QString& local_folder, const QString& remote_folder, int count);
    QString state_path(const QString& local_folder, const QString& remote_folder) const;

signals:
    void started(const QString& title);
    void progress(const QString& title, double fraction, int files_done, int files_total, const QString& line);
    void finished(const QString& title, bool success, const QString& message);
    void line(const QString& text);
    // A run stopped before deleting `count` files on `side` ("Corvane", "this computer", or
    // both joined by "and"), more than half of what is there; the job runner asks the person.
    void held(const QString& local_folder, const QString& remote_folder, int count, const QString& side);

private:
    class Port;
    int _take_leave(const QString& local_folder, const QString& remote_folder);

    RCloneProcesses& _processes;
    const WrapperConfig& _config;
    RemoteTrees& _trees;
    TransferRunner& _runner;
    QString _summary;
    mutable QMutex _leave_lock;
    QHash<QString, int> _leave;  // by pair: how many files the person let go
    RemoteFeatures _features;
};

}  // namespace crv::rclone
