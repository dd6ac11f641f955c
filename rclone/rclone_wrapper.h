#pragma once
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>

#include "rclone/file_tree.h"
#include "rclone/rclone_text.h"

class QVariant;

class RestoredLedger;

// Construction fails with this when the rclone program is missing.
class RCloneNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Builds and runs rclone command lines on the rclone worker thread. Requests come
// in as queued signals, answers leave as signals; only the account remote's
// configuration and the mount outlive the slot that started them.
class RCloneWrapper : public QObject {
    Q_OBJECT
public:
    // Throws RCloneNotFoundError when `rclone_exe_path` is not an existing file.
    explicit RCloneWrapper(const QString& rclone_exe_path, QObject* parent = nullptr);
    ~RCloneWrapper() override;

    using MountOptions = crv::rclone::MountOptions;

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
        bool ok() const
        {
            return started && finished && !timed_out && !stopped && !crashed && !too_large && exit_code == 0;
        }
        // Trimmed standard error, or a reason of our own when rclone never answered.
        QString error_text() const;
    };

    static constexpr int ONE_SHOT_MS = 30000;
    // Most a one-shot command may print on either output; past it the command
    // is stopped, so a runaway listing cannot fill the memory.
    static constexpr qsizetype MAX_OUTPUT_BYTES = 16 * 1024 * 1024;
    // Commands that may run long (pastes, previews) still get an upper bound.
    static constexpr int LONG_COMMAND_MS = 24 * 3600 * 1000;
    static constexpr int MOUNT_START_MS = 3000;
    static constexpr int MOUNT_STOP_MS = 5000;
    // Limit of the one-shot commands; tests shorten it.
    int one_shot_ms = ONE_SHOT_MS;

    const QString rclone_exe_path;
    QPointer<QProcess> mount_process;
    QPointer<QProcess> active_transfer_process;
    // Set directly from the GUI thread: a queued cancel would run too late.
    std::atomic<bool> cancel_transfer_requested{false};
    std::optional<QString> current_mount_point;
    QStringList extra_args;
    QStringList exclude_patterns;
    MountOptions mount_options;
    // The next mount takes no writes: plain bytes must not reach a Vault folder
    // through the drive. Set from the GUI thread before the mount request.
    std::atomic<bool> mount_read_only{true};
    std::atomic<RestoredLedger*> restored_ledger{nullptr};

    // Guarded: the engine's edit-in-place upload reads them from other threads.
    QString username() const;
    QString config_path() const;
    bool use_crypt() const;

    // "Total" line of `rclone about`, spaces removed; empty when unknown.
    QString get_total_size_string(const QString& remote_name);

    // ---- transfers ----
    // Outcome of a plain run: exit code 0, then the decoded outputs.
    struct RunOutcome {
        bool ok = false;
        QString out;
        QString err;
    };

    // ---- uploads and downloads ----
    struct UploadSource {
        QString source;
        QString name;
        QString cleanup;  // temporary folder to remove afterwards, or empty
    };

    bool two_way_sync(const QString& local_folder, const QString& remote_folder);
    // Seconds since the epoch of an ISO 8601 text or a number; 0.0 when unreadable.
    // The remote listing reader uses it too.
    static double parse_time(const QVariant& value);
    // Used beyond the class (edit uploads, two-way runs and their tests).
    QString remote_address(const QString& remote_path = QStringLiteral("/"),
                           std::optional<bool> crypt = std::nullopt) const;
    QString two_way_state_path(const QString& local_folder, const QString& remote_folder) const;
    QString last_transfer_error;
    // The Vault job runs start rclone with the wrapper's own arguments and live runs.
    QStringList base_args(bool fast_list = true) const;
    // A run with live progress, cancellation and transfer signals.
    bool run_transfer(const QString& title, const QStringList& arguments);

    // Thread-safe, for switching the running job off, Cancel All and sign-out: a
    // two-way run stops at its next safe point, writes no baseline and reports
    // "Cancelled". With `account_closed` (sign-out) two-way runs are refused until
    // `account_opened`.
    void cancel_runs(bool account_closed = false);
    // Thread-safe, at sign-in: two-way runs are allowed again.
    void account_opened() { _account_closed = false; }
    // Whether two-way runs are refused since a sign-out.
    bool account_closed() const { return _account_closed; }

    // Thread-safe: ends every rclone child (TERM, then KILL after `grace_ms`) and
    // makes running waits return. For shutdown, before the thread is stopped.
    void terminate_children(int grace_ms = 2000);

    // Thread-safe, from the GUI thread: the next two-way run of this pair (only
    // that one) may delete past the mass-deletion guard.
    void allow_mass_delete(const QString& local_folder, const QString& remote_folder);

