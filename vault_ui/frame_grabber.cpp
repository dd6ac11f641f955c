#include "vault_ui/frame_grabber.h"

#include "vault/service.h"

#include <QAudioOutput>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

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
    if (!_cv.wait_for(g, std::chrono::duration<double>(seconds), [this] { return _done; }))
        return std::nullopt;
    return _image;
}

// ---- one grab ----

FrameJob::FrameJob(VideoFrameGrabber* owner_, const QString& url, std::shared_ptr<GrabResult> future_, double timeout)
    : QObject(owner_)
    , owner(owner_)
    , future(std::move(future_))
{
    player = new QMediaPlayer(this);
    sink = new QVideoSink(this);
    audio = new QAudioOutput(this);
    audio->setMuted(true);
    player->setAudioOutput(audio);
    player->setVideoOutput(sink);
    timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &FrameJob::on_timeout);
    connect(sink, &QVideoSink::videoFrameChanged, this, &FrameJob::on_frame);
    connect(player, &QMediaPlayer::errorOccurred, this, &FrameJob::on_error);
    connect(player, &QMediaPlayer::mediaStatusChanged, this, &FrameJob::on_status);
    timer->start(static_cast<int>(timeout * 1000));
    player->setSource(QUrl(url));
}

int FrameJob::target_for(qint64 duration_ms)
{
    return duration_ms <= 0 || duration_ms > 2500 ? 1000 : static_cast<int>(duration_ms / 2);
}

void FrameJob::on_status(QMediaPlayer::MediaStatus status)
{
    if (done)
        return;
    if ((status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) && !seeked) {
        seeked = true;
        target = target_for(player->duration());
        player->setPosition(target);
        player->play();
    } else if (status == QMediaPlayer::InvalidMedia) {
        finish(std::nullopt);
    }
}

void FrameJob::on_frame(const QVideoFrame& frame)
{
    if (done || !frame.isValid())
        return;
    const qint64 start = frame.startTime();
    // Frames decoded before the seek took effect.
    if (start >= 0 && start < static_cast<qint64>(target) * 800)
        return;
    const QImage image = frame.toImage();
    if (image.isNull())
        return;
    finish(image);
}

void FrameJob::on_error(QMediaPlayer::Error, const QString&)
{
    finish(std::nullopt);
}

void FrameJob::on_timeout()
{
    finish(std::nullopt);
}

void FrameJob::finish(std::optional<QImage> image)
{
    if (done)
        return;
    done = true;
    timer->stop();
    if (image)
        image = image->copy();
    future->answer(std::move(image));
    // The player's teardown waits for its decoder, which may sit in a read of
    // the stream the worker is about to close: tear down a moment later.
    QTimer::singleShot(RELEASE_DELAY_MS, this, &FrameJob::release);
}

void FrameJob::release()
{
    VideoFrameGrabber* g = owner;
    connect(this, &QObject::destroyed, g, [g, self = this] { g->_jobs.erase(self); });
    deleteLater();
}

// ---- the grabber ----

VideoFrameGrabber::VideoFrameGrabber(double timeout_, QObject* parent) : QObject(parent), timeout(timeout_)
{
    qRegisterMetaType<GrabRequest>();
}

VideoFrameGrabber::~VideoFrameGrabber()
{
    abandon_all();
    // Jobs are children and go with this object; they must not reach back into it.
    for (FrameJob* job : _jobs)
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
            std::lock_guard g(_pending_lock);
            if (_abandoned)
                return std::nullopt;
            _pending.insert(future);
        }
        QMetaObject::invokeMethod(
            this, [this, request = GrabRequest{QString::fromStdString(url), future}] { _begin(request); },
            Qt::QueuedConnection);
        auto image = future->wait(timeout + gui_grace);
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
    for (const auto& f : _pending)
        f->answer(std::nullopt);
}

void VideoFrameGrabber::_begin(const GrabRequest& request)
{
    if (request.future && request.future->done())
        return;
    try {
        _jobs.insert(new FrameJob(this, request.url, request.future, timeout));
    } catch (const std::exception& e) {
        cor_vault::log(cor_vault::LogLevel::error, "cor_vault_thumbs", std::string("video frame: ") + e.what());
        if (request.future)
            request.future->answer(std::nullopt);
    }
}

}  // namespace cor_vault_thumbs
