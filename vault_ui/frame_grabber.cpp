/*
 * Lets a worker thread block while the GUI thread fetches one video frame. grab registers a
 * GrabResult in _pending, queues _begin to the object's own thread and waits; _begin has the media
 * kit start a job whose callback fills that result. The first answer wins, whether it comes from
 * the job, a failure, the worker's time-out or abandon_all. _jobs stays on the GUI thread, while
 * _pending and _abandoned are shared under _pending_lock.
 */
#include "vault_ui/frame_grabber.h"

#include "preview/media_kit.h"
#include "vault/service.h"

#include <QThread>

#include <chrono>

namespace cor_vault_thumbs {

void GrabResult::answer(std::optional<QImage> image)
{
    {
        std::lock_guard g(_m);
        if (_done)
            return;
        _done = true;
        _image = std::move(image);
    }
    _cv.notify_all();
}

bool GrabResult::done() const
{
    std::lock_guard g(_m);
    return _done;
}

std::optional<QImage> GrabResult::wait(double seconds)
{
    std::unique_lock g(_m);
    // The predicate covers an answer given before the wait began as well as spurious wake-ups.
    if (!_cv.wait_for(g, std::chrono::duration<double>(seconds), [this] { return _done; }))
        return std::nullopt;
    return _image;
}

// ---- the grabber ----

VideoFrameGrabber::VideoFrameGrabber(double timeout_, QObject* parent) : QObject(parent), _timeout(timeout_)
{
    qRegisterMetaType<GrabRequest>();
}

VideoFrameGrabber::~VideoFrameGrabber()
{
    // Blocked workers are released first, since no queued _begin will run for them any more.
    abandon_all();
    // Jobs are children and go with this object; they must not reach back into it.
    for (QObject* job : _jobs)
        job->disconnect(this);
    _jobs.clear();
}

std::optional<QImage> VideoFrameGrabber::grab(const std::string& url)
{
    // On the GUI thread the wait would hold up the very loop that makes the frame.
    if (QThread::currentThread() == thread())
        return std::nullopt;
    try {
        auto future = std::make_shared<GrabResult>();
        {
            // Checking the flag and inserting under one lock leaves no gap: either abandon_all
            // finds this result, or this call sees _abandoned.
            std::lock_guard g(_pending_lock);
            if (_abandoned)
                return std::nullopt;
            _pending.insert(future);
        }
        QMetaObject::invokeMethod(
            this, [this, request = GrabRequest{QString::fromStdString(url), future}] { _begin(request); },
            Qt::QueuedConnection);
        // A 10-second time-out with the default grace lets the worker wait up to 18 seconds.
        auto image = future->wait(_timeout + _gui_grace);
        // Given up: a GUI thread that comes to it later starts no player for nobody.
        future->answer(std::nullopt);
        std::lock_guard g(_pending_lock);
        _pending.erase(future);
        return image;
    } catch (...) {
        return std::nullopt;
    }
}

void VideoFrameGrabber::abandon_all()
{
    std::lock_guard g(_pending_lock);
    _abandoned = true;
    // Takes the result's own mutex inside _pending_lock; code holding the former must not ask for
    // the latter.
    for (const auto& f : _pending)
        f->answer(std::nullopt);
}

void VideoFrameGrabber::_begin(const GrabRequest& request)
{
    if (request.future && request.future->done())
        return;
    try {
        crv::media::MediaKit* kit = crv::media::media_kit();
        if (!kit)
            throw std::runtime_error("no media module");
        // The callback shares ownership of the result, so a late answer is harmless after the
        // worker has left.
        auto answer = [future = request.future](std::optional<QImage> image) {
            if (future)
                future->answer(std::move(image));
        };
        QObject* job = kit->grab_frame(request.url, _timeout, RELEASE_DELAY_MS, std::move(answer), this);
        _jobs.insert(job);
        // Drops the pointer as soon as the job dies, so the destructor doesn't touch a deleted
        // object.
        connect(job, &QObject::destroyed, this, [this, job] { _jobs.erase(job); });
    } catch (const std::exception& e) {
        cor_vault::log(cor_vault::LogLevel::error, "cor_vault_thumbs", std::string("video frame: ") + e.what());
        if (request.future)
            request.future->answer(std::nullopt);
    }
}

}  // namespace cor_vault_thumbs