public slots:
    void clear_two_way_state(const QString& local_folder, const QString& remote_folder);
    void clear_local_mirror_state(const QString& source_folder, const QString& destination_folder);

    void set_extra_args(const QString& raw_args);
    void set_exclude_patterns(const QString& raw_patterns);
    void set_mount_options(const QString& options_json);
    void cancel_all_transfers();
    void log(const QString& log);
    void open_mount_folder();
    void create_config(const QString& username, const QString& password, const QString& config_path);
    void set_use_crypt(bool enabled);
    void create_crypt_config(const QString& password, const QString& password2 = QString());
    // `generation` comes back with the answer so that the asker can tell a stale one.
    void list_files(const QString& remote_path = QStringLiteral("/"), int generation = 0);
    void list_crypt_files(const QString& remote_path = QStringLiteral("/"));
    void about();
    void upload_paths(const QStringList& paths, const QString& remote_path = QStringLiteral("/"));
    void upload_crypt_paths(const QStringList& paths, const QString& remote_path = QStringLiteral("/"));
    void download_path(const QString& remote_path, const QString& destination_folder, const QString& name,
                       bool is_folder);
    void download_crypt_path(const QString& remote_path, const QString& destination_folder, const QString& name,
                             bool is_folder);
    void delete_crypt_path(const QString& remote_path);
    void rename_crypt_path(const QString& remote_path, const QString& new_name);
    void mkdir(const QString& remote_path);
    void mkdir_crypt(const QString& remote_path);
    void delete_path(const QString& remote_path);
    void rename_path(const QString& remote_path, const QString& new_name);
    void paste_path(const QString& source_path, const QString& destination_folder, const QString& name,
                    const QString& mode, bool is_folder);
    void paste_crypt_path(const QString& source_path, const QString& destination_folder, const QString& name,
                          const QString& mode, bool is_folder);
    void preview_file(const QString& remote_path);
    void sync_pair(const QString& local_folder, const QString& remote_folder, int backup_type);
    void mount(const QString& mount_point);
    void unmount();
    bool is_mounted();

signals:
    void configCreated(bool success, const QString& message);
    void mountStarted(bool success, const QString& message);
    void mountStopped(bool success, const QString& message);
    void folderOpened(bool success, const QString& message);
    void progressUpdate(const QString& text);
    // Every answer names the folder it lists; an unreadable listing answers
    // `crv::rclone::kUnreadableListing`.
    void remoteFilesListed(const QString& files_json, const QString& remote_path, int generation);
    // Plain uploads into this folder ended: the owner re-lists it through the service, whose
    // rows carry what rclone's listing lacks (the Vault shield, sharing and other flags).
    void uploadsFinished(const QString& remote_path);
    void usageReady(const QString& usage_json);
    void transferStarted(const QString& title);
    void transferProgress(const QString& title, double fraction, int files_done, int files_total, const QString& line);
    void transferFinished(const QString& title, bool success, const QString& message);
    void syncJobStarted(const QString& local_folder, const QString& remote_folder);
    void syncJobFinished(const QString& local_folder, const QString& remote_folder, bool success,
                         const QString& message);
    void fileActionFinished(const QString& action, bool success, const QString& message);
    // A paste ended (after its fileActionFinished): the folders whose listing it may have changed.
    void pasteFinished(const QStringList& folders);
    // The preview copy's answers, each naming the remote file.
    void previewReady(const QString& url, const QString& kind, const QString& name, const QString& remotePath);
    void previewFinished(const QString& remotePath, bool success, const QString& message);
    void cryptConfigured(bool success, const QString& message);
    // A two-way run stopped before deleting `count` files on `side` ("Corvane",
    // "this computer", or both joined by "and"), more than half of what is there.
    void mass_delete_held(const QString& local_folder, const QString& remote_folder, int count, const QString& side);
    void openFolder();

