// The media module's entry: the kit the app loads on its first play or frame (media_kit.h).
#include "preview/media_kit.h"
#include "preview/native_media_player.h"
#include "preview/video_frame_job.h"

namespace {

class Kit final : public crv::media::MediaKit {
public:
    QDialog* make_player(const crv::media::PlayerRequest& r) override
    {
        // No parent is passed, so no other widget deletes the window; it deletes itself at the end
        // of its own shutdown.
        auto* window = new NativeMediaPlayer(r.url, r.title, r.kind.isEmpty() ? QStringLiteral("video") : r.kind,
                                             r.fallback_url, nullptr, r.quit_on_close, r.words);
        // Must follow construction: until these hooks are set, the player logs no address and
        // refuses to open a link.
        window->set_outside(r.outside);
        return window;
    }

    bool shut_player(QObject* window) override
    {
        // The cast gives null for a null pointer or an object of another class, and the false
        // returned then means nothing was shut.
        auto* player = qobject_cast<NativeMediaPlayer*>(window);
        if (player)
            player->shutdown();
        return player != nullptr;
    }

    QObject* grab_frame(const QString& url, double timeout_s, int release_delay_ms, crv::media::FrameAnswer answer,
                        QObject* parent) override
    {
        return new cor_vault_thumbs::FrameJob(url, std::move(answer), timeout_s, release_delay_ms, parent);
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) crv::media::MediaKit* crv_media_kit()
{
    static Kit kit;
    return &kit;
}
