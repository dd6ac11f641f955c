#include "rclone/rclone_wrapper.h"
#include "base/private_folders.h"

#include "base/child_process.h"
#include "base/file_utils.h"
#include "base/platform.h"
#include "rclone/rclone_config.h"
#include "rclone/wrapper_parts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/types.h>

Q_LOGGING_CATEGORY(lcRclone, "rclonewrapper")

namespace {

using namespace crv::rclone::parts;

}  // namespace

QString RCloneWrapper::CommandResult::error_text() const
{
    if (!started)
        return QStringLiteral("rclone could not be started: ") + start_error;
    const QString err = decode(this->err).trimmed();
    if (timed_out)
        return err.isEmpty() ? QStringLiteral("rclone did not finish in time and was stopped") : err;
    if (stopped)
        return QStringLiteral("rclone was stopped");
    if (too_large)
        return "rclone's output is larger than " + QString::number(MAX_OUTPUT_BYTES / (1024 * 1024)) +
               " MiB; rclone was stopped";
    return err;
}

RCloneWrapper::RCloneWrapper(const QString& rclone_exe_path, QObject* parent)
    : QObject(parent)
    , rclone_exe_path(rclone_exe_path)
{
    connect(this, &RCloneWrapper::openFolder, this, &RCloneWrapper::open_mount_folder);
    if (!QFileInfo(rclone_exe_path).isFile())
        throw RCloneNotFoundError(("RClone executable not found at: " + rclone_exe_path).toStdString());
    qCDebug(lcRclone) << "Using rclone at" << rclone_exe_path;
}

RCloneWrapper::~RCloneWrapper()
{
    // No mount may outlive the application: TERM first so rclone unmounts itself.
    if (QProcess* p = mount_process.data()) {
        p->disconnect(this);
        if (p->state() != QProcess::NotRunning) {
            _end_process(p, MOUNT_STOP_MS);
            if (current_mount_point && is_mounted_on(absolute_folder(*current_mount_point)))
                crv::platform::unmount(absolute_folder(*current_mount_point), 10000);
        }
    }
    for (QProcess* p : findChildren<QProcess*>()) {
        p->disconnect(this);
        if (p->state() != QProcess::NotRunning)
            _end_process(p, 2000);
    }
}

// ---- guarded account fields ----

QString RCloneWrapper::username() const
{
    QMutexLocker l(&_account_lock);
    return _username;
}

QString RCloneWrapper::config_path() const
{
    QMutexLocker l(&_account_lock);
    return _config_path;
}

bool RCloneWrapper::use_crypt() const
{
    QMutexLocker l(&_account_lock);
    return _use_crypt;
}

bool RCloneWrapper::_has_account() const
{
    QMutexLocker l(&_account_lock);
    return !_username.isEmpty() && !_config_path.isEmpty();
}

// ---- remote names ----

QString RCloneWrapper::_remote_name(std::optional<bool> crypt) const
{
    const bool c = crypt.has_value() ? *crypt : use_crypt();
    return crv::rclone::remote_section_name(c ? QStringLiteral("corvane_crypt_") : QStringLiteral("corvane_sync_"),
                                            username());
}

QString RCloneWrapper::_base_remote_name() const
{
    return _remote_name(false);
}

QString RCloneWrapper::remote_address(const QString& remote_path, std::optional<bool> crypt) const
{
    return crv::rclone::remote_reference(_remote_name(crypt), remote_path);
}

std::pair<QString, QString> RCloneWrapper::_parent_and_leaf(const QString& remote_path)
{
    return crv::rclone::parent_and_leaf(remote_path);
}

QString RCloneWrapper::_join_remote_path(const QString& base, const QString& child)
{
    return crv::rclone::join_remote_path(base, child);
}

// ---- argument lists and settings ----