private:
    friend struct RCloneWrapperTestAccess;
    // The wrapper as a two-way run sees it (two_way.cpp).
    class TwoWayPort;

    bool _unmount_requested = false;
    // Remote names and references.
    QString _remote_name(std::optional<bool> crypt = std::nullopt) const;
    QString _base_remote_name() const;
    static std::pair<QString, QString> _parent_and_leaf(const QString& remote_path);
    static QString _join_remote_path(const QString& base, const QString& child);
    // Argument lists.
    QStringList _mount_args(const QString& mount_point) const;
    // Runs one rclone command and waits, ending it TERM then KILL after `timeout_ms`.
    CommandResult _run_command(const QStringList& args, int timeout_ms, const QByteArray& stdin_data = {});
    // Runs to the end, then sends every output line as progressUpdate.
    RunOutcome _run_transfer_silent(const QStringList& arguments, int timeout = -1);
    // Runs to the end; with `emit_output` sends each whole output as one progressUpdate.
    RunOutcome _run_simple(const QStringList& args, int timeout = -1, bool emit_output = true);
    // Runs to the end with no time limit (a cancel or shutdown stops it), handing
    // each line of the standard output, without its end, to `on_line` as it arrives:
    // no bound on the output, which is never held whole. With `merge_errors` the
    // error output is read with it; else `err` holds its end.
    RunOutcome _run_lines(const QStringList& arguments, const std::function<void(const QByteArray&)>& on_line,
                          bool merge_errors = false);
    // Common flags without filters: rclone refuses filters on a single-file copy.
    QStringList _single_file_args(bool fast_list = true) const;
    // The single-file flags without those that make rclone skip a file.
    QStringList _two_way_file_args() const;
    // ---- baselines ----
    QString _local_mirror_state_path(const QString& source_folder, const QString& destination_folder) const;
    // Throws std::runtime_error with a text when a bundle cannot be packed.
    UploadSource _prepare_upload_source(const QString& source);
    static bool _is_macos_package_bundle(const QString& path);
    static QString _flatten_file_download_target(const QString& target);
    // A restore job: staged beside the folder's files and moved into place once checked.
    bool _restore(const QString& local_folder, const QString& remote_folder, const QString& title);
    // ---- sync ----
    bool _sync_pair_impl(const QString& local_folder, const QString& remote_folder, int backup_type);
    QStringList _restored_filters(const QString& local_folder, const QString& remote_folder);
    // Stops once it holds `max_files` files.
    static crv::rclone::FileTree _local_tree(const QString& local_folder, std::size_t max_files = SIZE_MAX);
    // No value when the listing failed for another reason than a missing folder,
    // or when its output cannot be read; `failure` then says why. Rows left out go
    // to `unreadable`. With `create` a missing folder is made; `options` go to the
    // listing (filters, hashes). The listing is read as it comes, however long.
    std::optional<crv::rclone::FileTree> _remote_tree(const QString& remote_folder, QStringList* unreadable = nullptr,
                                                      bool create = true, const QStringList& options = {},
                                                      QString* failure = nullptr);
    // The filter flags of the common option list: the person's exclude patterns and
    // any filter among the extra arguments.
    QStringList _filter_args() const;
    // Why a mirror run must not start, or empty text.
    QString _mirror_refusal(const QString& local_folder, const QString& remote_folder);

    void _prepare_mount_point(const QString& mount_point);
    void _handle_mount_finished(int exit_code, QProcess::ExitStatus status);
    void _consume_mount_output(QProcess* proc, QProcess::ProcessChannel channel);
    void _list(const QString& remote_path, bool crypt, int generation);
    void _delete(const QString& remote_path, std::optional<bool> crypt);
    void _rename(const QString& remote_path, const QString& new_name, std::optional<bool> crypt);
    void _mkdir(const QString& remote_path, std::optional<bool> crypt);
    void _paste(const QString& source_path, const QString& destination_folder, const QString& name, const QString& mode,
                bool is_folder, bool crypt);
    // Obscured form of a password through `rclone obscure -` on standard input.
    bool _obscure(const QString& secret, QString& obscured, QString& error);
    bool _has_account() const;
    void _track(qint64 pid);
    void _untrack(qint64 pid);
    static void _end_process(QProcess* proc, int grace_ms);
    void _upload(const QStringList& paths, const QString& remote_path, bool crypt);
    void _download(const QString& remote_path, const QString& destination_folder, const QString& name, bool is_folder,
                   bool crypt);

    mutable QMutex _account_lock;
    QString _username;
    QString _config_path;
    bool _use_crypt = false;

    std::atomic<bool> _stopping{false};
    std::atomic<bool> _account_closed{false};
    // The thread of a two-way run while it goes on: its rclone commands end early on a cancel.
    std::atomic<Qt::HANDLE> _cancellable_thread{nullptr};
    bool _run_cancelled() const;
    mutable QMutex _pids_lock;
    QSet<qint64> _pids;
    // Pairs the person let delete past the guard once; set from the GUI thread.
    static QString _pair_key(const QString& local_folder, const QString& remote_folder);
    mutable QMutex _mass_delete_lock;
    QSet<QString> _mass_delete_allowed;
    // What the last good two-way run had to tell, for the job's result.
    QString _last_run_summary;
};
