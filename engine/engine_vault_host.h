/*
 * Fulfils the VaultHost interface on top of one FTPEngine, so the Vault controller can work
 * without knowing the engine. Calls with a result hand back the engine's answer, and the void ones
 * mostly become engine signals.
 */
#pragma once
// The Vault controller's host: the engine's service call, players, window
// signals, rclone upload and the tray's note of a transfer's folder.
#include "vault_ui/vault_host.h"

// Declared outside the namespace below: inside it, this would name a different class,
// crv::engine::FTPEngine.
class FTPEngine;

namespace crv::engine {

class EngineVaultHost final : public cor_vault_qt::VaultHost {
public:
    // The engine is used without a null check in the methods, so it has to be a real one.
    explicit EngineVaultHost(FTPEngine* engine) : _e(engine) {}

    std::optional<cor_vault::Json> api_get(const std::string& op, cor_vault::Params params) override;
    QString state_dir() const override;
    bool can_stream_natively(const QString& ext, const QString& kind) const override;
    QObject* open_player(const QString& url, const QString& name, const QString& kind) override;
    qint64 launch_media_helper(const QString& path, const QString& title, const QString& kind) override;
    void text_preview_ready(const QString& remote_path, const QString& name, const QString& text,
                            bool truncated) override;
    void audio_url_ready(const QString& remote_path, const QString& url, const QString& name,
                         const QString& message) override;
    // Has no effect in this host; transfer_started is the call that announces an upload.
    void transfer_uploading(const QString& title) override;
    void transfer_started(const QString& title) override;
    void transfer_progress(const QString& title, double progress, int done, int total, const QString& message) override;
    void transfer_finished(const QString& title, bool success, const QString& message) override;
    void upload_progress(double progress) override;
    void uploading_done() override;
    void rclone_upload(const QStringList& paths, const QString& remote_path) override;
    void note_path(const QString& title, const QString& folder) override;

private:
    // Borrowed, not owned: the engine must outlive this host.
    FTPEngine* _e;
};

}  // namespace crv::engine