QStringList RCloneWrapper::base_args(bool fast_list) const
{
    // A flag the person set (the Advanced page's values, or a custom argument) replaces the
    // built-in one instead of following it on the command line.
    QSet<QString> chosen;
    for (const QString& word : extra_args)
        if (word.startsWith(QLatin1String("--")))
            chosen.insert(word.section('=', 0, 0));
    QStringList a{"--config", config_path()};
    const auto add = [&](const char* flag, const char* value) {
        if (!chosen.contains(QLatin1String(flag)))
            a << flag << value;
    };
    add("--transfers", "8");
    add("--checkers", "16");
    add("--multi-thread-streams", "8");
    add("--multi-thread-cutoff", "32M");
    add("--buffer-size", "32M");
    if (fast_list)
        a << "--fast-list";
    add("--retries", "5");
    add("--low-level-retries", "10");
    a << "--stats"
      << "1s"
      << "--stats-one-line"
      << "--progress";
    for (const QString& p : exclude_patterns)
        a << "--exclude" << p;
    a << extra_args;
    return a;
}

void RCloneWrapper::set_extra_args(const QString& raw_args)
{
    QStringList words;
    QString error;
    if (!crv::rclone::split_shell_words(raw_args, words, error)) {
        emit fileActionFinished("Custom command", false, error);
        return;
    }
    extra_args = words;
    emit fileActionFinished("Custom command", true, "Saved rclone transfer arguments");
}

void RCloneWrapper::set_exclude_patterns(const QString& raw_patterns)
{
    exclude_patterns = crv::rclone::parse_exclude_lines(raw_patterns);
    emit fileActionFinished("Exclude patterns", true, "Saved exclude patterns");
}

void RCloneWrapper::set_mount_options(const QString& options_json)
{
    mount_options = crv::rclone::parse_mount_options(options_json);
    emit fileActionFinished("Mount options", true, "Saved mount options");
}

void RCloneWrapper::cancel_all_transfers()
{
    cancel_transfer_requested = true;
    if (!active_transfer_process || active_transfer_process->state() == QProcess::NotRunning) {
        emit fileActionFinished("Cancel transfers", true, "No active transfer");
        return;
    }
    emit progressUpdate("Cancel requested...");
    emit fileActionFinished("Cancel transfers", true, "Cancelling active transfer");
}

void RCloneWrapper::cancel_runs(bool account_closed)
{
    if (account_closed)
        _account_closed = true;
    cancel_transfer_requested = true;
}

bool RCloneWrapper::_run_cancelled() const
{
    return _stopping ||
           (_cancellable_thread == QThread::currentThreadId() && (cancel_transfer_requested || _account_closed));
}

void RCloneWrapper::log(const QString& log)
{
    if (log.toLower().contains(QStringLiteral("clone has been started")))
        disconnect(this, &RCloneWrapper::progressUpdate, this, &RCloneWrapper::log);
}

// ---- running commands ----

void RCloneWrapper::_track(qint64 pid)
{
    QMutexLocker l(&_pids_lock);
    _pids.insert(pid);
}

void RCloneWrapper::_untrack(qint64 pid)
{
    QMutexLocker l(&_pids_lock);
    _pids.remove(pid);
}

void RCloneWrapper::_end_process(QProcess* proc, int grace_ms)
{
    proc->terminate();
    if (!proc->waitForFinished(grace_ms)) {
        proc->kill();
        proc->waitForFinished(2000);
    }
}

RCloneWrapper::CommandResult RCloneWrapper::_run_command(const QStringList& args, int timeout_ms,
                                                         const QByteArray& stdin_data)
{
    CommandResult r;
    if (_stopping) {
        r.start_error = QStringLiteral("the application is shutting down");
        return r;
    }
    QProcess proc(this);
    crv::end_with_parent(proc);
    proc.start(rclone_exe_path, args);
    if (!proc.waitForStarted(ONE_SHOT_MS)) {
        r.start_error = proc.errorString();
        if (proc.state() != QProcess::NotRunning)
            _end_process(&proc, 2000);
        return r;
    }
    r.started = true;
    const qint64 pid = proc.processId();
    _track(pid);
    if (!stdin_data.isEmpty())
        proc.write(stdin_data);
    proc.closeWriteChannel();

    // Both outputs are taken as they come, so neither grows past the bound unseen.
    const auto drain = [&] {
        if (r.too_large)
            return;
        r.out += proc.readAllStandardOutput();
        r.err += proc.readAllStandardError();
        r.too_large = r.out.size() > MAX_OUTPUT_BYTES || r.err.size() > MAX_OUTPUT_BYTES;
    };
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
        drain();
        if (r.too_large)
            break;
    }
    if (r.timed_out || r.stopped || r.too_large)
        _end_process(&proc, 2000);
    _untrack(pid);
    drain();
    if (r.too_large) {
        r.out.clear();
        r.err.clear();
    }
    r.finished = !r.timed_out && !r.stopped && !r.too_large;
    r.crashed = proc.exitStatus() == QProcess::CrashExit;
    r.exit_code = proc.exitCode();
    return r;
}

