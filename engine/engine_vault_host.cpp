/*
 * Carries the Vault controller's requests to the engine. Service calls, players and paths are
 * forwarded and their results returned, while news of previews and transfers goes out as the
 * engine's own signals, so Vault transfers reach the same listeners as the engine's, the tray
 * relay among them. The only state is the engine pointer.
 */
#include "engine/engine_vault_host.h"

#include "engine/ftp_engine.h"
#include "engine/preview_service.h"
#include "preview/media_types.h"

#include <QFileInfo>

namespace crv::engine {

std::optional<cor_vault::Json> EngineVaultHost::api_get(const std::string& op, cor_vault::Params params)
{
    // Rebuilt pair by pair in the order given, with the std::string bytes read as UTF-8.
    ApiParams p;
    for (auto& [k, v] : params)
        p.append({QString::fromStdString(k), QString::fromStdString(v)});
    return _e->api_get(QString::fromStdString(op), p);
}

QString EngineVaultHost::state_dir() const
{
    // The folder that holds the engine's database, made absolute; it follows wherever db_path
    // points.
    return QFileInfo(_e->db_path()).absolutePath();
}

bool EngineVaultHost::can_stream_natively(const QString& ext, const QString& kind) const
{
    return crv::preview::can_stream_natively(ext, kind);
}

QObject* EngineVaultHost::open_player(const QString& url, const QString& name, const QString& kind)
{
    return _e->preview().open_native_media_player(url, name, kind);
}

qint64 EngineVaultHost::launch_media_helper(const QString& path, const QString& title, const QString& kind)
{
    return _e->preview().launch_media_helper(path, title, kind);
}

void EngineVaultHost::text_preview_ready(const QString& remote_path, const QString& name, const QString& text,
                                         bool truncated)
{
    emit _e->qmlTextPreviewReady(remote_path, name, text, truncated);
}

void EngineVaultHost::audio_url_ready(const QString& remote_path, const QString& url, const QString& name,
                                      const QString& message)
{
    emit _e->qmlAudioUrlReady(remote_path, url, name, message);
}

void EngineVaultHost::transfer_uploading(const QString&)
{
    // The Transfers list learns of the upload from transfer_started.
}

void EngineVaultHost::transfer_started(const QString& title)
{
    // The tray relay is connected directly to this signal, so its part runs on the thread that
    // makes this call.
    emit _e->qmlTransferStarted(title);
}

void EngineVaultHost::transfer_progress(const QString& title, double progress, int done, int total,
                                        const QString& message)
{
    // The title is all that ties progress and finish to the start, so the three calls for one
    // transfer need the same title.
    emit _e->qmlTransferProgress(title, progress, done, total, message);
}

void EngineVaultHost::transfer_finished(const QString& title, bool success, const QString& message)
{
    emit _e->qmlTransferFinished(title, success, message);
}

void EngineVaultHost::upload_progress(double progress)
{
    emit _e->qmlUploadProgress(progress);
}

void EngineVaultHost::uploading_done()
{
    emit _e->qmlUserNotifyFileUploadingDone();
}

void EngineVaultHost::rclone_upload(const QStringList& paths, const QString& remote_path)
{
    // The signal takes a list of variants, so the string list is converted, one entry for each
    // path in the same order.
    emit _e->rclone_request_upload(QVariant(paths).toList(), remote_path);
}

void EngineVaultHost::note_path(const QString& title, const QString& folder)
{
    // The tray status can be absent; the note is then dropped and the transfer itself is not
    // affected.
    if (_e->tray_status())
        _e->tray_status()->note_path(title, folder);
}

}  // namespace crv::engine
