// Slots whose work other parts of the system provide. Until then each one
// does nothing visible or answers with a clear failure, never with success.
#include "engine/ftp_engine.h"

namespace {
const QString kNotYet = QStringLiteral("This is not available in this version yet.");
}

// Sync jobs.
void FTPEngine::submit_task(const QString&, const QString&, int, bool, const QString&, const QString&, bool) {}
void FTPEngine::delete_task(int) {}
void FTPEngine::update_task_status(bool, int) {}
void FTPEngine::update_job_settings(int, const QString&, const QString&, bool) {}
void FTPEngine::run_job_now(int) {}
void FTPEngine::set_sync_paused(bool) {}
void FTPEngine::retry_failed() {}
void FTPEngine::_on_job_skipped(const QString&, const QString&) {}
void FTPEngine::sync_job_started(const QString&, const QString&) {}
void FTPEngine::sync_job_finished(const QString&, const QString&, bool, const QString&) {}
QString FTPEngine::get_sync_jobs_json() { return QStringLiteral("[]"); }
void FTPEngine::run_config_for_local_folder(const QString&) {}
void FTPEngine::scheduler_tick() {}
void FTPEngine::filesystem_event(const QVariantMap&) {}
void FTPEngine::load_sync_configs() {}

// Transfers.
void FTPEngine::transfer_started(const QString&) {}
void FTPEngine::transfer_progress(const QString&, double, int, int, const QString&) {}
void FTPEngine::transfer_finished(const QString&, bool, const QString&) {}
void FTPEngine::cancel_all_transfers() { emit qmlFileActionFinished("Cancel transfers", false, kNotYet); }

// Update check.
void FTPEngine::check_for_updates() {}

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

// Languages.
QString FTPEngine::get_languages() { return QStringLiteral("[]"); }
QString FTPEngine::get_language_strings(const QString&) { return QStringLiteral("{}"); }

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
void FTPEngine::prepare_support_email() { emit qmlFileActionFinished("Support log", false, kNotYet); }
// rclone settings pages.
void FTPEngine::save_rclone_extra_args(const QString&) {}
void FTPEngine::save_rclone_exclude_patterns(const QString&) {}
QString FTPEngine::get_rclone_exclude_patterns() { return rclone_exclude_patterns; }
void FTPEngine::save_advanced_settings(const QString&)
{
    emit qmlFileActionFinished("Advanced settings", false, kNotYet);
}
QString FTPEngine::get_advanced_settings()
{
    const QVariant v = db->read("advanced_settings");
    if (!v.isValid() || crv::engine::is_settings_null(v) || v.toString().isEmpty())
        return QStringLiteral("{}");
    return v.toString();
}
void FTPEngine::save_rclone_mount_options(const QString&) {}
QString FTPEngine::get_rclone_mount_options() { return rclone_mount_options; }
