/*
 * Runs one rclone process to its end while the caller waits, turning its output into line and
 * progress signals. Both output channels feed a TransferRecord that lives for one run; _wait
 * watches for the end or a cancel, then _judge weighs exit state, cancel and record. The cancel
 * flag belongs to RCloneProcesses and is cleared at both ends of a run, so _judge must read it
 * before the second clearing.
 */
#include "rclone/transfer_runner.h"

#include "base/child_process.h"
#include "rclone/rclone_processes.h"
#include "rclone/transfer.h"

namespace crv::rclone {

TransferRunner::TransferRunner(RCloneProcesses& processes, QObject* parent) : QObject(parent), _processes(processes) {}

void TransferRunner::refuse(const QString& title, const QString& failure)
{
    emit started(title);
    emit finished(title, false, failure);
}

bool TransferRunner::run(const QString& title, const QStringList& arguments)
{
    emit started(title);

    TransferRecord record;
    QProcess proc(this);
    crv::end_with_parent(proc);
    _active = &proc;
    std::atomic<bool>& cancel = _processes.cancel_flag();
    // A cancel set before this point is dropped, so one left from earlier cannot stop the new run.
    cancel = false;

    auto feed = [this, &record, &title](const QByteArray& bytes) {
        for (const ProgressStep& s : record.consume(bytes)) {
            emit line(s.line);
            if (s.has_progress)
                emit progress(title, s.fraction, s.files_done, s.files_total, s.line);
        }
    };
    // QProcess emits these signals from inside waitForFinished, so lines go out during the wait
    // without an event loop.
    connect(&proc, &QProcess::readyReadStandardOutput, this, [&proc, &feed] { feed(proc.readAllStandardOutput()); });
    connect(&proc, &QProcess::readyReadStandardError, this, [&proc, &feed] { feed(proc.readAllStandardError()); });

    bool is_started = false;
    bool cancelled = false;
    QString start_error = QStringLiteral("rclone could not be started: the application is shutting down");
    if (!_processes.stopping()) {
        proc.start(_processes.exe_path(), arguments);
        is_started = proc.waitForStarted(RCloneProcesses::ONE_SHOT_MS);
        start_error = is_started ? QString() : QStringLiteral("rclone could not be started: ") + proc.errorString();
    }
    // A start that timed out can leave the process still starting; it is ended before proc goes
    // out of scope.
    if (is_started)
        cancelled = _wait(proc);
    else if (proc.state() != QProcess::NotRunning)
        RCloneProcesses::end_process(&proc, 2000);

    const QByteArray rest_out = is_started ? proc.readAllStandardOutput() : QByteArray();
    const QByteArray rest_err = is_started ? proc.readAllStandardError() : QByteArray();
    proc.disconnect(this);
    // Only what the live readers left of the error output; when that is blank, _judge puts the
    // last error line here, even if the run succeeds.
    _last_error = is_started ? QString::fromUtf8(rest_err).trimmed() : start_error;
    if (!rest_out.isEmpty())
        feed(rest_out);
    if (!rest_err.isEmpty())
        feed(rest_err);

    const QString failure_text = is_started ? QString::fromUtf8(rest_err) : start_error;
    const Ending end = _judge(proc, record, title, is_started, failure_text, cancelled);
    // Output may stop short of the end: at 0.97 with 40 files in total, listeners still get 1.0
    // with 40 of 40.
    if (end.ok && record.last_progress() < 1.0)
        emit progress(title, 1.0, record.files_total(), record.files_total(), QStringLiteral("Completed"));

    if (_active == &proc)
        _active = nullptr;
    cancel = false;
    emit finished(title, end.ok, end.ok ? QStringLiteral("Completed") : end.failure.trimmed());
    return end.ok;
}

bool TransferRunner::_wait(QProcess& proc)
{
    // Taken now because processId is 0 once the process has ended, and untrack needs the same
    // number.
    const qint64 pid = proc.processId();
    _processes.track(pid);
    proc.closeWriteChannel();
    bool cancelled = false;
    while (proc.state() != QProcess::NotRunning) {
        // A false return can also mean the process had already ended, hence the state check. A
        // cancel is noticed at the next 250 ms timeout, then waits up to 5 s after terminate and 3
        // s after kill.
        if (proc.waitForFinished(250) || proc.state() == QProcess::NotRunning)
            break;
        if (_processes.cancel_flag() || _processes.stopping()) {
            cancelled = true;
            emit line(QStringLiteral("Cancelling active transfer..."));
            proc.terminate();
            if (!proc.waitForFinished(5000)) {
                proc.kill();
                proc.waitForFinished(3000);
            }
            break;
        }
    }
    _processes.untrack(pid);
    return cancelled;
}

TransferRunner::Ending TransferRunner::_judge(QProcess& proc, const TransferRecord& record, const QString& title,
                                              bool started, const QString& failure_text, bool cancelled)
{
    Ending end;
    end.ok = started && proc.state() == QProcess::NotRunning && proc.exitStatus() == QProcess::NormalExit &&
             proc.exitCode() == 0;
    // A cancel can arrive after the last poll, while the process was ending by itself.
    cancelled = cancelled || _processes.cancel_flag() || _processes.stopping();
    // A process ended by a signal gives no exit code to judge; like a cancel it needs proof of progress.
    const bool crashed = started && proc.exitStatus() == QProcess::CrashExit;
    // The live readers usually took the error output already; its last error line explains the failure.
    end.failure = failure_text;
    if (started && end.failure.trimmed().isEmpty())
        end.failure = record.last_error_line();
    if (started && _last_error.isEmpty())
        _last_error = record.last_error_line();
    // A cancel overrides even exit code 0; only download_counts_as_done can turn the run back to
    // done, and run then sends Completed instead of this text.
    if (cancelled) {
        end.ok = false;
        end.failure = QStringLiteral("Cancelled");
    }
    if (!end.ok && started && download_counts_as_done(title, record, cancelled || crashed))
        end.ok = true;
    return end;
}

}  // namespace crv::rclone
