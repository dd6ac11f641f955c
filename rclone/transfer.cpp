/*
 * Runs rclone as a child process and turns its output into progress signals, lines and an outcome.
 * run_transfer feeds what arrives to a TransferRecord, which remembers counts, the highest
 * progress and the last error line, and these later help to judge how the run ended. The silent
 * and simple runs wait for the complete output first, while _run_lines hands over rows as they
 * come. A run watched here is tracked by its process id from start to end, and both cancel and
 * shutdown stop it.
 */
#include "rclone/transfer.h"

#include "rclone/rclone_wrapper.h"

#include "base/child_process.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QVariant>

namespace crv::rclone {

// Takes a chunk of output, keeps its text and returns one step for each line that is not blank.
// Carriage returns split as well, because a progress display rewrites its line with them.
QList<ProgressStep> TransferRecord::consume(const QByteArray& bytes)
{
    static const QRegularExpression split("[\\r\\n]+");
    static const QRegularExpression percent("(\\d+(?:\\.\\d+)?)%");
    static const QRegularExpression counts("Transferred:\\s+.*?,\\s*(\\d+)\\s*/\\s*(\\d+),");
    QList<ProgressStep> steps;
    const QString text = QString::fromUtf8(bytes);
    if (text.isEmpty())
        return steps;
    output << text;
    for (const QString& part : text.split(split)) {
        const QString line = part.trimmed();
        if (line.isEmpty())
            continue;
        ProgressStep step;
        step.line = line;
        static const QRegularExpression error("\\b(ERROR|Failed to|Fatal error)\\b",
                                              QRegularExpression::CaseInsensitiveOption);
        // Kept for run_transfer, which falls back on it when no error output is left to read at
        // the end.
        if (error.match(line).hasMatch())
            last_error_line = line;
        const QRegularExpressionMatch c = counts.match(line);
        if (c.hasMatch()) {
            bool ok_done = false, ok_total = false;
            const int done = c.captured(1).toInt(&ok_done);
            const int total = c.captured(2).toInt(&ok_total);
            // Both numbers must fit an int, or the former pair stays whole. A line "Transferred: 1
            // MiB, 3 / 10, 30%" sets 3 of 10 here and 0.3 below.
            if (ok_done && ok_total) {
                files_done = done;
                files_total = total;
            }
        }
        const QRegularExpressionMatch p = percent.match(line);
        if (p.hasMatch()) {
            bool ok = false;
            const double value = p.captured(1).toDouble(&ok);
            // Progress is capped at 1.0 and never moves back: 40% followed by 35% stays at 0.4.
            if (ok)
                last_progress = std::max(last_progress, std::min(value / 100.0, 1.0));
            step.has_progress = true;
            step.fraction = last_progress;
            step.files_done = files_done;
            step.files_total = files_total;
        }
        steps << step;
    }
    return steps;
}

// Searches everything gathered so far, unlike last_error_line, which holds a single line.
bool TransferRecord::output_has_error() const
{
    static const QRegularExpression error("\\b(ERROR|Failed to|Fatal error)\\b",
                                          QRegularExpression::CaseInsensitiveOption);
    return error.match(output.join('\n')).hasMatch();
}

// Judges a download that did not end cleanly. A finished file or full progress is enough even
// after a cancel. Without either, it counts as done only if it was not cancelled and its output
// names no error, as when there was nothing to fetch. Other titles never pass.
bool download_counts_as_done(const QString& title, const TransferRecord& record, bool cancelled)
{
    if (!title.startsWith(QStringLiteral("Download ")))
        return false;
    if (record.files_done > 0 || record.last_progress >= 1.0)
        return true;
    return !cancelled && !record.output_has_error();
}

}  // namespace crv::rclone

// ---- the runners ----

