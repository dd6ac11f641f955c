// The drive: rclone's mount of the account, its start, its end and its folder.
#include "rclone/rclone_wrapper.h"

#include "base/child_process.h"
#include "base/platform.h"
#include "rclone/wrapper_parts.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <filesystem>

// Runs one rclone mount as a child process and turns its life into signals. mount() clears and
// checks the folder, builds the arguments, starts the process and answers with mountStarted. From
// then on the process's own signals drive the code: output becomes progressUpdate, and its end
// reaches _handle_mount_finished, which answers with mountStopped. unmount() only asks the process
// to end and leaves the good answer to that handler. The methods share mount_process,
// current_mount_point and the _unmount_requested flag, which tells a wanted end from a crash.
Q_DECLARE_LOGGING_CATEGORY(lcRclone)

using namespace crv::rclone::parts;

QStringList RCloneWrapper::_mount_args(const QString& mount_point) const
{
    // Each entry becomes one argument of the process with no shell between, so option values need
    // no quoting. The remote name with a bare colon means the root of that remote. Full cache mode
    // keeps written files on disk first and uploads them once the write-back delay has passed, one
    // at a time because of "--transfers 1".
    const MountOptions& o = mount_options;
    QStringList a{"--config",
                  config_path(),
                  "mount",
                  _remote_name() + ':',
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
    if (mount_read_only)
        a << "--read-only";
    return a;
}

// ---- mount ----

void RCloneWrapper::_prepare_mount_point(const QString& mount_point)
{
    const QString folder = absolute_folder(mount_point);
    // A stale FUSE mount fails every stat, so it is cleared before the folder is touched.
    if (is_mounted_on(folder)) {
        emit progressUpdate("Clearing existing mount at " + mount_point);
        // Both checks are needed: the unmount has to report success and the folder has to be gone
        // from the mount list, or the start is given up here.
        if (!crv::platform::unmount(folder, 10000) || is_mounted_on(folder))
            throw failure("Could not unmount existing mount at " + mount_point);
    }
    if (!QDir().mkpath(folder))
        throw failure("Could not create the mount folder " + mount_point);
    std::error_code ec;
    // The error_code overload reports an unreadable folder without throwing, so the message can
    // name the folder. An iterator equal to the end one means no entries; a single hidden file is
    // enough to refuse.
    std::filesystem::directory_iterator it(std::filesystem::path(folder.toStdString()), ec);
    if (ec)
        throw failure("Mount folder is not ready: " + mount_point + " (" + QString::fromStdString(ec.message()) + ")");
    if (it != std::filesystem::directory_iterator())
        throw failure("Mount folder must be empty: " + mount_point);
}

void RCloneWrapper::_consume_mount_output(QProcess* proc, QProcess::ProcessChannel channel)
{
    // Takes whatever has arrived so far, so one update may hold several lines. Chunks of nothing
    // but whitespace are dropped.
    const QByteArray bytes =
        channel == QProcess::StandardError ? proc->readAllStandardError() : proc->readAllStandardOutput();
    const QString text = decode(bytes).trimmed();
    if (!text.isEmpty())
        emit progressUpdate(text);
}

// Every way out answers through mountStarted. A true answer means the rclone process is running;
// nothing here waits for the drive to show up in the folder.
void RCloneWrapper::mount(const QString& mount_point)
{
    if (!_has_account()) {
        emit mountStarted(false, "Username or config path not set. Create config first.");
        return;
    }
    // A process that is still starting counts as well, so a second call cannot launch another
    // rclone over the first. The answer names the folder in use, not the one just asked for.
    if (mount_process && mount_process->state() != QProcess::NotRunning) {
        const QString where =
            current_mount_point && !current_mount_point->isEmpty() ? *current_mount_point : mount_point;
        emit mountStarted(true, "Mount already running at " + where);
        return;
    }
    current_mount_point = mount_point;
    QProcess* proc = nullptr;
    try {
        _prepare_mount_point(mount_point);
        proc = new QProcess(this);
        crv::end_with_parent(*proc);
        mount_process = proc;
        // mount() runs many times on the same object; without the unique connection every new
        // mount would add one more copy of each log line.
        connect(this, &RCloneWrapper::progressUpdate, this, &RCloneWrapper::log, Qt::UniqueConnection);
        connect(proc, &QProcess::readyReadStandardOutput, this,
                [this, proc] { _consume_mount_output(proc, QProcess::StandardOutput); });
        connect(proc, &QProcess::readyReadStandardError, this,
                [this, proc] { _consume_mount_output(proc, QProcess::StandardError); });
        const QStringList args = _mount_args(absolute_folder(mount_point));
        emit progressUpdate("Starting mount to " + mount_point);
        // The quoted form is only for the log. The process gets the plain list.
        QStringList quoted;
        for (const QString& a : args)
            quoted << crv::rclone::shell_quote(a);
        emit progressUpdate("Mount command: " + rclone_exe_path + ' ' + quoted.join(' '));
        connect(proc, &QProcess::finished, this, [this, proc](int code, QProcess::ExitStatus status) {
            // A late end of a process that is no longer the current one must not clear the newer
            // mount's state, so it only frees itself.
            if (mount_process != proc) {
                proc->deleteLater();
                return;
            }
            _handle_mount_finished(code, status);
        });
        proc->start(rclone_exe_path, args);
        if (proc->state() != QProcess::Running && !proc->waitForStarted(MOUNT_START_MS)) {
            // Disconnected first, so that ending the process here cannot also run the finished
            // handler and send mountStopped for a mount that never started. The output handlers go
            // with it, hence the two reads by hand, which still show rclone's reason.
            proc->disconnect(this);
            _consume_mount_output(proc, QProcess::StandardError);
            _consume_mount_output(proc, QProcess::StandardOutput);
            if (proc->state() != QProcess::NotRunning)
                _end_process(proc, 2000);
            mount_process = nullptr;
            proc->deleteLater();
            emit mountStarted(false, "Failed to start mount");
            return;
        }
        proc->closeWriteChannel();
        // QProcess forgets its process id once the process has ended, so the handler reads it from
        // this property to untrack the right one.
        proc->setProperty("pid", proc->processId());
        _track(proc->processId());
        // A person who drags files in must learn why the drive refuses them.
        emit mountStarted(true, mount_read_only
                                    ? QStringLiteral("Mount started at %1. It is read-only: with a Vault in the "
                                                     "account, new files go up through the app, which encrypts them.")
                                          .arg(mount_point)
                                    : "Mount started at " + mount_point);
    } catch (const std::exception& e) {
        if (proc) {
            // The same order as for a failed start: silence the handlers, end the process, then
            // free it. `proc` is still null when the folder preparation threw.
            proc->disconnect(this);
            if (proc->state() != QProcess::NotRunning)
                _end_process(proc, 2000);
            proc->deleteLater();
        }
        mount_process = nullptr;
        emit mountStarted(false, "Error starting mount: " + QString::fromStdString(e.what()));
    }
}

void RCloneWrapper::_handle_mount_finished(int exit_code, QProcess::ExitStatus status)
{
    QProcess* proc = mount_process.data();
    if (proc) {
        proc->readAllStandardError();
        proc->readAllStandardOutput();
        _untrack(proc->property("pid").toLongLong());
    }
    // Read and reset in one go, so that a crash of the next mount is not taken for a requested
    // stop.
    const bool requested = _unmount_requested;
    _unmount_requested = false;
    mount_process = nullptr;
    if (proc)
        proc->deleteLater();
    // At shutdown the end is ours, and the saved mount state must stay as it is.
    if (_stopping)
        return;
    // A requested stop counts as good however the process ended: a killed rclone reports a crash
    // exit, yet the person got what they asked for.
    if ((exit_code == 0 && status == QProcess::NormalExit) || requested)
        emit mountStopped(true, "Mount stopped successfully");
    else
        emit mountStopped(false, "Mount stopped unexpectedly");
}

void RCloneWrapper::unmount()
{
    // A pointer of its own, because the finished handler runs inside waitForFinished and sets
    // mount_process to null. As a QPointer it also turns null if the process object is deleted
    // meanwhile.
    QPointer<QProcess> proc = mount_process;
    if (!proc || proc->state() != QProcess::Running) {
        emit mountStopped(false, "No active mount to stop");
        current_mount_point.reset();
        return;
    }
    try {
        // Set before terminate(), since the handler that reads it can run during the wait below.
        _unmount_requested = true;
        proc->terminate();
        // rclone gets the chance to unmount by itself first; the kill comes only when the time is
        // up.
        if (proc && !proc->waitForFinished(MOUNT_STOP_MS) && proc) {
            proc->kill();
            proc->waitForFinished(2000);
            // A killed rclone leaves its FUSE mount behind.
            if (current_mount_point) {
                const QString folder = absolute_folder(*current_mount_point);
                if (is_mounted_on(folder))
                    crv::platform::unmount(folder, 10000);
            }
        }
    } catch (const std::exception& e) {
        _unmount_requested = false;
        emit mountStopped(false, "Error stopping mount: " + QString::fromStdString(e.what()));
    }
    current_mount_point.reset();
}

bool RCloneWrapper::is_mounted()
{
    // Stricter than the check in mount(): a process that is still starting is not yet mounted.
    return mount_process && mount_process->state() == QProcess::Running;
}

void RCloneWrapper::open_mount_folder()
{
    // Without a mount point it returns silently, with no folderOpened signal.
    if (!current_mount_point)
        return;
    const QString folder = *current_mount_point;
    // Blocks the calling thread for two seconds; mountStarted can come before the drive is visible
    // in the folder.
    QThread::sleep(2);
    if (!crv::platform::open(folder)) {
        emit folderOpened(false, "Error opening folder: Failed to open folder: " + folder);
        return;
    }
    emit folderOpened(true, "Opened folder: " + folder);
}
