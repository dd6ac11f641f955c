#pragma once
// What the Vault needs of the app around it: the service, the players, the
// window's answers to previews and songs, and the Transfers list. The engine
// implements it once (engine/engine_vault_host.h); tests record what it is told.

#include "vault/service.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class QObject;

namespace cor_vault_qt {

class VaultHost {
public:
    virtual ~VaultHost() = default;

    // The service call, on worker threads; none when no answer was had.
    virtual std::optional<cor_vault::Json> api_get(const std::string& op, cor_vault::Params params) = 0;
    // Where backup jobs keep what they sent.
    virtual QString state_dir() const = 0;

    // Whether the app's own player takes this format (any thread).
    virtual bool can_stream_natively(const QString& ext, const QString& kind) const = 0;
    // GUI thread: the app's own player window, or none.
    virtual QObject* open_player(const QString& url, const QString& name, const QString& kind) = 0;
    // GUI thread: the process id of the helper player; throws when it cannot start.
    virtual qint64 launch_media_helper(const QString& path, const QString& title, const QString& kind) = 0;

    // Answers to the window (any thread).
    virtual void text_preview_ready(const QString& remote_path, const QString& name, const QString& text,
                                    bool truncated) = 0;
    virtual void audio_url_ready(const QString& remote_path, const QString& url, const QString& name,
                                 const QString& message) = 0;

    // Vault uploads and downloads in the Transfers list (any thread).
    virtual void transfer_uploading(const QString& title) = 0;
    virtual void transfer_started(const QString& title) = 0;
    virtual void transfer_progress(const QString& title, double progress, int done, int total,
                                   const QString& message) = 0;
    virtual void transfer_finished(const QString& title, bool success, const QString& message) = 0;
    virtual void upload_progress(double progress) = 0;
    virtual void uploading_done() = 0;
    // Files the server encrypts go up the plain rclone way.
    virtual void rclone_upload(const QStringList& paths, const QString& remote_path) = 0;
    // The tray's note of a transfer's remote folder.
    virtual void note_path(const QString& title, const QString& folder) = 0;
};

}  // namespace cor_vault_qt