void RCloneWrapper::terminate_children(int grace_ms)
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

// ---- listing and usage ----

void RCloneWrapper::list_files(const QString& remote_path, int generation)
{
    _list(remote_path, use_crypt(), generation);
}

void RCloneWrapper::list_crypt_files(const QString& remote_path)
{
    _list(remote_path, true, 0);
}

void RCloneWrapper::_list(const QString& remote_path, bool crypt, int generation)
{
    if (!_has_account()) {
        emit remoteFilesListed("[]", remote_path, generation);
        return;
    }
    const CommandResult r = _run_command(
        {"--config", config_path(), "lsjson", remote_address(remote_path, crypt), "--dirs-only=false"}, one_shot_ms);
    if (!r.ok()) {
        qCCritical(lcRclone).noquote() << (crypt ? "Could not list crypt files: " : "Could not list remote files: ") +
                                              r.error_text();
        emit remoteFilesListed("[]", remote_path, generation);
        return;
    }
    // Output that is no complete listing (cut off, garbled) is an error, never an empty folder.
    int too_long = 0;
    const std::optional<QString> rows = crv::rclone::process_listing(decode(r.out), remote_path, &too_long);
    if (too_long > 0)
        qCWarning(lcRclone).noquote() << QStringLiteral("Left out %1 listed name(s) longer than %2 bytes in %3")
                                             .arg(too_long)
                                             .arg(crv::MAX_NAME_BYTES)
                                             .arg(remote_path);
    if (!rows)
        qCCritical(lcRclone).noquote() << QString(crypt ? "Could not list crypt files: "
                                                        : "Could not list remote files: ") +
                                              "rclone's listing could not be read";
    emit remoteFilesListed(rows.value_or(crv::rclone::kUnreadableListing), remote_path, generation);
}

void RCloneWrapper::about()
{
    if (!_has_account()) {
        emit usageReady("{}");
        return;
    }
    const CommandResult r =
        _run_command({"--config", config_path(), "about", _remote_name() + ':', "--json"}, one_shot_ms);
    if (!r.ok()) {
        qCCritical(lcRclone).noquote() << "Could not read remote usage: " + r.error_text();
        emit usageReady("{}");
        return;
    }
    const QString out = decode(r.out);
    emit usageReady(out.isEmpty() ? QStringLiteral("{}") : out);
}

QString RCloneWrapper::get_total_size_string(const QString& remote_name)
{
    const CommandResult r = _run_command({"--config", config_path(), "about", remote_name + ':'}, one_shot_ms);
    if (!r.ok()) {
        qCWarning(lcRclone).noquote() << "Error fetching remote size: " + r.error_text();
        return {};
    }
    for (const QString& line : decode(r.out).split('\n')) {
        if (!line.toLower().startsWith("total:"))
            continue;
        QString part = line.section(':', 1, 1).trimmed();
        part.remove(' ');
        return part;
    }
    return {};
}

QStringList RCloneWrapper::_single_file_args(bool fast_list) const
{
    return without_filters(base_args(fast_list));
}

QStringList RCloneWrapper::_filter_args() const
{
    return only_filters(base_args(false));
}

QStringList RCloneWrapper::_two_way_file_args() const
{
    // Flags that let rclone leave a file alone: two-way has already decided that it must go.
    static const QStringList skips{"--ignore-existing", "--update",      "-u", "--dry-run", "-n", "--size-only",
                                   "--ignore-size",     "--interactive", "-i"};
    // Nor those that hide or move the log two-way reads each file's outcome from.
    static const QStringList log_flags{
        "-q", "--quiet", "-v", "-vv", "-vvv", "--verbose", "-P", "--progress", "--use-json-log", "--stats-one-line"};
    static const QStringList skips_with_value{"--max-transfer", "--max-duration",   "--compare-dest",
                                              "--log-level",    "--log-file",       "--log-format",
                                              "--stats",        "--stats-log-level"};
    return without_flags(_single_file_args(), skips + log_flags, skips_with_value);
}
