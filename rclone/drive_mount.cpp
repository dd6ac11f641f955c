// The drive: rclone's mount of the account, its start, its end and its folder.
#include "rclone/drive_mount.h"

#include "base/child_process.h"
#include "base/platform.h"
#include "rclone/rclone_processes.h"
#include "rclone/rclone_text.h"
#include "rclone/wrapper_config.h"
#include "rclone/wrapper_parts.h"

#include <QDir>
#include <QThread>

#include <filesystem>

namespace crv::rclone {

using namespace parts;

DriveMount::DriveMount(RCloneProcesses& processes, const WrapperConfig& config, QObject* parent)
    : QObject(parent)
    , _processes(processes)
    , _config(config)
{}

// It works from `_process` alone, so a process already dropped or finished leaves nothing to end
// here.
void DriveMount::end_at_exit()
{
    QProcess* p = _process.data();
    if (!p)
        return;
    // Cutting the connections first keeps `_handle_finished` from running during the shutdown, so
    // no `stopped` signal goes out for this end.
    p->disconnect(this);
    if (p->state() == QProcess::NotRunning)
        return;
    RCloneProcesses::end_process(p, MOUNT_STOP_MS);
    // The mount table is asked after the process has ended, as an rclone that stopped by itself
    // has already removed its mount.
    if (_mount_point && is_mounted_on(absolute_folder(*_mount_point)))
        crv::platform::unmount(absolute_folder(*_mount_point), 10000);
}

// The options are read from the config on each call, so a changed setting takes effect with the
// next mount and not with the running one. The remote name gets a colon to name its root: a remote
// called "drive" becomes "drive:".
QStringList DriveMount::mount_args(const QString& mount_point) const
{
    const MountOptions& o = _config.mount_options();
    QStringList a{"--config",
                  _config.config_path(),
                  "mount",
                  _config.remote_name() + ':',
                  mount_point,
                  "--vfs-cache-mode",
                  "full",
                  "--vfs-write-back",
                  o.writeBack,
                  "--vfs-cache-max-age",
                  o.cacheMaxAge,
                  "--dir-cache-time",
                  o.dirCacheTime,
                  "--poll-interval",
                  o.pollInterval,
                  "--vfs-cache-poll-interval",
                  "1m",
                  "--vfs-cache-max-size",
                  o.cacheSize,
                  "--disable-http2",
                  "--multi-thread-streams",
                  "8",
                  "--multi-thread-cutoff",
                  "64M",
                  "--transfers",
                  "1",
                  "--volname",
                  "CorvaneSync"};
    if (o.compatibilityMode)
        a << "--allow-non-empty";
    if (_read_only)
        a << "--read-only";
    return a;
}

// ---- mount ----

void DriveMount::_prepare_mount_point(const QString& mount_point)
{
    const QString folder = absolute_folder(mount_point);
    // A stale FUSE mount fails every stat, so it is cleared before the folder is touched.
    if (is_mounted_on(folder)) {
        emit line("Clearing existing mount at " + mount_point);
        // A reported success is not enough: the folder must also be gone from the mounts before it
        // is touched.
        if (!crv::platform::unmount(folder, 10000) || is_mounted_on(folder))
            throw failure("Could not unmount existing mount at " + mount_point);
    }
    // `mkpath` also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        throw failure("Could not create the mount folder " + mount_point);
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(folder.toStdString()), ec);
    // The error is checked before the iterator, because a folder that can't be read also yields
    // the end iterator and would pass for an empty one.
    if (ec)
        throw failure("Mount folder is not ready: " + mount_point + " (" + QString::fromStdString(ec.message()) + ")");
    // An empty folder gives the end iterator at once, since "." and ".." are skipped. A single
    // hidden file is enough to refuse, even in compatibility mode.
    if (it != std::filesystem::directory_iterator())
        throw failure("Mount folder must be empty: " + mount_point);
}

// Takes whatever the channel holds at that moment, so one `line` signal can carry several lines of
// output. Output of blanks alone is dropped.
void DriveMount::_consume_output(QProcess* proc, QProcess::ProcessChannel channel)
{
    const QByteArray bytes =
        channel == QProcess::StandardError ? proc->readAllStandardError() : proc->readAllStandardOutput();
    const QString text = decode(bytes).trimmed();
    if (!text.isEmpty())
        emit line(text);
}

void DriveMount::mount(const QString& mount_point)
{
    if (!_config.has_account()) {
        emit started(false, "Username or config path not set. Create config first.");
        return;
    }
    // A process that is still starting counts as well. A second request succeeds but changes
    // nothing: with a mount at /a, a request for /b is answered with /a.
    if (_process && _process->state() != QProcess::NotRunning) {
        const QString where = _mount_point && !_mount_point->isEmpty() ? *_mount_point : mount_point;
        emit started(true, "Mount already running at " + where);
        return;
    }
    _mount_point = mount_point;
    QProcess* proc = nullptr;
    try {
        _prepare_mount_point(mount_point);
        proc = new QProcess(this);
        crv::end_with_parent(*proc);
        // Set before `_start`, because the finish handler connected there ignores a process that
        // is not the current one.
        _process = proc;
        if (!_start(proc, mount_point)) {
            _drop(proc);
            emit started(false, "Failed to start mount");
            return;
        }
        // A person who drags files in must learn why the drive refuses them.
        emit started(true, _read_only ? QStringLiteral("Mount started at %1. It is read-only: with a Vault in the "
                                                       "account, new files go up through the app, which encrypts them.")
                                            .arg(mount_point)
                                      : "Mount started at " + mount_point);
    } catch (const std::exception& e) {
        // Still null when the folder preparation threw, as no process exists by then.
        if (proc)
            _drop(proc);
        _process = nullptr;
        emit started(false, "Error starting mount: " + QString::fromStdString(e.what()));
    }
}

