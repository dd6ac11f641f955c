#include "rclone/rclone_processes.h"

#include "base/child_process.h"
#include "base/private_folders.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <sys/types.h>

namespace crv::rclone {

namespace {

constexpr const char* kShuttingDown = "Two-way sync stopped: the application is shutting down";
constexpr const char* kCancelled = "Cancelled";
// Linux lets anyone have a pipe of 1 MiB (fs.pipe-max-size); a refusal leaves the 64 KiB one.
constexpr int kPipeBytes = 1024 * 1024;

// What rclone printed, read as it comes so that neither output grows past the bound unseen.
void drain_into(QProcess& proc, CommandResult& r)
{
    if (r.too_large)
        return;
    r.out += proc.readAllStandardOutput();
    r.err += proc.readAllStandardError();
    r.too_large = r.out.size() > RCloneProcesses::MAX_OUTPUT_BYTES || r.err.size() > RCloneProcesses::MAX_OUTPUT_BYTES;
}

// A run that never started, outlived its limit or was stopped says so.
RunOutcome outcome_of(const CommandResult& r)
{
    RunOutcome o{succeeded(r), QString::fromUtf8(r.out), QString::fromUtf8(r.err)};
    if (!succeeded(r) && (!r.started || r.timed_out || r.stopped) && o.err.trimmed().isEmpty())
        o.err = error_text(r);
    return o;
}

}  // namespace

QString error_text(const CommandResult& r)
{
    if (!r.started)
        return QStringLiteral("rclone could not be started: ") + r.start_error;
    const QString e = QString::fromUtf8(r.err).trimmed();
    if (r.timed_out)
        return e.isEmpty() ? QStringLiteral("rclone did not finish in time and was stopped") : e;
    if (r.stopped)
        return QStringLiteral("rclone was stopped");
    if (r.too_large)
        return "rclone's output is larger than " + QString::number(RCloneProcesses::MAX_OUTPUT_BYTES / (1024 * 1024)) +
               " MiB; rclone was stopped";
    return e;
}

RCloneProcesses::RCloneProcesses(const QString& exe_path, QObject* parent) : QObject(parent), _exe_path(exe_path) {}

void RCloneProcesses::cancel_runs(bool account_closed)
{
    if (account_closed)
        _account_closed = true;
    _cancel = true;
}

bool RCloneProcesses::_run_cancelled() const
{
    return _stopping || (_cancellable_thread == QThread::currentThreadId() && (_cancel || _account_closed));
}

QString RCloneProcesses::stop_reason() const
{
    if (_stopping)
        return QString::fromLatin1(kShuttingDown);
    if (_cancel || _account_closed)
        return QString::fromLatin1(kCancelled);
    return {};
}

void RCloneProcesses::track(qint64 pid)
{
    QMutexLocker l(&_pids_lock);
    _pids.insert(pid);
}

void RCloneProcesses::untrack(qint64 pid)
{
    QMutexLocker l(&_pids_lock);
    _pids.remove(pid);
}

void RCloneProcesses::end_process(QProcess* proc, int grace_ms)
{
    proc->terminate();
    if (!proc->waitForFinished(grace_ms)) {
        proc->kill();
        proc->waitForFinished(2000);
    }
}

CommandResult RCloneProcesses::run(const QStringList& args, int timeout_ms, const QByteArray& stdin_data)
{
    CommandResult r;
    if (_stopping) {
        r.start_error = QStringLiteral("the application is shutting down");
        return r;
    }
    QProcess proc(this);
    crv::end_with_parent(proc);
    proc.start(_exe_path, args);
    if (!proc.waitForStarted(ONE_SHOT_MS)) {
        r.start_error = proc.errorString();
        if (proc.state() != QProcess::NotRunning)
            end_process(&proc, 2000);
        return r;
    }
    r.started = true;
    const qint64 pid = proc.processId();
    track(pid);
    if (!stdin_data.isEmpty())
        proc.write(stdin_data);
    proc.closeWriteChannel();

    QElapsedTimer clock;
    clock.start();
    while (proc.state() != QProcess::NotRunning) {
        if (_run_cancelled()) {
            r.stopped = true;
            break;
        }
        const qint64 left = timeout_ms < 0 ? 200 : timeout_ms - clock.elapsed();
        if (left <= 0) {
            r.timed_out = true;
            break;
        }
        const int wait = static_cast<int>(std::min<qint64>(left, 200));
        // A closed standard output answers at once; the wait then falls to the end of the process.
        if (!proc.waitForReadyRead(wait) && proc.state() != QProcess::NotRunning)
            proc.waitForFinished(std::min(wait, 20));
        drain_into(proc, r);
        if (r.too_large)
            break;
    }
    if (r.timed_out || r.stopped || r.too_large)
        end_process(&proc, 2000);
    untrack(pid);
    drain_into(proc, r);
    if (r.too_large) {
        r.out.clear();
        r.err.clear();
    }
    r.finished = !r.timed_out && !r.stopped && !r.too_large;
    r.crashed = proc.exitStatus() == QProcess::CrashExit;
    r.exit_code = proc.exitCode();
    return r;
}

void RCloneProcesses::terminate_children(int grace_ms)
{
    _stopping = true;
    QList<qint64> pids;
    {
        QMutexLocker l(&_pids_lock);
        pids = _pids.values();
    }
    for (qint64 pid : pids)
        if (crv::process_alive(pid))
            ::kill(static_cast<pid_t>(pid), SIGTERM);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < grace_ms) {
        bool any = false;
        for (qint64 pid : pids)
            any = any || crv::process_alive(pid);
        if (!any)
            return;
        QThread::msleep(20);
    }
    for (qint64 pid : pids)
        if (crv::process_alive(pid))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
}

