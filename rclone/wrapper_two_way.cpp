// The two-way run of the wrapper: what the run may ask of it, the person's leave
// past the guard against mass deletion, and the run's place among transfers.
#include "rclone/wrapper_two_way.h"

#include "rclone/baseline_places.h"
#include "rclone/rclone_processes.h"
#include "rclone/rclone_text.h"
#include "rclone/remote_trees.h"
#include "rclone/transfer_runner.h"
#include "rclone/two_way_run.h"
#include "rclone/wrapper_config.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QThread>

// Carries out one two-way run from start to end on the calling thread. sync() wraps this object in
// a Port, the only view a TwoWayRun gets of the configuration, the rclone processes, the remote
// trees and the signals, then takes the run through plan, transfer, record and finish. The outcome
// leaves as the finished signal plus either the summary or the runner's last error. Beside it,
// allow_mass_delete() may store a leave from another thread, which a run takes through its Port; a
// lock guards that table.
Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace crv::rclone {

namespace {

QString pair_key(const QString& local_folder, const QString& remote_folder)
{
    // Storing and taking a leave both build their key here, so they must keep using this function
    // to find each other. The newline keeps the halves apart: "/a" with "b/c" and "/a/b" with "c"
    // give different keys.
    return absolute_path(local_folder) + '\n' + strip_slashes(remote_folder.trimmed());
}

// rclone started for the run, collected on its thread.
class StartedForRun final : public StartedTool {
public:
    explicit StartedForRun(std::unique_ptr<RCloneChild> child) : _child(std::move(child)) {}
    ToolRun finish(const std::function<void(const QByteArray&)>& on_line) override
    {
        // Only the success flag and the error text pass on to the run; its interface carries
        // nothing else of the outcome.
        const RunOutcome r = _child->collect(on_line);
        return {r.ok, r.err};
    }

private:
    const std::unique_ptr<RCloneChild> _child;
};

}  // namespace

// The program around the run, as the run sees it.
class WrapperTwoWay::Port final : public TwoWayHost {
public:
    // Holds a plain reference, so it must not outlive the wrapper; sync() keeps it on its stack
    // for one run.
    explicit Port(WrapperTwoWay& w) : _w(w) {}
    QString config_path() const override { return _w._config.config_path(); }
    QString remote_spec(const QString& remote_path) const override { return _w._config.remote_address(remote_path); }
    QString stored_spec(const QString& stored_path) const override
    {
        // With crypt on, `false` picks the plain remote beneath, where the files lie in their
        // encrypted form. With crypt off there is no second place, and the empty text says so.
        return _w._config.use_crypt() ? _w._config.remote_address(stored_path, false) : QString();
    }
    QStringList filter_args() const override { return _w._config.filter_args(); }
    QStringList copy_args() const override { return _w._config.two_way_file_args(); }
    ToolRun run(const QStringList& args, const std::function<void(const QByteArray&)>& on_line,
                bool merge_errors) override
    {
        const RunOutcome r = _w._processes.run_lines(args, on_line, merge_errors);
        return {r.ok, r.err};
    }
    std::unique_ptr<StartedTool> start(const QStringList& args) override
    {
        return std::make_unique<StartedForRun>(_w._processes.start_lines(args));
    }
    std::optional<FileTree> remote_tree(const QString& remote_folder, QStringList* unreadable,
                                        const QStringList& options, QString* failure) override
    {
        return _w._trees.remote_tree(remote_folder, unreadable, true, options, failure);
    }
    std::optional<bool> known_keeps_times(const QString& remote_folder) const override
    {
        // Looked up by the same pair that learnt_keeps_times() stores under, config file and full
        // address. No value means not known yet.
        return _w._features.keeps_times(config_path(), remote_spec(remote_folder));
    }
    void learnt_keeps_times(const QString& remote_folder, bool keeps) override
    {
        _w._features.remember(config_path(), remote_spec(remote_folder), keeps);
    }
    QString stop_reason() const override { return _w._processes.stop_reason(); }
    int take_mass_delete_leave(const QString& local_folder, const QString& remote_folder) override
    {
        return _w._take_leave(local_folder, remote_folder);
    }
    void progress(const QString& title, double fraction, int done, int total, const QString& line) override
    {
        emit _w.progress(title, fraction, done, total, line);
    }
    void log(const QString& line) override { emit _w.line(line); }
    void mass_delete_held(const QString& local_folder, const QString& remote_folder, int count,
                          const QString& side) override
    {
        emit _w.held(local_folder, remote_folder, count, side);
    }

private:
    WrapperTwoWay& _w;
};

WrapperTwoWay::WrapperTwoWay(RCloneProcesses& processes, const WrapperConfig& config, RemoteTrees& trees,
                             TransferRunner& runner, QObject* parent)
    : QObject(parent)
    , _processes(processes)
    , _config(config)
    , _trees(trees)
    , _runner(runner)
    , _features(processes.exe_path())
{}

QString WrapperTwoWay::state_path(const QString& local_folder, const QString& remote_folder) const
{
    // The address includes the remote's name, so the same folders reached through the crypt remote
    // and through the plain one are told apart.
    return two_way_state_path(local_folder, _config.remote_address(remote_folder));
}

int WrapperTwoWay::_take_leave(const QString& local_folder, const QString& remote_folder)
{
    QMutexLocker l(&_leave_lock);
    // take() also removes the entry, which makes a leave good for one run. A pair without one
    // gives 0, the default of int.
    return _leave.take(pair_key(local_folder, remote_folder));
}

void WrapperTwoWay::allow_mass_delete(const QString& local_folder, const QString& remote_folder, int count)
{
    QMutexLocker l(&_leave_lock);
    // A second leave for the same pair replaces the first and does not add to it: 40 and then 55
    // leaves 55.
    _leave.insert(pair_key(local_folder, remote_folder), count);
}

bool WrapperTwoWay::sync(const QString& local_folder, const QString& remote_folder)
{
    // The last part of the path names the run: "/home/me/Docs" gives "Two-way Docs".
    const QString title = "Two-way " + local_folder.section('/', -1);
    emit started(title);
    // Emptied at the start, so a failed run cannot show the summary of an earlier good one.
    _summary.clear();

    // The run's rclone commands end early on a cancel; the request is taken when the run ends.
    struct CancelScope {
        // The destructor does the clean-up, so every way out of sync() releases the thread and
        // drops the cancel request. Otherwise a cancel meant for this run would still be set for
        // the next.
        RCloneProcesses& p;
        explicit CancelScope(RCloneProcesses& processes) : p(processes)
        {
            p.set_cancellable_thread(QThread::currentThreadId());
        }
        ~CancelScope()
        {
            p.set_cancellable_thread(nullptr);
            p.cancel_flag() = false;
        }
    } scope(_processes);

    TwoWayResult result;
    try {
        // Declared before the run that uses it, and so destroyed after it.
        Port port(*this);
        TwoWayRun run(port, local_folder, remote_folder, state_path(local_folder, remote_folder), title);
        // A throw in one step skips the later ones, so a broken transfer is never recorded by
        // record(). The run is told of the failure and still reaches finish(), which builds the
        // result.
        try {
            run.plan();
            run.transfer();
            run.record();
        } catch (const std::exception& e) {
            run.fail(QString::fromStdString(e.what()));
        }
        result = run.finish();
    } catch (const std::exception& e) {
        // Catches what the inner block cannot: a throw while the run is being built, in fail() or
        // in finish().
        result = {false, QString::fromStdString(e.what()), {}, {}};
    }
    // Sent before the summary and the last error are set, so a directly connected slot must rely
    // on the signal's own message.
    emit finished(title, result.ok, result.message);
    if (result.ok)
        _summary = result.summary;
    else {
        _runner.set_last_error(result.message);
        qCWarning(lcRclone).noquote() << title + " failed: " + result.message;
    }
    return result.ok;
}

}  // namespace crv::rclone
