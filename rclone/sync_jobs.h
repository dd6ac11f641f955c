#pragma once
// One sync job by its type: backup, mirror (with its guard), two-way, restore
// and the local mirror, with the restored-file excludes.
#include "rclone/wrapper_config.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

class RestoredLedger;

namespace crv::rclone {

class RemoteTrees;
class TransferRunner;
class WrapperTwoWay;

class SyncJobs : public QObject {
    Q_OBJECT
public:
    SyncJobs(TransferRunner& runner, const WrapperConfig& config, RemoteTrees& trees, WrapperTwoWay& two_way,
             QObject* parent);

    // Runs the job to its end: ok, with what a good two-way run has to tell, or the failure text.
    Answer run(const QString& local_folder, const QString& remote_folder, int backup_type);

    // The ledger of restored files; none until the engine sets it, from the GUI thread.
    void set_restored_ledger(RestoredLedger* ledger) { _ledger = ledger; }
    RestoredLedger* restored_ledger() const { return _ledger.load(); }

signals:
    void line(const QString& text);

private:
    bool _run(const QString& local_folder, const QString& remote_folder, int backup_type);
    bool _local_mirror(const QString& local_folder, const QString& remote_folder);
    bool _backup_or_mirror(const QString& local_folder, const QString& remote_folder, int backup_type);
    // A restore job: staged beside the folder's files and moved into place once checked.
    bool _restore(const QString& local_folder, const QString& remote_folder, const QString& title);
    QStringList _restored_filters(const QString& local_folder, const QString& remote_folder);
    // Why a mirror run must not start, or empty text.
    QString _mirror_refusal(const QString& local_folder, const QString& remote_folder);
    // The failure text of a run that ends here.
    bool _fail(const QString& text);

    TransferRunner& _runner;
    const WrapperConfig& _config;
    RemoteTrees& _trees;
    WrapperTwoWay& _two_way;
    std::atomic<RestoredLedger*> _ledger{nullptr};
};

}  // namespace crv::rclone