RunOutcome RCloneProcesses::run_silent(const QStringList& arguments, int timeout)
{
    const CommandResult r = run(arguments, timeout < 0 ? LONG_COMMAND_MS : timeout);
    const RunOutcome o = outcome_of(r);
    static const QRegularExpression split("[\\r\\n]+");
    for (const QString& part : (QString::fromUtf8(r.out) + '\n' + QString::fromUtf8(r.err)).split(split)) {
        const QString text = part.trimmed();
        if (!text.isEmpty())
            emit line(text);
    }
    return o;
}

RunOutcome RCloneProcesses::run_simple(const QStringList& args, int timeout, bool emit_output)
{
    const CommandResult r = run(args, timeout < 0 ? LONG_COMMAND_MS : timeout);
    const QString out = QString::fromUtf8(r.out), err = QString::fromUtf8(r.err);
    if (emit_output && !out.isEmpty())
        emit line(out.trimmed());
    if (emit_output && !err.isEmpty())
        emit line(err.trimmed());
    return outcome_of(r);
}

RunOutcome RCloneProcesses::run_lines(const QStringList& arguments,
                                      const std::function<void(const QByteArray&)>& on_line, bool merge_errors)
{
    return start_lines(arguments, merge_errors)->collect(on_line);
}

std::unique_ptr<RCloneChild> RCloneProcesses::start_lines(const QStringList& arguments, bool merge_errors)
{
    return std::unique_ptr<RCloneChild>(new RCloneChild(*this, arguments, merge_errors));
}

RCloneChild::RCloneChild(RCloneProcesses& owner, const QStringList& arguments, bool merge_errors)
    : _owner(owner)
    , _proc(std::make_unique<QProcess>())
    , _merge_errors(merge_errors)
{
    if (_owner.stopping()) {
        _start_error = QStringLiteral("the application is shutting down");
        return;
    }
    QProcess& proc = *_proc;
    crv::end_with_parent(proc);
    if (merge_errors)
        proc.setProcessChannelMode(QProcess::MergedChannels);
    // A roomy pipe: while this thread waits for rows to gather, rclone is never held up
    // by a full pipe, however late a busy machine wakes the thread. The child still ends
    // with this program.
    proc.setChildProcessModifier([ends_with_parent = proc.childProcessModifier()] {
        ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeBytes);
        if (ends_with_parent)
            ends_with_parent();
    });
    proc.start(_owner.exe_path(), arguments);
    if (!proc.waitForStarted(RCloneProcesses::ONE_SHOT_MS)) {
        _start_error = proc.errorString();
        if (proc.state() != QProcess::NotRunning)
            RCloneProcesses::end_process(&proc, 2000);
        return;
    }
    _pid = proc.processId();
    _owner.track(_pid);
    proc.closeWriteChannel();
}

