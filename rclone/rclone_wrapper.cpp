/*
 * Gives the engine one object to talk to: a slot takes a request and hands it to the part that
 * does the work, and signals carry the outcome back. The constructor builds the parts on one
 * another and relays their signals, so the listing, file, transfer and drive slots can simply
 * forward their call. The settings and configuration slots and sync_pair instead call the part and
 * then emit the answer themselves. Cancelling and sync runs share one piece of state, the cancel
 * flag held by the process part.
 */
#include "rclone/rclone_wrapper.h"

#include "rclone/drive_mount.h"
#include "rclone/file_actions.h"
#include "rclone/rclone_processes.h"
#include "rclone/remote_listing.h"
#include "rclone/remote_trees.h"
#include "rclone/sync_jobs.h"
#include "rclone/transfer_runner.h"
#include "rclone/upload_download.h"
#include "rclone/wrapper_config.h"
#include "rclone/wrapper_two_way.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>

// Defined at global scope because remote_listing.cpp declares the same category there; moving
// either one into a namespace would leave that declaration without its definition.
Q_LOGGING_CATEGORY(lcRclone, "rclonewrapper")

using namespace crv::rclone;

// Parts take references to parts built before them, and C++ initialises members in the order the
// header declares them, whatever this list says. Keep both orders alike: _sync needs _transfers,
// _config, _trees and _two_way, so it comes last. _trees is not given this object as parent, hence
// its unique_ptr.
RCloneWrapper::RCloneWrapper(const QString& rclone_exe_path, QObject* parent)
    : QObject(parent)
    , _processes(new RCloneProcesses(rclone_exe_path, this))
    , _config(new WrapperConfig(*_processes, this))
    , _listing(new RemoteListing(*_processes, *_config, this))
    , _files(new FileActions(*_processes, *_config, this))
    , _drive(new DriveMount(*_processes, *_config, this))
    , _transfers(new TransferRunner(*_processes, this))
    , _updown(new UploadsDownloads(*_transfers, *_config, *_listing, this))
    , _trees(std::make_unique<RemoteTrees>(*_processes, *_config))
    , _two_way(new WrapperTwoWay(*_processes, *_config, *_trees, *_transfers, this))
    , _sync(new SyncJobs(*_transfers, *_config, *_trees, *_two_way, this))
{
    // The signal is wired back to this object's own slot, so emitting openFolder opens the mount
    // folder just as calling the slot does.
    connect(this, &RCloneWrapper::openFolder, this, &RCloneWrapper::open_mount_folder);
    // Every part's status lines are the wrapper's progress.
    connect(_processes, &RCloneProcesses::line, this, &RCloneWrapper::progressUpdate);
    connect(_config, &WrapperConfig::line, this, &RCloneWrapper::progressUpdate);
    connect(_drive, &DriveMount::line, this, &RCloneWrapper::progressUpdate);
    connect(_transfers, &TransferRunner::line, this, &RCloneWrapper::progressUpdate);
    connect(_updown, &UploadsDownloads::line, this, &RCloneWrapper::progressUpdate);
    connect(_two_way, &WrapperTwoWay::line, this, &RCloneWrapper::progressUpdate);
    connect(_sync, &SyncJobs::line, this, &RCloneWrapper::progressUpdate);
    connect(_listing, &RemoteListing::listed, this, &RCloneWrapper::remoteFilesListed);
    connect(_listing, &RemoteListing::usage, this, &RCloneWrapper::usageReady);
    // File actions end in the same signal as uploads and downloads further down, so a listener can
    // tell them apart only by the arguments.
    connect(_files, &FileActions::finished, this, &RCloneWrapper::fileActionFinished);
    connect(_files, &FileActions::previewReady, this, &RCloneWrapper::previewReady);
    connect(_drive, &DriveMount::started, this, &RCloneWrapper::mountStarted);
    connect(_drive, &DriveMount::stopped, this, &RCloneWrapper::mountStopped);
    connect(_drive, &DriveMount::folderOpened, this, &RCloneWrapper::folderOpened);
    // Each mount's start has the wrapper's own log hear its progress until rclone says it started.
    connect(_drive, &DriveMount::starting, this,
            [this] { connect(this, &RCloneWrapper::progressUpdate, this, &RCloneWrapper::log, Qt::UniqueConnection); });
    // The transfer runner and the two-way runs feed the same three transfer signals; the title
    // says which run a message belongs to.
    connect(_transfers, &TransferRunner::started, this, &RCloneWrapper::transferStarted);
    connect(_transfers, &TransferRunner::progress, this, &RCloneWrapper::transferProgress);
    connect(_transfers, &TransferRunner::finished, this, &RCloneWrapper::transferFinished);
    connect(_updown, &UploadsDownloads::finished, this, &RCloneWrapper::fileActionFinished);
    connect(_two_way, &WrapperTwoWay::started, this, &RCloneWrapper::transferStarted);
    connect(_two_way, &WrapperTwoWay::progress, this, &RCloneWrapper::transferProgress);
    connect(_two_way, &WrapperTwoWay::finished, this, &RCloneWrapper::transferFinished);
    // A missing path or a folder fails here, while a link to a file passes. After a throw the
    // destructor below does not run, but the QObject base still deletes the parts that were made
    // as its children.
    if (!QFileInfo(rclone_exe_path).isFile())
        throw RCloneNotFoundError(("RClone executable not found at: " + rclone_exe_path).toStdString());
    qCDebug(lcRclone) << "Using rclone at" << rclone_exe_path;
}

