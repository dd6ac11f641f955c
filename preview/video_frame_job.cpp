/*
 * Fetches one still image from a video by loading it, seeking a little way in and playing until a
 * usable frame arrives. Frame, error, bad status and timeout all end in finish(), which answers
 * once and then schedules the job's own deletion. The flag it sets turns later signals into no-ops
 * while the player waits to be torn down.
 */
#include "preview/video_frame_job.h"

#include <QAudioOutput>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace cor_vault_thumbs {

FrameJob::FrameJob(const QString& url, crv::media::FrameAnswer answer, double timeout, int release_delay_ms,
                   QObject* parent)
    : QObject(parent)
    , _answer(std::move(answer))
    , _release_delay_ms(release_delay_ms)
{
    _player = new QMediaPlayer(this);
    _sink = new QVideoSink(this);
    _audio = new QAudioOutput(this);
    _audio->setMuted(true);
    _player->setAudioOutput(_audio);
    _player->setVideoOutput(_sink);
    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &FrameJob::on_timeout);
    connect(_sink, &QVideoSink::videoFrameChanged, this, &FrameJob::on_frame);
    connect(_player, &QMediaPlayer::errorOccurred, this, &FrameJob::on_error);
    connect(_player, &QMediaPlayer::mediaStatusChanged, this, &FrameJob::on_status);
    // The timeout is in seconds. Timer and connections are in place before the source is set, so a
    // failure reported while it loads still reaches finish().
    _timer->start(static_cast<int>(timeout * 1000));
    _player->setSource(QUrl(url));
}

int FrameJob::target_for(qint64 duration_ms)
{
    // A 2000 ms clip gives 1000, a 2500 ms clip 1250, and a longer or unknown one 1000.
    return duration_ms <= 0 || duration_ms > 2500 ? 1000 : static_cast<int>(duration_ms / 2);
}

void FrameJob::on_status(QMediaPlayer::MediaStatus status)
{
    if (_done)
        return;
    // Both states can occur in one load; the flag keeps the second from seeking again.
    if ((status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) && !_seeked) {
        _seeked = true;
        _target = target_for(_player->duration());
        _player->setPosition(_target);
        _player->play();
    } else if (status == QMediaPlayer::InvalidMedia) {
        finish(std::nullopt);
    }
}

void FrameJob::on_frame(const QVideoFrame& frame)
{
    if (_done || !frame.isValid())
        return;
    // Start time is in microseconds and the target in milliseconds, so the factor 800 means 80
    // percent: a target of 1000 refuses frames before 800000. A negative start means unknown and
    // is let through.
    const qint64 start = frame.startTime();
    // Frames decoded before the seek took effect.
    if (start >= 0 && start < static_cast<qint64>(_target) * 800)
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
    if (_done)
        return;
    // Set before the answer runs, so a call back into finish() returns at once.
    _done = true;
    _timer->stop();
    if (image)
        image = image->copy();
    _answer(std::move(image));
    QTimer::singleShot(_release_delay_ms, this, &FrameJob::release);
}

void FrameJob::release()
{
    deleteLater();
}

}  // namespace cor_vault_thumbs
