#pragma once
// Starts rclone and reads what it says, within bounds: a time limit on one-shot
// commands, a cap on what they may print, and every child known by its pid so
// that shutdown can end them all. It also holds what stops a run: the cancel
// flag the GUI thread sets, a sign-out, and the application's end.
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QProcess;

namespace crv::rclone {

// Result of one blocking rclone command.
struct CommandResult {
    bool started = false;
    bool finished = false;
    bool timed_out = false;
    bool stopped = false;
    bool crashed = false;
    bool too_large = false;  // an output passed MAX_OUTPUT_BYTES; rclone was stopped
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
    QString start_error;
};

// Started, ran to its end within its bounds, and exited with 0.
inline bool succeeded(const CommandResult& r)
{
    return r.started && r.finished && !r.timed_out && !r.stopped && !r.crashed && !r.too_large && r.exit_code == 0;
}
// Trimmed standard error, or a reason of our own when rclone never answered.
QString error_text(const CommandResult& r);

// Outcome of a plain run: exit code 0, then the decoded outputs.
struct RunOutcome {
    bool ok = false;
    QString out;
    QString err;
};

class RCloneProcesses;

// An rclone command started to run beside others, its output left in the pipe until it
// is collected on the thread that started it. Dropped while rclone still runs, it ends rclone.
class RCloneChild {
public:
    ~RCloneChild();
    RCloneChild(const RCloneChild&) = delete;
    RCloneChild& operator=(const RCloneChild&) = delete;
    // As `RCloneProcesses::run_lines`, from the start: waits for rclone's end, or until
    // a cancel or shutdown ends it. Once.
    RunOutcome collect(const std::function<void(const QByteArray&)>& on_line);

private:
    friend class RCloneProcesses;
    RCloneChild(RCloneProcesses& owner, const QStringList& arguments, bool merge_errors);

    RCloneProcesses& _owner;
    const std::unique_ptr<QProcess> _proc;
    const bool _merge_errors;
    qint64 _pid = 0;  // while tracked
    QString _start_error;
};

class RCloneProcesses : public QObject {
    Q_OBJECT
public:
    static constexpr int ONE_SHOT_MS = 30000;
    // Most a one-shot command may print on either output; past it the command
    // is stopped, so a runaway listing cannot fill the memory.
    static constexpr qsizetype MAX_OUTPUT_BYTES = 16 * 1024 * 1024;
    // Commands that may run long (pastes, previews) still get an upper bound.
    static constexpr int LONG_COMMAND_MS = 24 * 3600 * 1000;

    RCloneProcesses(const QString& exe_path, QObject* parent);

    const QString& exe_path() const { return _exe_path; }
    // Limit of the one-shot commands; tests shorten it.
    int one_shot_ms() const { return _one_shot_ms; }
    void set_one_shot_ms(int ms) { _one_shot_ms = ms; }

    // Runs one rclone command and waits, ending it TERM then KILL after `timeout_ms`.
    CommandResult run(const QStringList& args, int timeout_ms, const QByteArray& stdin_data = {});
    // Runs to the end, then sends every output line as `line`.
    RunOutcome run_silent(const QStringList& arguments, int timeout = -1);
    // Runs to the end; with `emit_output` sends each whole output as one `line`.
    RunOutcome run_simple(const QStringList& args, int timeout = -1, bool emit_output = true);
    // Runs to the end with no time limit (a cancel or shutdown stops it), handing
    // each line of the standard output, without its end, to `on_line` as it arrives:
    // no bound on the output, which is never held whole. With `merge_errors` the
    // error output is read with it; else `err` holds its end.
    RunOutcome run_lines(const QStringList& arguments, const std::function<void(const QByteArray&)>& on_line,
                         bool merge_errors = false);
    // Starts rclone and returns at once, for `RCloneChild::collect` on this thread later.
    std::unique_ptr<RCloneChild> start_lines(const QStringList& arguments, bool merge_errors = false);

    // Children started elsewhere (the transfer runner, the mount) are known here too.
    void track(qint64 pid);
    void untrack(qint64 pid);
    static void end_process(QProcess* proc, int grace_ms);
    // Thread-safe: ends every rclone child (TERM, then KILL after `grace_ms`) and
    // makes running waits return. For shutdown, before the thread is stopped.
    void terminate_children(int grace_ms = 2000);
    bool stopping() const { return _stopping; }

    // Set directly from the GUI thread: a queued cancel would run too late.
    std::atomic<bool>& cancel_flag() { return _cancel; }
    // Thread-safe, for switching the running job off, Cancel All and sign-out: a
    // two-way run stops at its next safe point, writes no baseline and reports
    // "Cancelled". With `account_closed` (sign-out) two-way runs are refused until
    // `account_opened`.
    void cancel_runs(bool account_closed = false);
    // Thread-safe, at sign-in: two-way runs are allowed again.
    void account_opened() { _account_closed = false; }
    // Whether two-way runs are refused since a sign-out.
    bool account_closed() const { return _account_closed; }
    // While a two-way run goes on, on its thread, its commands end early on a cancel.
    void set_cancellable_thread(Qt::HANDLE thread) { _cancellable_thread = thread; }
    // Why a run must stop now, or empty text.
    QString stop_reason() const;

signals:
    void line(const QString& text);

private:
    friend class RCloneChild;
    bool _run_cancelled() const;

    const QString _exe_path;
    int _one_shot_ms = ONE_SHOT_MS;
    std::atomic<bool> _cancel{false};
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _account_closed{false};
    std::atomic<Qt::HANDLE> _cancellable_thread{nullptr};
    mutable QMutex _pids_lock;
    QSet<qint64> _pids;
};

}  // namespace crv::rclone
