#pragma once
// One frame of a video, taken on the GUI thread (where a media player must
// live) for a worker thread that blocks until the frame or a failure arrives.
// The player reads the Vault's decrypted loopback stream muted; nothing of the
// video reaches the disk. The player itself is the media module's (preview/media_kit.h),
// loaded with the first grab.

#include "vault_ui/thumbs.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace cor_vault_thumbs {

// A one-shot answer shared by the waiting worker and the job on the GUI thread.
class GrabResult {
public:
    // The first answer stands.
    void answer(std::optional<QImage> image);
    bool done() const;
    // The answer, or nothing when seconds pass first.
    std::optional<QImage> wait(double seconds);

private:
    mutable std::mutex _m;
    std::condition_variable _cv;
    bool _done = false;
    std::optional<QImage> _image;
};

struct GrabRequest {
    QString url;
    std::shared_ptr<GrabResult> future;
};

class VideoFrameGrabber : public QObject {
    Q_OBJECT
public:
    explicit VideoFrameGrabber(double timeout = VIDEO_TIMEOUT, QObject* parent = nullptr);
    ~VideoFrameGrabber() override;

    // Blocking; worker threads only (on the GUI thread the wait would starve the frame).
    std::optional<QImage> grab(const std::string& url);
    // Answers every grab under way with nothing (the owner is going away).
    void abandon_all();
    std::size_t live_jobs() const { return _jobs.size(); }

    double timeout() const { return _timeout; }
    // How much longer than the time-out a worker waits for a GUI thread that never serves its grab.
    void set_gui_grace(double seconds) { _gui_grace = seconds; }

private:
    // GUI thread: starts the grab a worker asked for.
    void _begin(const cor_vault_thumbs::GrabRequest& request);

    const double _timeout;
    double _gui_grace = 8.0;
    std::set<QObject*> _jobs;  // GUI thread only
    std::mutex _pending_lock;
    std::set<std::shared_ptr<GrabResult>> _pending;  // grabs whose worker still waits
    bool _abandoned = false;
};

}  // namespace cor_vault_thumbs

Q_DECLARE_METATYPE(cor_vault_thumbs::GrabRequest)