RCloneWrapper::~RCloneWrapper()
{
    // No mount may outlive the application: TERM first so rclone unmounts itself.
    _drive->end_at_exit();
    // The search goes through the whole object tree, so processes owned by the parts are found
    // too. It has to happen in this body, because the QObject base deletes the remaining children
    // only afterwards.
    for (QProcess* p : findChildren<QProcess*>()) {
        // Cut off before it is ended, so that its last signals cannot reach handlers in the middle
        // of the teardown.
        p->disconnect();
        if (p->state() != QProcess::NotRunning)
            RCloneProcesses::end_process(p, 2000);
    }
}

// The struct holds references, not copies, so it must not be used after the wrapper is gone.
RCloneParts RCloneWrapper::parts()
{
    return {*_processes, *_config, *_drive, *_transfers, *_sync, *_files, *_updown, *_two_way};
}

// ---- settings ----

void RCloneWrapper::set_extra_args(const QString& raw_args)
{
    // Filled by the config part when it refuses the arguments; the text then becomes the message
    // of the failed answer.
    QString error;
    if (!_config->set_extra_args(raw_args, error)) {
        emit fileActionFinished("Custom command", false, error);
        return;
    }
    emit fileActionFinished("Custom command", true, "Saved rclone transfer arguments");
}

void RCloneWrapper::set_exclude_patterns(const QString& raw_patterns)
{
    // This call hands back no result, so the answer that follows reports success in every case.
    _config->set_exclude_patterns(raw_patterns);
    emit fileActionFinished("Exclude patterns", true, "Saved exclude patterns");
}

void RCloneWrapper::set_mount_options(const QString& options_json)
{
    _config->set_mount_options(options_json);
    emit fileActionFinished("Mount options", true, "Saved mount options");
}

void RCloneWrapper::create_config(const QString& username, const QString& password, const QString& config_path)
{
    // The result is already known when the call returns, and it leaves through configCreated
    // rather than through fileActionFinished like the other settings.
    const Answer a = _config->create(username, password, config_path);
    emit configCreated(a.ok, a.message);
}

void RCloneWrapper::set_use_crypt(bool enabled)
{
    _config->set_use_crypt(enabled);
    emit fileActionFinished("Crypt", true, enabled ? "Crypt remote enabled" : "Crypt remote disabled");
}

void RCloneWrapper::create_crypt_config(const QString& password, const QString& password2)
{
    const Answer a = _config->create_crypt(password, password2);
    emit cryptConfigured(a.ok, a.message);
}

void RCloneWrapper::cancel_all_transfers()
{
    // Raised before the check, so it stays set even when the answer is "No active transfer";
    // sync_pair lowers it again before its run. Both answers report success, since they describe
    // the request and not the end of a transfer.
    _processes->cancel_flag() = true;
    if (!_transfers->active()) {
        emit fileActionFinished("Cancel transfers", true, "No active transfer");
        return;
    }
    emit progressUpdate("Cancel requested...");
    emit fileActionFinished("Cancel transfers", true, "Cancelling active transfer");
}

void RCloneWrapper::log(const QString& log)
{
    // Matched in lower case, so "RClone has been started" fits as well. The slot then drops its
    // own connection, and the next mount's starting signal makes it again; the unique connection
    // there keeps repeated starts from stacking up.
    if (log.toLower().contains(QStringLiteral("clone has been started")))
        disconnect(this, &RCloneWrapper::progressUpdate, this, &RCloneWrapper::log);
}

