#include "rclone/rclone_wrapper.h"

// Placeholder bodies: every operation answers with a clear failure until the
// wrapper is built, never with success.
namespace {
const char* kNotReady = "The sync engine is not available in this build.";
}

RCloneWrapper::RCloneWrapper(const QString& rclone_path, QObject* parent) : QObject(parent), _rclone_path(rclone_path) {}

void RCloneWrapper::create_config(const QString&, const QString&, const QString&) { emit configCreated(false, kNotReady); }
void RCloneWrapper::mount(const QString&) { emit mountStarted(false, kNotReady); }
void RCloneWrapper::unmount() { emit mountStopped(false, kNotReady); }
void RCloneWrapper::open_mount_folder() {}
void RCloneWrapper::upload_paths(const QStringList&, const QString&) { emit fileActionFinished("upload", false, kNotReady); }
void RCloneWrapper::download_path(const QString&, const QString&, const QString&, bool) { emit fileActionFinished("download", false, kNotReady); }
void RCloneWrapper::sync_pair(const QString& l, const QString& r, int) { emit syncJobFinished(l, r, false, kNotReady); }
void RCloneWrapper::clear_two_way_state(const QString&, const QString&) {}
void RCloneWrapper::clear_local_mirror_state(const QString&, const QString&) {}
void RCloneWrapper::list_files(const QString&) { emit remoteFilesListed("[]"); }
void RCloneWrapper::about() {}
void RCloneWrapper::paste_path(const QString&, const QString&, const QString&, const QString&, bool) { emit fileActionFinished("paste", false, kNotReady); }
void RCloneWrapper::preview_file(const QString&, const QString&) {}
void RCloneWrapper::set_extra_args(const QString&) {}
void RCloneWrapper::set_exclude_patterns(const QString&) {}
void RCloneWrapper::set_mount_options(const QString&) {}
void RCloneWrapper::create_crypt_config(const QString&, const QString&) { emit cryptConfigured(false, kNotReady); }
void RCloneWrapper::set_use_crypt(bool) {}
void RCloneWrapper::mkdir(const QString&) { emit fileActionFinished("mkdir", false, kNotReady); }
void RCloneWrapper::delete_path(const QString&) { emit fileActionFinished("delete", false, kNotReady); }
void RCloneWrapper::rename_path(const QString&, const QString&) { emit fileActionFinished("rename", false, kNotReady); }
void RCloneWrapper::cancel_all_transfers() { cancel_transfer_requested = true; }
