// The two-way run of the wrapper: what the run may ask of it, the person's leave
// past the guard against mass deletion, and the run's place among transfers.
#include "rclone/rclone_wrapper.h"
#include "rclone/rclone_text.h"
#include "rclone/two_way_run.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QThread>

Q_DECLARE_LOGGING_CATEGORY(lcRclone)

namespace {

constexpr const char* kShuttingDown = "Two-way sync stopped: the application is shutting down";
constexpr const char* kCancelled = "Cancelled";

}  // namespace

// The wrapper as the two-way run sees it.
class RCloneWrapper::TwoWayPort final : public crv::rclone::TwoWayHost {
public:
    explicit TwoWayPort(RCloneWrapper& w) : _w(w) {}
    QString config_path() const override { return _w.config_path(); }
    QString remote_spec(const QString& remote_path) const override { return _w.remote_address(remote_path); }
    QStringList filter_args() const override { return _w._filter_args(); }
    QStringList copy_args() const override { return _w._two_way_file_args(); }
    crv::rclone::ToolRun run(const QStringList& args, const std::function<void(const QByteArray&)>& on_line,
                             bool merge_errors) override
    {
        const RunOutcome r = _w._run_lines(args, on_line, merge_errors);
        return {r.ok, r.err};
    }
    std::optional<crv::rclone::FileTree> remote_tree(const QString& remote_folder, QStringList* unreadable,
                                                     const QStringList& options, QString* failure) override
    {
        return _w._remote_tree(remote_folder, unreadable, true, options, failure);
    }
    QString stop_reason() const override
    {
        if (_w._stopping)
            return QString::fromLatin1(kShuttingDown);
        if (_w.cancel_transfer_requested || _w._account_closed)
            return QString::fromLatin1(kCancelled);
        return {};
    }
    bool take_mass_delete_leave(const QString& local_folder, const QString& remote_folder) override
    {
        QMutexLocker l(&_w._mass_delete_lock);
        return _w._mass_delete_allowed.remove(RCloneWrapper::_pair_key(local_folder, remote_folder));
    }
    void progress(const QString& title, double fraction, int done, int total, const QString& line) override
    {
        emit _w.transferProgress(title, fraction, done, total, line);
    }
    void log(const QString& line) override { emit _w.progressUpdate(line); }
    void mass_delete_held(const QString& local_folder, const QString& remote_folder, int count,
                          const QString& side) override
    {
        emit _w.mass_delete_held(local_folder, remote_folder, count, side);
    }

private:
    RCloneWrapper& _w;
};

QString RCloneWrapper::_pair_key(const QString& local_folder, const QString& remote_folder)
{
    return crv::rclone::absolute_path(local_folder) + '\n' + crv::rclone::strip_slashes(remote_folder.trimmed());
}

void RCloneWrapper::allow_mass_delete(const QString& local_folder, const QString& remote_folder)
{
    QMutexLocker l(&_mass_delete_lock);
    _mass_delete_allowed.insert(_pair_key(local_folder, remote_folder));
}

bool RCloneWrapper::two_way_sync(const QString& local_folder, const QString& remote_folder)
{
    const QString title = "Two-way " + local_folder.section('/', -1);
    emit transferStarted(title);
    _last_run_summary.clear();

    // The run's rclone commands end early on a cancel; the request is taken when the run ends.
    struct CancelScope {
        RCloneWrapper& w;
        explicit CancelScope(RCloneWrapper& wrapper) : w(wrapper)
        {
            w._cancellable_thread = QThread::currentThreadId();
        }
        ~CancelScope()
        {
            w._cancellable_thread = nullptr;
            w.cancel_transfer_requested = false;
        }
    } scope(*this);

    crv::rclone::TwoWayResult result;
    try {
        TwoWayPort port(*this);
        crv::rclone::TwoWayRun run(port, local_folder, remote_folder, two_way_state_path(local_folder, remote_folder),
                                   title);
        try {
            run.plan();
            run.transfer();
            run.record();
        } catch (const std::exception& e) {
            run.fail(QString::fromStdString(e.what()));
        }
        result = run.finish();
    } catch (const std::exception& e) {
        result = {false, QString::fromStdString(e.what()), {}, {}};
    }
    emit transferFinished(title, result.ok, result.message);
    if (result.ok)
        _last_run_summary = result.summary;
    else {
        last_transfer_error = result.message;
        qCWarning(lcRclone).noquote() << title + " failed: " + result.message;
    }
    return result.ok;
}