// ---- listing and file actions ----

void RCloneWrapper::list_files(const QString& remote_path, int generation)
{
    // Whether the encrypted remote is listed follows the setting at the moment of this call.
    _listing->list(remote_path, _config->use_crypt(), generation);
}

void RCloneWrapper::list_crypt_files(const QString& remote_path)
{
    // Lists the encrypted remote whatever the setting says. Generation 0 equals the default of
    // list_files, so it cannot mark this answer as newer or older.
    _listing->list(remote_path, true, 0);
}

void RCloneWrapper::about()
{
    _listing->about();
}

void RCloneWrapper::delete_path(const QString& remote_path)
{
    // No value leaves the choice between plain and encrypted remote to the file actions; the crypt
    // slots pass true and so fix it. Rename and mkdir work the same way.
    _files->remove(remote_path, std::nullopt);
}

void RCloneWrapper::delete_crypt_path(const QString& remote_path)
{
    _files->remove(remote_path, true);
}

void RCloneWrapper::rename_path(const QString& remote_path, const QString& new_name)
{
    _files->rename(remote_path, new_name, std::nullopt);
}

void RCloneWrapper::rename_crypt_path(const QString& remote_path, const QString& new_name)
{
    _files->rename(remote_path, new_name, true);
}

void RCloneWrapper::mkdir(const QString& remote_path)
{
    _files->make_folder(remote_path, std::nullopt);
}

void RCloneWrapper::mkdir_crypt(const QString& remote_path)
{
    _files->make_folder(remote_path, true);
}

void RCloneWrapper::paste_path(const QString& source_path, const QString& destination_folder, const QString& name,
                               const QString& mode, bool is_folder)
{
    // Unlike delete, rename and mkdir, a paste states its choice outright: false here, true in the
    // crypt slot.
    _files->paste(source_path, destination_folder, name, mode, is_folder, false);
}

void RCloneWrapper::paste_crypt_path(const QString& source_path, const QString& destination_folder, const QString& name,
                                     const QString& mode, bool is_folder)
{
    _files->paste(source_path, destination_folder, name, mode, is_folder, true);
}

void RCloneWrapper::preview_file(const QString& remote_path)
{
    _files->preview(remote_path);
}

// ---- transfers ----

void RCloneWrapper::upload_paths(const QStringList& paths, const QString& remote_path)
{
    // Uploads and downloads also pass a fixed choice, so the crypt setting is not consulted here;
    // the caller picks the matching slot.
    _updown->upload(paths, remote_path, false);
}

void RCloneWrapper::upload_crypt_paths(const QStringList& paths, const QString& remote_path)
{
    _updown->upload(paths, remote_path, true);
}

void RCloneWrapper::download_path(const QString& remote_path, const QString& destination_folder, const QString& name,
                                  bool is_folder)
{
    _updown->download(remote_path, destination_folder, name, is_folder, false);
}

void RCloneWrapper::download_crypt_path(const QString& remote_path, const QString& destination_folder,
                                        const QString& name, bool is_folder)
{
    _updown->download(remote_path, destination_folder, name, is_folder, true);
}

void RCloneWrapper::sync_pair(const QString& local_folder, const QString& remote_folder, int backup_type)
{
    // A cancel left from before belongs to no run; one sent once the start is known stops this one.
    _processes->cancel_flag() = false;
    // Must follow the reset above: a listener that cancels as soon as it hears this would
    // otherwise have its request wiped. The run returns its answer within this call, so both
    // signals enclose it, and they name the same two folders so that a listener can pair them.
    emit syncJobStarted(local_folder, remote_folder);
    const Answer a = _sync->run(local_folder, remote_folder, backup_type);
    emit syncJobFinished(local_folder, remote_folder, a.ok, a.message);
}

// ---- the drive ----

void RCloneWrapper::mount(const QString& mount_point)
{
    // Returns no result; the outcome arrives later as mountStarted, relayed from the drive part.
    _drive->mount(mount_point);
}

void RCloneWrapper::unmount()
{
    _drive->unmount();
}

bool RCloneWrapper::is_mounted()
{
    // The one slot here that returns a value, which a queued signal connection would discard, so
    // the asker has to call it directly or wait for a blocking call.
    return _drive->is_mounted();
}

void RCloneWrapper::open_mount_folder()
{
    _drive->open_folder();
}