bool RCloneWrapper::run_transfer(const QString& title, const QStringList& arguments)
{
    emit transferStarted(title);

    crv::rclone::TransferRecord record;
    QProcess proc(this);
    crv::end_with_parent(proc);
    active_transfer_process = &proc;
    cancel_transfer_requested = false;

    // Shared by the live readers and the final reads, so both go through the same record and send
    // the same signals.
    auto feed = [this, &record, &title](const QByteArray& bytes) {
        for (const crv::rclone::ProgressStep& s : record.consume(bytes)) {
            emit progressUpdate(s.line);
            if (s.has_progress)
                emit transferProgress(title, s.fraction, s.files_done, s.files_total, s.line);
        }
    };
    // These handlers hold references to locals of this call, so they must be disconnected before
    // it returns.
    connect(&proc, &QProcess::readyReadStandardOutput, this, [&proc, &feed] { feed(proc.readAllStandardOutput()); });
    connect(&proc, &QProcess::readyReadStandardError, this, [&proc, &feed] { feed(proc.readAllStandardError()); });

    bool started = false;
    bool cancelled = false;
    QString start_error;
    // During shutdown no new process is started, but the function still goes on to its end, so
    // transferFinished follows transferStarted.
    if (!_stopping) {
        proc.start(rclone_exe_path, arguments);
        started = proc.waitForStarted(ONE_SHOT_MS);
        if (!started)
            start_error = QStringLiteral("rclone could not be started: ") + proc.errorString();
    } else {
        start_error = QStringLiteral("rclone could not be started: the application is shutting down");
    }
    if (started) {
        const qint64 pid = proc.processId();
        _track(pid);
        // Closes rclone's input, so that it meets an end of file instead of waiting for an answer.
        proc.closeWriteChannel();
        while (proc.state() != QProcess::NotRunning) {
            // Waiting in slices of 250 ms lets a cancel be noticed soon; output that arrives
            // meanwhile reaches the handlers during the wait.
            if (proc.waitForFinished(250) || proc.state() == QProcess::NotRunning)
                break;
            if (cancel_transfer_requested || _stopping) {
                cancelled = true;
                emit progressUpdate(QStringLiteral("Cancelling active transfer..."));
                // Asks first and gives rclone five seconds to end by itself, then kills it.
                proc.terminate();
                if (!proc.waitForFinished(5000)) {
                    proc.kill();
                    proc.waitForFinished(3000);
                }
                break;
            }
        }
        // Tracking ends on both ways out of the loop, cancelled or not.
        _untrack(pid);
    } else if (proc.state() != QProcess::NotRunning) {
        // A start that timed out may leave a process still starting, which has to be ended before
        // `proc` goes out of scope.
        _end_process(&proc, 2000);
    }

    const QByteArray rest_out = started ? proc.readAllStandardOutput() : QByteArray();
    const QByteArray rest_err = started ? proc.readAllStandardError() : QByteArray();
    // From here on only the explicit calls to `feed` add to the record; the bytes read just above
    // are fed once.
    proc.disconnect(this);
    const QString rest_err_text = QString::fromUtf8(rest_err);
    last_transfer_error = started ? rest_err_text.trimmed() : start_error;
    if (!rest_out.isEmpty())
        feed(rest_out);
    if (!rest_err.isEmpty())
        feed(rest_err);

    // The state is tested as well, because a process may still be running after the waits for a
    // kill ran out.
    bool ok = started && proc.state() == QProcess::NotRunning && proc.exitStatus() == QProcess::NormalExit &&
              proc.exitCode() == 0;
    // Asked again, since a cancel or shutdown may have come in after the last look inside the
    // loop.
    cancelled = cancelled || cancel_transfer_requested || _stopping;
    // A process ended by a signal gives no exit code to judge; like a cancel it needs proof of progress.
    const bool crashed = started && proc.exitStatus() == QProcess::CrashExit;
    // The live readers usually took the error output already; its last error line explains the failure.
    QString failure = started ? rest_err_text : start_error;
    if (started && failure.trimmed().isEmpty())
        failure = record.last_error_line;
    // last_transfer_error is what sync_pair reports, so it gets the same fallback as `failure`.
    if (started && last_transfer_error.isEmpty())
        last_transfer_error = record.last_error_line;
    if (cancelled) {
        ok = false;
        failure = QStringLiteral("Cancelled");
    }
    // Comes after the cancel check on purpose: a download with proof of progress may turn the
    // result good again.
    if (!ok && started && crv::rclone::download_counts_as_done(title, record, cancelled || crashed))
        ok = true;
    // Closes the progress display for runs that never printed 100%. The total is sent for both
    // counts, so 8 of 10 ends as 10 of 10.
    if (ok && record.last_progress < 1.0)
        emit transferProgress(title, 1.0, record.files_total, record.files_total, QStringLiteral("Completed"));

    // Clears only its own pointer, which would otherwise dangle once `proc` is destroyed.
    if (active_transfer_process == &proc)
        active_transfer_process = nullptr;
    cancel_transfer_requested = false;
    emit transferFinished(title, ok, ok ? QStringLiteral("Completed") : failure.trimmed());
    return ok;
}

// Waits for the command to end and then sends its output line by line, with no transfer signals. A
// negative timeout selects LONG_COMMAND_MS.
RCloneWrapper::RunOutcome RCloneWrapper::_run_transfer_silent(const QStringList& arguments, int timeout)
{
    const CommandResult r = _run_command(arguments, timeout < 0 ? LONG_COMMAND_MS : timeout);
    RunOutcome o{r.ok(), QString::fromUtf8(r.out), QString::fromUtf8(r.err)};
    static const QRegularExpression split("[\\r\\n]+");
    // The added line break keeps the last line of output and the first one of the errors from
    // running together.
    for (const QString& part : (o.out + '\n' + o.err).split(split)) {
        const QString line = part.trimmed();
        if (!line.isEmpty())
            emit progressUpdate(line);
    }
    // A run that never started, outlived its limit or was stopped says so.
    if (!r.ok() && (!r.started || r.timed_out || r.stopped) && o.err.trimmed().isEmpty())
        o.err = r.error_text();
    return o;
}

