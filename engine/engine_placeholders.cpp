// Slots whose work other parts of the system provide. Until then each one
// does nothing visible or answers with a clear failure, never with success.
#include "engine/ftp_engine.h"

namespace {
const QString kNotYet = QStringLiteral("This is not available in this version yet.");
}

// Uploads, update check.
void FTPEngine::upload_to_path(const QVariantList&, const QString&) {}
void FTPEngine::upload_to_crypt_path(const QVariantList&, const QString&) {}

// Account information, upload links, listings.
void FTPEngine::refresh_account_info() {}
void FTPEngine::set_folder_upload_link(const QString&, bool)
{
    emit qmlFileActionFinished("Upload link", false, kNotYet);
}
void FTPEngine::list_remote_files(const QString&) {}
void FTPEngine::remote_files_listed(const QString&) {}
void FTPEngine::list_trash() {}
void FTPEngine::list_remote_files_page(const QString&, int, int, bool) {}
void FTPEngine::refresh_usage() {}

// Remote item operations.
void FTPEngine::create_remote_folder(const QString&) { emit qmlFileActionFinished("Create folder", false, kNotYet); }
void FTPEngine::create_crypt_remote_folder(const QString&)
{
    emit qmlFileActionFinished("Create folder", false, kNotYet);
}
void FTPEngine::delete_remote_item(const QString&, bool, const QString&)
{
    emit qmlFileActionFinished("Delete", false, kNotYet);
}
void FTPEngine::rename_remote_item(const QString&, const QString&, bool, const QString&, int)
{
    emit qmlFileActionFinished("Rename", false, kNotYet);
}
void FTPEngine::paste_remote_path(const QString&, const QString&, const QString&, const QString& mode, bool,
                                  const QString&, int)
{
    emit qmlFileActionFinished(mode.toLower() == "move" ? "Move" : "Copy", false, kNotYet);
}
void FTPEngine::paste_crypt_remote_path(const QString&, const QString&, const QString&, const QString& mode, bool)
{
    emit qmlFileActionFinished(mode.toLower() == "move" ? "Move" : "Copy", false, kNotYet);
}
void FTPEngine::download_remote_path(const QString&, const QString&, bool)
{
    emit qmlFileActionFinished("Download", false, kNotYet);
}
void FTPEngine::list_crypt_files(const QString&) {}
void FTPEngine::download_crypt_remote_path(const QString&, const QString&, bool)
{
    emit qmlFileActionFinished("Download", false, kNotYet);
}
void FTPEngine::delete_crypt_remote_path(const QString&) { emit qmlFileActionFinished("Delete", false, kNotYet); }
void FTPEngine::rename_crypt_remote_path(const QString&, const QString&)
{
    emit qmlFileActionFinished("Rename", false, kNotYet);
}
void FTPEngine::restore_remote_path(const QString&, bool) { emit qmlFileActionFinished("Restore", false, kNotYet); }

// Media players and previews.
void FTPEngine::open_native_media_player(const QString& url, const QString& name)
{
    open_native_media_player(url, name, QStringLiteral("video"));
}
void FTPEngine::open_native_media_player(const QString&, const QString&, const QString&) {}
void FTPEngine::open_native_video_player(const QString& url, const QString& name)
{
    open_native_media_player(url, name, QStringLiteral("video"));
}
void FTPEngine::preview_text_file(const QString&, const QString&, const QString&)
{
    emit qmlFileActionFinished("Preview", false, kNotYet);
}
void FTPEngine::request_audio_url(const QString& remote_path, const QString&, const QString&, const QString& name)
{
    emit qmlAudioUrlReady(remote_path, QString(), name, kNotYet);
}
void FTPEngine::preview_remote_file_with_meta(const QString&, const QString&, const QString&, const QString&,
                                              const QString&)
{
    emit qmlFileActionFinished("Preview", false, kNotYet);
}
void FTPEngine::_open_url(const QString&) {}


// Edit in place and new files.
void FTPEngine::save_text_file(const QString&, const QString&, const QString&, const QString&)
{
    emit qmlFileActionFinished("Save", false, kNotYet);
}
void FTPEngine::edit_file_locally(const QString&, const QString&, const QString&)
{
    emit qmlFileActionFinished("Edit", false, kNotYet);
}
void FTPEngine::_open_local_path(const QString&) { emit qmlFileActionFinished("Edit", false, kNotYet); }
void FTPEngine::_edited_file_changed(const QString&) {}
void FTPEngine::_edited_dir_changed(const QString&) {}
void FTPEngine::create_new_file(const QString&, const QString&, const QString&)
{
    emit qmlFileActionFinished("Create file", false, kNotYet);
}

// Support log, clipboard, sharing, server-side encryption.
void FTPEngine::copy_text(const QString&) { emit qmlFileActionFinished("Copy Link", false, kNotYet); }
void FTPEngine::set_public_state(const QString&, bool, bool) { emit qmlFileActionFinished("Sharing", false, kNotYet); }
void FTPEngine::share_and_copy_link(const QString&, bool, const QString&, const QString&, const QString&)
{
    emit qmlFileActionFinished("Copy Share Link", false, kNotYet);
}
void FTPEngine::encrypt_remote_item(const QString&, bool, const QString&, int)
{
    emit qmlFileActionFinished("Encrypt", false, kNotYet);
}
void FTPEngine::decrypt_remote_item(const QString&, bool, const QString&, int, const QString&)
{
    emit qmlFileActionFinished("Decrypt", false, kNotYet);
}
QString FTPEngine::clipboard_text() { return QString(); }
QString FTPEngine::read_text_key_file(const QUrl&) { return QString(); }