// Connects the signals before the launch so that early output and an early end are not missed.
// True means that the process was launched; a later exit is reported through `stopped`.
bool DriveMount::_start(QProcess* proc, const QString& mount_point)
{
    emit starting();
    connect(proc, &QProcess::readyReadStandardOutput, this,
            [this, proc] { _consume_output(proc, QProcess::StandardOutput); });
    connect(proc, &QProcess::readyReadStandardError, this,
            [this, proc] { _consume_output(proc, QProcess::StandardError); });
    const QStringList args = mount_args(absolute_folder(mount_point));
    emit line("Starting mount to " + mount_point);
    // The quoting serves the logged command only. The process gets the plain list, which passes
    // through no shell.
    QStringList quoted;
    for (const QString& a : args)
        quoted << shell_quote(a);
    emit line("Mount command: " + _processes.exe_path() + ' ' + quoted.join(' '));
    connect(proc, &QProcess::finished, this, [this, proc](int code, QProcess::ExitStatus status) {
        if (_process != proc) {
            proc->deleteLater();
            return;
        }
        _handle_finished(code, status);
    });
    proc->start(_processes.exe_path(), args);
    if (proc->state() != QProcess::Running && !proc->waitForStarted(MOUNT_START_MS)) {
        // Whatever rclone wrote before the failure is passed on here, since `_drop` cuts the
        // connections next.
        _consume_output(proc, QProcess::StandardError);
        _consume_output(proc, QProcess::StandardOutput);
        return false;
    }
    proc->closeWriteChannel();
    // `processId()` returns 0 once the process has ended, so the number is kept for `untrack` in
    // `_handle_finished`.
    proc->setProperty("pid", proc->processId());
    _processes.track(proc->processId());
    return true;
}

// A mount process that will not serve: its answers are cut off and it is ended.
void DriveMount::_drop(QProcess* proc)
{
    // Without this, ending the process would run `_handle_finished` and send `stopped` for a mount
    // already reported as failed.
    proc->disconnect(this);
    if (proc->state() != QProcess::NotRunning)
        RCloneProcesses::end_process(proc, 2000);
    if (_process == proc)
        _process = nullptr;
    proc->deleteLater();
}

void DriveMount::_handle_finished(int exit_code, QProcess::ExitStatus status)
{
    QProcess* proc = _process.data();
    if (proc) {
        proc->readAllStandardError();
        proc->readAllStandardOutput();
        _processes.untrack(proc->property("pid").toLongLong());
    }
    // The flag is copied and cleared so that it can't colour the end of the next mount. `_process`
    // is cleared before the signal too, so receivers see `is_mounted()` as false.
    const bool requested = _unmount_requested;
    _unmount_requested = false;
    _process = nullptr;
    if (proc)
        proc->deleteLater();
    // At shutdown the end is ours, and the saved mount state must stay as it is.
    if (_processes.stopping())
        return;
    // After a requested unmount any exit counts as success, even a kill. Unasked, exit code 1 or a
    // crash gives `stopped(false)`.
    if ((exit_code == 0 && status == QProcess::NormalExit) || requested)
        emit stopped(true, "Mount stopped successfully");
    else
        emit stopped(false, "Mount stopped unexpectedly");
}

void DriveMount::unmount()
{
    // A guarded pointer, because `finished` is handled inside the wait below and schedules the
    // object for deletion.
    QPointer<QProcess> proc = _process;
    if (!proc || proc->state() != QProcess::Running) {
        emit stopped(false, "No active mount to stop");
        _mount_point.reset();
        return;
    }
    try {
        // Set before the signal to end, as `_handle_finished` reads it while `waitForFinished`
        // runs. That handler, not this method, reports the successful stop.
        _unmount_requested = true;
        proc->terminate();
        if (proc && !proc->waitForFinished(MOUNT_STOP_MS) && proc) {
            proc->kill();
            proc->waitForFinished(2000);
            // A killed rclone leaves its FUSE mount behind.
            if (_mount_point) {
                const QString folder = absolute_folder(*_mount_point);
                if (is_mounted_on(folder))
                    crv::platform::unmount(folder, 10000);
            }
        }
    } catch (const std::exception& e) {
        _unmount_requested = false;
        emit stopped(false, "Error stopping mount: " + QString::fromStdString(e.what()));
    }
    _mount_point.reset();
}

bool DriveMount::is_mounted() const
{
    // A process still starting does not count here, though `mount()` already refuses a second one.
    return _process && _process->state() == QProcess::Running;
}

void DriveMount::open_folder()
{
    // Without a mount folder no `folderOpened` signal is sent at all.
    if (!_mount_point)
        return;
    const QString folder = *_mount_point;
    // Blocks the calling thread for two seconds.
    QThread::sleep(2);
    if (!crv::platform::open(folder)) {
        emit folderOpened(false, "Error opening folder: Failed to open folder: " + folder);
        return;
    }
    emit folderOpened(true, "Opened folder: " + folder);
}

}  // namespace crv::rclone
