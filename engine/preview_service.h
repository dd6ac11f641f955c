#pragma once
// Previews and media playback behind the file page: the dispatcher, the music
// player's addresses, the loopback preview proxy, the built-in and outside
// players, download and play, and text previews. Calls that wait on the
// network run on the engine's workers; the answers leave through the signals,
// emitted on those workers.
#include "engine/api.h"
#include "engine/workers.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace cor_vault_qt {
class CorVaultController;
}
namespace crv::preview {
class PreviewProxy;
}

namespace crv::engine {

// What the previews need of the engine.
class PreviewHost {
public:
    virtual ~PreviewHost() = default;
    // One call of the service API; nothing when no readable answer came. Any thread.
    virtual std::optional<Json> api_get(const QString& op, const ApiParams& params) = 0;
    // The Vault controller, once there is one.
    virtual cor_vault_qt::CorVaultController* vault() = 0;
    virtual QString setting(const QString& key) = 0;
    virtual void save_setting(const QString& key, const QString& value) = 0;
};

class PreviewService : public QObject {
    Q_OBJECT

public:
    static constexpr int TEXT_PREVIEW_LIMIT = 2 * 1024 * 1024;

    // Wipes the preview copies of an earlier run.
    PreviewService(std::unique_ptr<PreviewHost> host, Workers& workers, QObject* parent = nullptr);
    ~PreviewService() override;

    // The dispatcher.
    void preview_remote_file(const QString& remote_path);
    void preview_remote_file_with_meta(const QString& remote_path, const QString& file_code, const QString& share_link,
                                       const QString& thumbnail, const QString& name);
    void request_audio_url(const QString& remote_path, const QString& file_code, const QString& share_link,
                           const QString& name);
    void preview_text_file(const QString& remote_path, const QString& file_code, const QString& name);
    // The file's download link; empty when the service gave none. Any thread.
    QString direct_link_for(const QString& remote_path, const QString& file_code);
    // Opens an address outside the app when it is of a kind that may be opened.
    void open_url(const QString& url);
    // The preview card's "open with the default app": a link (which may carry a token) through a
    // private file, never on a command line; a local copy only from this run's preview folder.
    void open_preview_outside(const QString& url, const QString& remote_path);

    // The preview proxy.
    void ensure_preview_proxy();
    QString make_preview_proxy_url(const QString& direct_url, const QString& name, const QString& kind);
    QString preview_direct_url_for_proxy_url(const QString& preview_url);
    std::pair<bool, QString> check_preview_proxy_url(const QString& preview_url);
    int preview_proxy_port() const;

    // Players. Direct calls may choose the player kind; the window, or none for an empty URL.
    QObject* open_native_media_player(const QString& url, const QString& name, const QString& kind);
    const QList<QObject*>& video_players() const { return _video_players; }
    // Each open player window closes (hidden at once, deleted a moment later).
    void close_video_players();
    // Starts the media-player helper; its process id. Throws std::runtime_error.
    qint64 launch_media_helper(const QString& file_path, const QString& title, const QString& kind);
    // remote_path: the file these answer for (the card takes only its own).
    void ask_media_preview_choice(const QString& source_url, const QString& name, const QString& kind,
                                  const QString& remote_path = {});
    void open_in_external_player(const QString& source_url, const QString& remote_path = {});
    QString choose_external_player();
    void download_and_play_media(const QString& source_url, const QString& name, const QString& kind,
                                 const QString& remote_path = {});

    // The private folder of preview copies; wiped at start and at sign-out.
    static QString preview_folder();
    static void clear_preview_folders();
    void sign_out();
    void stop();

    // The helper program; empty: this executable. Tests point it elsewhere.
    QString media_helper_program;
    // Picks an outside player; tests replace the file chooser.
    std::function<QString()> pick_external_player;
    long preview_download_timeout_ms = 60000;

signals:
    // Every answer of a preview names the file it answers for.
    void previewReady(const QString& url, const QString& kind, const QString& name, const QString& remotePath);
    void audioUrlReady(const QString& remotePath, const QString& url, const QString& name, const QString& message);
    void textPreviewReady(const QString& remotePath, const QString& name, const QString& text, bool truncated);
    void previewStatus(const QString& remotePath, bool success, const QString& message);
    // No link to show: the rclone wrapper copies the file and opens it.
    void rclonePreviewRequested(const QString& remotePath, const QString& name);

private:
    // The first TEXT_PREVIEW_LIMIT bytes as text and whether the file reached it. Throws on failure.
    std::pair<QString, bool> _fetch_text(const QString& url);
    bool _open_vault_item(const QString& remote_path, const QString& file_code);
    // A file whose folder's Vault state is unknown takes no plain road: asked first, then again.
    bool _vault_unknown(const QString& remote_path, std::function<void()> retry,
                        std::function<void(const QString&)> refuse);

    std::unique_ptr<PreviewHost> _host;
    Workers& _workers;
    std::unique_ptr<crv::preview::PreviewProxy> _proxy;
    QList<QObject*> _video_players;
};

}  // namespace crv::engine