// Sends each stream as one trimmed block instead of single lines, and only when `emit_output` asks
// for it.
RCloneWrapper::RunOutcome RCloneWrapper::_run_simple(const QStringList& args, int timeout, bool emit_output)
{
    const CommandResult r = _run_command(args, timeout < 0 ? LONG_COMMAND_MS : timeout);
    RunOutcome o{r.ok(), QString::fromUtf8(r.out), QString::fromUtf8(r.err)};
    if (emit_output && !o.out.isEmpty())
        emit progressUpdate(o.out.trimmed());
    if (emit_output && !o.err.isEmpty())
        emit progressUpdate(o.err.trimmed());
    // rclone's own error text wins; the general one is used only when the error output is blank.
    if (!r.ok() && (!r.started || r.timed_out || r.stopped) && o.err.trimmed().isEmpty())
        o.err = r.error_text();
    return o;
}

// Streams the output to `on_line` on the calling thread and stores none of it in the outcome. With
// `merge_errors` the error rows go to `on_line` too, and `err` stays empty unless the run fails to
// start, is stopped or crashes.
RCloneWrapper::RunOutcome RCloneWrapper::_run_lines(const QStringList& arguments,
                                                    const std::function<void(const QByteArray&)>& on_line,
                                                    bool merge_errors)
{
    // What is kept of the error output when it is read apart: its end says why rclone stopped.
    constexpr qsizetype kErrorTail = 64 * 1024;
    RunOutcome o;
    if (_stopping) {
        o.err = QStringLiteral("rclone could not be started: the application is shutting down");
        return o;
    }
    QProcess proc;
    crv::end_with_parent(proc);
    if (merge_errors)
        proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(rclone_exe_path, arguments);
    if (!proc.waitForStarted(ONE_SHOT_MS)) {
        o.err = QStringLiteral("rclone could not be started: ") + proc.errorString();
        if (proc.state() != QProcess::NotRunning)
            _end_process(&proc, 2000);
        return o;
    }
    const qint64 pid = proc.processId();
    _track(pid);
    proc.closeWriteChannel();
    QByteArray pending, err;
    // Carries an unfinished row over to the next read: "ab\ncd" hands over "ab" and keeps "cd",
    // and a following "e\n" completes "cde".
    auto feed = [&](bool last) {
        pending += proc.readAllStandardOutput();
        if (!merge_errors) {
            err += proc.readAllStandardError();
            // Cut after each read, so the text kept stays bounded however much rclone reports.
            if (err.size() > kErrorTail)
                err = err.right(kErrorTail);
        }
        const qsizetype got = pending.size();
        // Each line is handed over in place; it lives only for the call.
        qsizetype start = 0;
        for (qsizetype nl; (nl = pending.indexOf('\n', start)) >= 0; start = nl + 1)
            on_line(QByteArray::fromRawData(pending.constData() + start, nl - start));
        // Removed in one go after the loop, because the rows handed over point into this buffer.
        pending.remove(0, start);
        // The last row may lack its line break. After a stop or crash it can also be cut short, so
        // a caller has to look at `ok` before relying on the rows.
        if (last && !pending.isEmpty())
            on_line(pending);
        return got;
    };
    // rclone writes each row of a listing on its own. Read in blocks: after a short read,
    // let the pipe fill for a moment instead of waking once a row.
    constexpr qsizetype kBlock = 32 * 1024;
    constexpr unsigned long kGatherUs = 2000;
    bool stopped = false;
    while (proc.state() != QProcess::NotRunning) {
        // Checked before each wait; as a wait lasts at most 200 ms, a silent rclone can still be
        // cancelled.
        if (_run_cancelled()) {
            stopped = true;
            _end_process(&proc, 2000);
            break;
        }
        const bool ready = proc.waitForReadyRead(200);
        const qsizetype got = feed(false);
        // A full block is read on at once; the pause of 2 ms follows only a short read that did
        // bring data.
        if (ready && got < kBlock && proc.state() != QProcess::NotRunning)
            QThread::usleep(kGatherUs);
    }
    _untrack(pid);
    // Picks up what was still in the pipes when the process ended, and must run before `err` is
    // used below.
    feed(true);
    o.ok = !stopped && proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    o.err = QString::fromUtf8(err);
    // The reason for a stop replaces rclone's own error text, since the run was ended from this
    // side.
    if (stopped)
        o.err = _stopping ? QStringLiteral("rclone was stopped: the application is shutting down")
                          : QStringLiteral("Cancelled");
    else if (proc.exitStatus() == QProcess::CrashExit && o.err.trimmed().isEmpty())
        o.err = QStringLiteral("rclone ended unexpectedly");
    return o;
}
