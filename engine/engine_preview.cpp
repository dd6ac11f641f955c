// Previews and media playback: FTPEngine's forwards to its preview service and
// the wiring of its answers.
#include "engine/ftp_engine.h"
#include "engine/preview_service.h"

using crv::engine::PreviewService;

namespace {

// What the previews ask of the engine: the service, the Vault controller, the settings.
class EnginePreviewHost : public crv::engine::PreviewHost {
public:
    // Borrowed pointer: the preview service owns this host, and the engine owns the service.
    explicit EnginePreviewHost(FTPEngine* engine) : _e(engine) {}

    // The optional is passed on as it is, so an answer without a value reaches the preview service
    // as such.
    std::optional<crv::engine::Json> api_get(const QString& op, const crv::engine::ApiParams& params) override
    {
        return _e->api_get(op, params);
    }
    cor_vault_qt::CorVaultController* vault() override { return _e->vault_ui; }
    // Goes through the engine's own settings calls, so the previews share the "ui_" keys with the
    // window's settings.
    QString setting(const QString& key) override { return _e->get_setting(key); }
    void save_setting(const QString& key, const QString& value) override { _e->save_setting(key, value); }

private:
    FTPEngine* _e;
};

}  // namespace

void FTPEngine::_make_preview_service()
{
    // Has to run before any of the forwards below, and before try_disconnect, since they use
    // `_preview` without testing it. The service works on the engine's workers and starts none of
    // its own here.
    _preview = std::make_unique<PreviewService>(std::make_unique<EnginePreviewHost>(this), _workers);
    // Direct: the answers leave from the workers, as the engine's own signals always did.
    const auto direct = Qt::DirectConnection;
    PreviewService* p = _preview.get();
    // Signal joined to signal: the engine's one is emitted on whatever thread the service emitted
    // from. A receiver that lives on another thread gets it queued if it connected with Qt's
    // default type; a direct connection would run it on the worker.
    connect(p, &PreviewService::previewReady, this, &FTPEngine::qmlPreviewReady, direct);
    connect(p, &PreviewService::audioUrlReady, this, &FTPEngine::qmlAudioUrlReady, direct);
    connect(p, &PreviewService::textPreviewReady, this, &FTPEngine::qmlTextPreviewReady, direct);
    connect(p, &PreviewService::previewStatus, this, &FTPEngine::qmlPreviewStatus, direct);
    // The one answer that asks for more work: it goes out as a request to rclone, not as a result
    // for the window.
    connect(p, &PreviewService::rclonePreviewRequested, this, &FTPEngine::rclone_request_preview_file, direct);
}

void FTPEngine::preview_remote_file_with_meta(const QString& remote_path, const QString& file_code,
                                              const QString& share_link, const QString& thumbnail, const QString& name)
{
    _preview->preview_remote_file_with_meta(remote_path, file_code, share_link, thumbnail, name);
}

void FTPEngine::request_audio_url(const QString& remote_path, const QString& file_code, const QString& share_link,
                                  const QString& name)
{
    _preview->request_audio_url(remote_path, file_code, share_link, name);
}

void FTPEngine::preview_text_file(const QString& remote_path, const QString& file_code, const QString& name)
{
    _preview->preview_text_file(remote_path, file_code, name);
}

// Without a kind the player is opened for video, the same as open_native_video_player. Only the
// audio form below passes another word.
void FTPEngine::open_native_media_player(const QString& url, const QString& name)
{
    _preview->open_native_media_player(url, name, QStringLiteral("video"));
}

void FTPEngine::open_native_video_player(const QString& url, const QString& name)
{
    _preview->open_native_media_player(url, name, QStringLiteral("video"));
}

void FTPEngine::open_native_audio_player(const QString& url, const QString& name)
{
    _preview->open_native_media_player(url, name, QStringLiteral("audio"));
}

void FTPEngine::close_video_players()
{
    _preview->close_video_players();
}

void FTPEngine::open_preview_outside(const QString& url, const QString& remote_path)
{
    _preview->open_preview_outside(url, remote_path);
}

// The private slot keeps its underscore, while the service's method has none.
void FTPEngine::_open_url(const QString& url)
{
    _preview->open_url(url);
}