RCloneChild::~RCloneChild()
{
    // Collected on every path of its run: a run that stops or throws first leaves no rclone behind.
    if (_proc->state() != QProcess::NotRunning)
        RCloneProcesses::end_process(_proc.get(), 2000);
    if (_pid != 0)
        _owner.untrack(_pid);
}

RunOutcome RCloneChild::collect(const std::function<void(const QByteArray&)>& on_line)
{
    // What is kept of the error output when it is read apart: its end says why rclone stopped.
    constexpr qsizetype kErrorTail = 64 * 1024;
    RunOutcome o;
    if (!_start_error.isEmpty()) {
        o.err = QStringLiteral("rclone could not be started: ") + _start_error;
        return o;
    }
    QProcess& proc = *_proc;
    QByteArray pending, err;
    auto feed = [&](bool last) {
        pending += proc.readAllStandardOutput();
        if (!_merge_errors) {
            err += proc.readAllStandardError();
            if (err.size() > kErrorTail)
                err = err.right(kErrorTail);
        }
        const qsizetype got = pending.size();
        // Each line is handed over in place; it lives only for the call.
        qsizetype start = 0;
        for (qsizetype nl; (nl = pending.indexOf('\n', start)) >= 0; start = nl + 1)
            on_line(QByteArray::fromRawData(pending.constData() + start, nl - start));
        pending.remove(0, start);
        if (last && !pending.isEmpty())
            on_line(pending);
        return got;
    };
    // rclone writes each row of a listing on its own. Read in blocks: after a short read, let
    // the pipe fill for a while instead of waking once a row, the longer the slower rclone
    // writes, so that a read takes some kTarget bytes (a hashed listing of 100k files: some
    // 900 wakes, not 3700). The wait grows by steps, so that a short answer is not held up,
    // and stays short of what fills a pipe of 64 KiB, the size left where a larger one is refused.
    constexpr qsizetype kBlock = 64 * 1024, kTarget = 32 * 1024;
    constexpr unsigned long kLeastGatherUs = 2000, kMostGatherUs = 20000;
    unsigned long gather = kLeastGatherUs;
    bool stopped = false;
    while (proc.state() != QProcess::NotRunning) {
        if (_owner._run_cancelled()) {
            stopped = true;
            RCloneProcesses::end_process(&proc, 2000);
            break;
        }
        const bool ready = proc.waitForReadyRead(200);
        const qsizetype got = feed(false);
        if (ready && got < kBlock && proc.state() != QProcess::NotRunning) {
            const unsigned long wanted = got > 0 ? gather * static_cast<unsigned long>(kTarget / got) : kMostGatherUs;
            gather = std::clamp(std::min(wanted, 2 * gather), kLeastGatherUs, kMostGatherUs);
            QThread::usleep(gather);
        }
    }
    _owner.untrack(_pid);
    _pid = 0;
    feed(true);
    o.ok = !stopped && proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    o.err = QString::fromUtf8(err);
    if (stopped)
        o.err = _owner.stopping() ? QStringLiteral("rclone was stopped: the application is shutting down")
                                  : QStringLiteral("Cancelled");
    else if (proc.exitStatus() == QProcess::CrashExit && o.err.trimmed().isEmpty())
        o.err = QStringLiteral("rclone ended unexpectedly");
    return o;
}

}  // namespace crv::rclone
