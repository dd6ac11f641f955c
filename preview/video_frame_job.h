#pragma once
// One frame of a video for the Vault's thumbnails: a muted player with a video sink, one seek
// and a time limit, on the GUI thread (where a media player must live). Part of the media
// module (media_kit.h).
#include "preview/media_kit.h"

#include <QMediaPlayer>
#include <QObject>

class QAudioOutput;
class QTimer;
class QVideoFrame;
class QVideoSink;

namespace cor_vault_thumbs {

class FrameJob : public QObject {
    Q_OBJECT
public:
    // `release_delay_ms`: the player's teardown waits for its decoder, which may sit in a read of
    // the stream the worker is about to close, so it is torn down this long after the answer.
    FrameJob(const QString& url, crv::media::FrameAnswer answer, double timeout, int release_delay_ms, QObject* parent);

    void finish(std::optional<QImage> image);
    // The seek target for a duration in ms (0 or less: unknown).
    static int target_for(qint64 duration_ms);

public slots:
    void on_frame(const QVideoFrame& frame);
    void on_error(QMediaPlayer::Error error, const QString& text);
    void on_timeout();
    void on_status(QMediaPlayer::MediaStatus status);
    void release();

private:
    const crv::media::FrameAnswer _answer;
    const int _release_delay_ms;
    bool _done = false;
    int _target = 1000;  // ms
    bool _seeked = false;
    QMediaPlayer* _player = nullptr;
    QVideoSink* _sink = nullptr;
    QAudioOutput* _audio = nullptr;
    QTimer* _timer = nullptr;
};

}  // namespace cor_vault_thumbs
