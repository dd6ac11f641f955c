// Slots whose work other parts of the system provide. Until then each one
// does nothing visible or answers with a clear failure, never with success.
#include "engine/ftp_engine.h"

namespace {
// Shared by the failing answers here, so they read alike. Only the refusal for Vault paths in
// edit_file_locally has a text of its own.
const QString kNotYet = QStringLiteral("This is not available in this version yet.");
}

// Media players and previews.
void FTPEngine::open_native_media_player(const QString& url, const QString& name)
{
    // The form without a kind means video. It passes on to the three-argument form, whose body is
    // empty, so no player opens and no signal is sent.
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
    // Audio has its own answer signal. The empty URL goes with the reason, and the path and name
    // are handed back so that a receiver can tell which request failed.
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
void FTPEngine::edit_file_locally(const QString& remote_path, const QString&, const QString&)
{
    // Tested first, so that a path the Vault covers is refused for that reason and not answered as
    // something merely unavailable yet.
    if (vault_marks.covers(remote_path)) {
        emit qmlFileActionFinished("Edit", false, crv::engine::files::VAULT_REFUSAL);
        return;
    }
    emit qmlFileActionFinished("Edit", false, kNotYet);
}
void FTPEngine::_open_local_path(const QString&)
{
    // Answers under "Edit", the same action name edit_file_locally uses.
    emit qmlFileActionFinished("Edit", false, kNotYet);
}
// A change to an edited file or its folder has no effect here and sends no answer.
void FTPEngine::_edited_file_changed(const QString&) {}
void FTPEngine::_edited_dir_changed(const QString&) {}
void FTPEngine::create_new_file(const QString&, const QString&, const QString&)
{
    emit qmlFileActionFinished("Create file", false, kNotYet);
}
