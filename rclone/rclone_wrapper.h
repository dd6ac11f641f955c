#pragma once
#include "rclone/drive_mount.h"
#include "rclone/file_actions.h"
#include "rclone/rclone_processes.h"
#include "rclone/sync_jobs.h"
#include "rclone/transfer_runner.h"
#include "rclone/upload_download.h"
#include "rclone/wrapper_config.h"
#include "rclone/wrapper_two_way.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace crv::rclone {
class RemoteListing;
class RemoteTrees;

// The wrapper's parts other code reaches; the engine and the Vault job runs call them on the
// rclone thread, except where a part says it is thread-safe. What a part has to tell that is
// not the wrapper's own answer, its owner hears from the part itself.
struct RCloneParts {
    // Starting rclone, its children and what stops them (cancel, sign-out, shutdown).
    RCloneProcesses& processes;
    // The account's remotes and the person's settings.
    const WrapperConfig& config;
    DriveMount& drive;
    // The titled transfers with progress; the Vault job runs use it too.
    TransferRunner& transfers;
    SyncJobs& sync_jobs;
    // The paste's changed folders and the preview copy's end.
    FileActions& files;
    // The end of plain uploads into a folder.
    UploadsDownloads& uploads;
    // The mass-deletion guard of two-way runs: what it held back and the person's leave past it.
    WrapperTwoWay& two_way;
};
}  // namespace crv::rclone

// Construction fails with this when the rclone program is missing.
class RCloneNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Builds and runs rclone command lines on the rclone worker thread. Requests come
// in as queued signals, answers leave as signals; only the account remote's
// configuration and the mount outlive the slot that started them. The work is
// done by the parts it owns, each with its own state; the slots and signals are
// the wrapper's face to the engine.
class RCloneWrapper : public QObject {
    Q_OBJECT
public:
    // Throws RCloneNotFoundError when `rclone_exe_path` is not an existing file.
    explicit RCloneWrapper(const QString& rclone_exe_path, QObject* parent = nullptr);
    ~RCloneWrapper() override;

    static constexpr qsizetype MAX_OUTPUT_BYTES = crv::rclone::RCloneProcesses::MAX_OUTPUT_BYTES;

    crv::rclone::RCloneParts parts();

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
    void usageReady(const QString& usage_json);
    void transferStarted(const QString& title);
    void transferProgress(const QString& title, double fraction, int files_done, int files_total, const QString& line);
    void transferFinished(const QString& title, bool success, const QString& message);
    void syncJobStarted(const QString& local_folder, const QString& remote_folder);
    void syncJobFinished(const QString& local_folder, const QString& remote_folder, bool success,
                         const QString& message);
    void fileActionFinished(const QString& action, bool success, const QString& message);
    // The preview copy's file, naming the remote file; its end is the file actions' own.
    void previewReady(const QString& url, const QString& kind, const QString& name, const QString& remotePath);
    void cryptConfigured(bool success, const QString& message);
    void openFolder();

private:
    friend struct RCloneWrapperTestAccess;

    // Children of the wrapper, so that they move to its thread with it.
    crv::rclone::RCloneProcesses* _processes;
    crv::rclone::WrapperConfig* _config;
    crv::rclone::RemoteListing* _listing;
    crv::rclone::FileActions* _files;
    crv::rclone::DriveMount* _drive;
    crv::rclone::TransferRunner* _transfers;
    crv::rclone::UploadsDownloads* _updown;
    std::unique_ptr<crv::rclone::RemoteTrees> _trees;
    crv::rclone::WrapperTwoWay* _two_way;
    crv::rclone::SyncJobs* _sync;
};
