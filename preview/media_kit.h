#pragma once
// The media players and the Vault's video frames live in a module of their own
// (libcrv_media.so, beside the executable), loaded on the first play or frame: start-up then
// loads nothing of Qt Multimedia and the dozen libraries under it. The app reaches the module
// only through this kit; the module links none of our libraries, so it holds no second copy of
// their state, and what it needs of them is handed in.
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDialog;
class QObject;

// A window's words in the person's language: an English text and the values of its places
// ("Video: %1"), filled. Without one the window speaks English.
using PlayerWords = std::function<QString(const QString& text, const QStringList& values)>;

namespace crv::media {

// What a player window reaches outside itself. An address goes to another program only when
// `may_open_outside` allows it; without `loggable_url` no address is logged.
struct PlayerOutside {
    std::function<void(const QString& path)> open_file;
    std::function<void(const QString& url)> open_link;
    std::function<bool(const QString& url)> may_open_outside;
    std::function<QString(const QString& url)> loggable_url;
};

struct PlayerRequest {
    QString url;
    QString title;
    QString kind;
    QString fallback_url;
    bool quit_on_close = false;
    PlayerWords words;
    PlayerOutside outside;
};

using FrameAnswer = std::function<void(std::optional<QImage> image)>;

class MediaKit {
public:
    virtual ~MediaKit() = default;
    // A player window, not yet shown; once closed it lets go of its source and deletes itself.
    virtual QDialog* make_player(const PlayerRequest& request) = 0;
    // Closes a window make_player made; false for any other object.
    virtual bool shut_player(QObject* window) = 0;
    // One frame of a video, muted, answered once within `timeout_s`, with nothing on a failure;
    // the job deletes itself `release_delay_ms` after its answer.
    virtual QObject* grab_frame(const QString& url, double timeout_s, int release_delay_ms, FrameAnswer answer,
                                QObject* parent) = 0;
};

// The platform layer's opening and the preview's address logging, as the app's own windows do
// them; no address may go outside until `may_open_outside` is set.
PlayerOutside app_outside();

// The kit, its module loaded on the first call (GUI thread); null, with a warning, when the
// module cannot be loaded.
MediaKit* media_kit();

}  // namespace crv::media
