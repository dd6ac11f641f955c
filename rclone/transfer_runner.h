#pragma once
// Runs one titled rclone transfer with live progress and a cancel: the one
// transfer in progress, and the failure text the last run left.
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace crv::rclone {

class RCloneProcesses;
class TransferRecord;

class TransferRunner : public QObject {
    Q_OBJECT
public:
    TransferRunner(RCloneProcesses& processes, QObject* parent);

    // Runs to the end, or until the cancel flag or shutdown stops it, between
    // `started` and `finished`; true when the transfer counts as done.
    bool run(const QString& title, const QStringList& arguments);
    // A transfer that could not start: its row opens and closes with `failure`.
    void refuse(const QString& title, const QString& failure);
    bool active() const { return _active && _active->state() != QProcess::NotRunning; }
    // rclone's remaining error output of the last run, trimmed, or the failure a run left.
    const QString& last_error() const { return _last_error; }
    void set_last_error(const QString& text) { _last_error = text; }

signals:
    void started(const QString& title);
    void progress(const QString& title, double fraction, int files_done, int files_total, const QString& line);
    void finished(const QString& title, bool success, const QString& message);
    void line(const QString& text);

private:
    // How a run ended, for its `finished`.
    struct Ending {
        bool ok = false;
        QString failure;
    };
    // Waits for the end, stopping rclone when a cancel comes; true when it was cancelled.
    bool _wait(QProcess& proc);
    Ending _judge(QProcess& proc, const TransferRecord& record, const QString& title, bool started,
                  const QString& start_error, bool cancelled);

    RCloneProcesses& _processes;
    QPointer<QProcess> _active;
    QString _last_error;
};

}  // namespace crv::rclone
