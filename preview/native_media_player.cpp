/*
 * Plays one source in a dialog and steers it with buttons and sliders. The constructor builds the
 * widgets, connects them and sets the source; playback starts when the window is shown. From then
 * on the player's signals drive the button text, the slider and the time label, while the user's
 * actions go back to the player. A first error switches once to the fallback address, if there is
 * one. Both ways of closing lead to shutdown, which hides the window and leaves the release and
 * deletion to a timer.
 */
#include "preview/native_media_player.h"

#include <QApplication>
#include <QAudioOutput>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace {

Q_LOGGING_CATEGORY(lc_player, "preview.player")

const char* const kStyle = R"(
QDialog { background: #101317; }
QVideoWidget { background: #05080c; border-radius: 10px; }
QPushButton { background: #1677ff; color: white; border: 0; border-radius: 8px; padding: 8px 14px; font-weight: 600; }
QPushButton:hover { background: #2f86ff; }
QPushButton:pressed { background: #0f63d6; }
QPushButton#secondaryButton { background: #20252d; color: #f4f7fb; border: 1px solid #2d343d; }
QPushButton#secondaryButton:hover { background: #2a303a; }
QSlider::groove:horizontal { height: 6px; background: #2d343d; border-radius: 3px; }
QSlider::sub-page:horizontal { background: #1677ff; border-radius: 3px; }
QSlider::handle:horizontal { width: 16px; height: 16px; margin: -5px 0; border-radius: 8px; background: #ffffff; border: 2px solid #1677ff; }
QLabel { color: #aab4c0; }
)";

const char* const kAudioPanel = "QLabel { background: #151f2b; color: #f4f7fb; border: 1px solid #253244; "
                                "border-radius: 12px; font-size: 24px; font-weight: 700; }";

// The switch has no default, so a value it doesn't list falls through and is logged as its number.
QString error_name(QMediaPlayer::Error error)
{
    switch (error) {
    case QMediaPlayer::NoError:
        return QStringLiteral("NoError");
    case QMediaPlayer::ResourceError:
        return QStringLiteral("ResourceError");
    case QMediaPlayer::FormatError:
        return QStringLiteral("FormatError");
    case QMediaPlayer::NetworkError:
        return QStringLiteral("NetworkError");
    case QMediaPlayer::AccessDeniedError:
        return QStringLiteral("AccessDeniedError");
    }
    return QString::number(static_cast<int>(error));
}

}  // namespace

// A local path is logged as it is; an address never whole.
QString NativeMediaPlayer::_loggable(const QString& source) const
{
    if (source.startsWith('/'))
        return source;
    // Without the app's hook nothing here knows which part of an address may be shown, so a fixed
    // text stands in for it.
    return _outside.loggable_url ? _outside.loggable_url(source) : QStringLiteral("(an address)");
}

NativeMediaPlayer::NativeMediaPlayer(const QString& url, const QString& title, const QString& kind_,
                                     const QString& fallback_url, QWidget* parent, bool quit_on_close_,
                                     PlayerWords words)
    : QDialog(parent)
    , _kind(kind_.isEmpty() ? QStringLiteral("video") : kind_)
    , _quit_on_close(quit_on_close_)
    , _words(std::move(words))
{
    const QString heading = title.isEmpty() ? _say(QStringLiteral("Media Preview")) : title;
    setWindowTitle(heading);
    resize(900, 560);
    setMinimumSize(520, 320);
    setStyleSheet(kStyle);

    _ui.video = new QVideoWidget(this);
    _ui.video->setStyleSheet("background: #05080c;");
    _ui.player = new QMediaPlayer(this);
    _ui.audio = new QAudioOutput(this);
    // Matches the volume slider's starting value of 100, which is set before its signal is
    // connected and so does not reach the audio output.
    _ui.audio->setVolume(1.0);
    // With no output device Qt's audio thread crashes on the first sound: play the picture alone.
    const bool can_sound = !QMediaDevices::audioOutputs().isEmpty();
    if (can_sound)
        _ui.player->setAudioOutput(_ui.audio);
    _ui.player->setVideoOutput(_ui.video);

    _make_controls(heading, can_sound);
    _lay_out();

    // show_error reads these three, so they are in place before the source is set and can fail.
    _url = url;
    _fallback_url = fallback_url;
    _tried_fallback = false;

    _connect_controls();

    // Comes last, so that duration and error signals raised by loading find their slots connected.
    // fromUserInput turns an absolute path into a file address, so the same argument may be a path
    // or a link.
    _ui.player->setSource(QUrl::fromUserInput(url));
}

void NativeMediaPlayer::_make_controls(const QString& heading, bool can_sound)
{
    // Starts as "Pause" because playback begins as soon as the window is shown; update_state keeps
    // it right afterwards.
    _ui.play_button = new QPushButton(_say("Pause"), this);
    _ui.restart_button = new QPushButton(_say("Restart"), this);
    _ui.restart_button->setObjectName("secondaryButton");
    _ui.open_button = new QPushButton(_say("Open External"), this);
    _ui.open_button->setObjectName("secondaryButton");
    _ui.time_label = new QLabel("00:00 / 00:00", this);
    _ui.time_label->setMinimumWidth(104);
    _ui.time_label->setAlignment(Qt::AlignCenter);
    _ui.time_label->setStyleSheet("color: #657383;");
    _ui.seek_slider = new QSlider(Qt::Horizontal, this);
    // There is nothing to seek in until update_duration learns the length.
    _ui.seek_slider->setRange(0, 0);
    _ui.volume_slider = new QSlider(Qt::Horizontal, this);
    _ui.volume_slider->setRange(0, 100);
    _ui.volume_slider->setValue(100);
    _ui.volume_slider->setFixedWidth(110);
    _ui.volume_label = new QLabel(_say("Volume"), this);
    _ui.volume_label->setStyleSheet("color: #657383;");
    // With no output device there is no sound to adjust, so the control is greyed out rather than
    // left to move without effect.
    _ui.volume_slider->setEnabled(can_sound);
    _ui.volume_label->setEnabled(can_sound);
    _ui.status_label = new QLabel(QString(), this);
    _ui.status_label->setStyleSheet("color: #657383;");
    // Lets the user select and copy an error message.
    _ui.status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _ui.title_label = new QLabel(heading, this);
    _ui.title_label->setStyleSheet("color: #f4f7fb; font-size: 15px; font-weight: 700;");
    _ui.title_label->setWordWrap(false);
    _ui.audio_art = new QLabel(_say("Audio Preview"), this);
    _ui.audio_art->setAlignment(Qt::AlignCenter);
    _ui.audio_art->setMinimumHeight(260);
    _ui.audio_art->setStyleSheet(kAudioPanel);
}

void NativeMediaPlayer::_lay_out()
{
    auto* seek_row = new QHBoxLayout();
    seek_row->addWidget(_ui.time_label);
    seek_row->addWidget(_ui.seek_slider, 1);
    auto* controls = new QHBoxLayout();
    controls->addWidget(_ui.play_button);
    controls->addWidget(_ui.restart_button);
    controls->addWidget(_ui.open_button);
    controls->addStretch(1);
    controls->addWidget(_ui.volume_label);
    controls->addWidget(_ui.volume_slider);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    layout->addWidget(_ui.title_label);
    // Both panels exist whatever the kind; every kind but "audio" shows the video widget. The
    // panel left out of the layout has to be hidden, or as a child of the window it would appear
    // unplaced on top of the rest.
    const bool audio_kind = _kind == "audio";
    layout->addWidget(audio_kind ? static_cast<QWidget*>(_ui.audio_art) : _ui.video, 1);
    (audio_kind ? static_cast<QWidget*>(_ui.video) : _ui.audio_art)->hide();
    layout->addLayout(seek_row);
    layout->addLayout(controls);
    layout->addWidget(_ui.status_label);
}

void NativeMediaPlayer::_connect_controls()
{
    connect(_ui.play_button, &QPushButton::clicked, this, &NativeMediaPlayer::toggle_play);
    connect(_ui.restart_button, &QPushButton::clicked, this, &NativeMediaPlayer::restart);
    connect(_ui.open_button, &QPushButton::clicked, this, &NativeMediaPlayer::open_external);
    connect(_ui.seek_slider, &QSlider::sliderPressed, this, &NativeMediaPlayer::begin_seek);
    connect(_ui.seek_slider, &QSlider::sliderMoved, this, &NativeMediaPlayer::preview_seek);
    connect(_ui.seek_slider, &QSlider::sliderReleased, this, &NativeMediaPlayer::finish_seek);
    // The slider counts in percent and the audio output from 0 to 1, so 35 becomes 0.35.
    connect(_ui.volume_slider, &QSlider::valueChanged, this,
            [this](int v) { _ui.audio->setVolume(static_cast<float>(v / 100.0)); });
    connect(_ui.player, &QMediaPlayer::errorOccurred, this, &NativeMediaPlayer::show_error);
    connect(_ui.player, &QMediaPlayer::playbackStateChanged, this, &NativeMediaPlayer::update_state);
    connect(_ui.player, &QMediaPlayer::durationChanged, this, &NativeMediaPlayer::update_duration);
    connect(_ui.player, &QMediaPlayer::positionChanged, this, &NativeMediaPlayer::update_position);
}

QString NativeMediaPlayer::_say(const QString& text, const QStringList& values) const
{
    // The app's translator gets the text with its placeholder and the values apart. Without one
    // the English text is used, and the first value alone replaces "%1"; further values are
    // ignored.
    if (_words)
        return _words(text, values);
    QString out = text;
    return values.isEmpty() ? out : out.replace(QStringLiteral("%1"), values.first());
}

QString NativeMediaPlayer::format_ms(qint64 value)
{
    // Rounds down to whole seconds and treats a negative time as zero. For 3725000 ms the total is
    // 3725 s: 1 hour with 125 s left, which is 2 minutes and 5 seconds, shown as "1:02:05". Below
    // one hour the hours are left out, so 59999 ms gives "00:59".
    const qint64 total = std::max<qint64>(0, value / 1000);
    const qint64 hours = total / 3600, rest = total % 3600;
    const qint64 minutes = rest / 60, seconds = rest % 60;
    const auto two = [](qint64 v) { return QString::number(v).rightJustified(2, '0'); };
    if (hours > 0)
        return QString::number(hours) + ":" + two(minutes) + ":" + two(seconds);
    return two(minutes) + ":" + two(seconds);
}

void NativeMediaPlayer::set_may_open_outside(std::function<bool(const QString&)> check)
{
    // Replaces this one hook and leaves the others; a later set_outside overwrites it along with
    // them.
    _outside.may_open_outside = std::move(check);
}

void NativeMediaPlayer::set_outside(crv::media::PlayerOutside outside)
{
    _outside = std::move(outside);
}

void NativeMediaPlayer::open_external()
{
    // _url is the source now in use, so after a switch this opens the fallback and not the first
    // address.
    const QUrl target = QUrl::fromUserInput(_url);
    if (target.isLocalFile()) {
        if (_outside.open_file)
            _outside.open_file(target.toLocalFile());
        // A local file ends here with or without a hook, so it never meets the check meant for
        // links.
        return;
    }
    // A direct link and a loopback stream carry their token: such an address reaches another
    // program only through a private file, and a Vault stream (decrypted data) not at all.
    if (!_outside.may_open_outside || !_outside.open_link || !_outside.may_open_outside(_url)) {
        _ui.status_label->setText(_say(QStringLiteral("This link cannot be opened with another application.")));
        return;
    }
    _outside.open_link(target.toString(QUrl::FullyEncoded));
}

void NativeMediaPlayer::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs on every show, so a paused window that is hidden and shown again resumes playing.
    _ui.player->play();
}

void NativeMediaPlayer::closeEvent(QCloseEvent* event)
{
    // Refusing the event keeps Qt from closing the window itself; shutdown hides it now and
    // deletes it after the player has let go.
    event->ignore();
    shutdown();
}

void NativeMediaPlayer::reject()
{
    // QDialog::reject is not called, so this path does not emit `rejected` or `finished`; owners
    // have to watch `destroyed`.
    shutdown();
}

void NativeMediaPlayer::toggle_play()
{
    // Paused and stopped both lead to play, so the button also starts a source that has run to its
    // end.
    if (_ui.player->playbackState() == QMediaPlayer::PlayingState)
        _ui.player->pause();
    else
        _ui.player->play();
}

void NativeMediaPlayer::restart()
{
    _ui.player->setPosition(0);
    _ui.player->play();
}

void NativeMediaPlayer::update_state(QMediaPlayer::PlaybackState state)
{
    _ui.play_button->setText(_say(state == QMediaPlayer::PlayingState ? "Pause" : "Play"));
}

void NativeMediaPlayer::begin_seek()
{
    // While this is set, update_position leaves the slider alone; otherwise each report from the
    // player would pull the handle out of the user's hand.
    _seeking = true;
}

void NativeMediaPlayer::preview_seek(int position)
{
    // Moves just the label; the player itself jumps once, on release, instead of at each step of
    // the drag.
    update_time_label(position, _ui.player->duration());
}

void NativeMediaPlayer::finish_seek()
{
    // The jump comes before the flag is cleared, so a position reported during the call can't move
    // the slider yet.
    _ui.player->setPosition(_ui.seek_slider->value());
    _seeking = false;
}

void NativeMediaPlayer::update_duration(qint64 duration)
{
    // The slider counts milliseconds, so its value serves directly as a player position. An int
    // holds a little over 24 days of them. A negative duration counts as zero.
    _ui.seek_slider->setRange(0, static_cast<int>(std::max<qint64>(0, duration)));
    update_time_label(_ui.player->position(), duration);
}

void NativeMediaPlayer::update_position(qint64 position)
{
    if (_seeking)
        return;
    // setValue does not emit sliderMoved when no drag is going on, so this does not come back as a
    // seek.
    _ui.seek_slider->setValue(static_cast<int>(position));
    update_time_label(position, _ui.player->duration());
}

void NativeMediaPlayer::update_time_label(qint64 position, qint64 duration)
{
    _ui.time_label->setText(format_ms(position) + " / " + format_ms(duration));
}

void NativeMediaPlayer::show_error(QMediaPlayer::Error error, const QString& error_string)
{
    if (!_fallback_url.isEmpty() && !_tried_fallback) {
        // Set before the new source, so that an error from the fallback, even one raised inside
        // setSource, goes to the message below instead of starting the fallback again.
        _tried_fallback = true;
        qCWarning(lc_player).noquote() << "Media player error " + error_name(error) + ": " + error_string +
                                              "; retrying fallback url=" + _loggable(_fallback_url) +
                                              "; original=" + _loggable(_url);
        _ui.status_label->setText(_say("Video: retrying direct stream..."));
        // From here on the log and "Open External" work with the address that is really playing.
        _url = _fallback_url;
        _ui.player->setSource(QUrl::fromUserInput(_fallback_url));
        _ui.player->play();
        return;
    }
    if (error_string.isEmpty())
        return;
    qCWarning(lc_player).noquote() << "Media player error " + error_name(error) + ": " + error_string +
                                          "; url=" + _loggable(_url);
    _ui.status_label->setText(_say("Video: %1", {error_string}));
}

void NativeMediaPlayer::shutdown()
{
    // The close button, Escape and the kit can all ask to close; a second request within the delay
    // must not start a second timer.
    if (_closing)
        return;
    _closing = true;
    hide();
    _ui.player->stop();
    // The timer is bound to the window, so it is dropped if someone deletes the window first.
    QTimer::singleShot(150, this, &NativeMediaPlayer::finish_shutdown);
}

void NativeMediaPlayer::finish_shutdown()
{
    _ui.player->stop();
    // The source and both outputs are detached while the widgets still exist; deleteLater then
    // waits for the event loop, so no slot now running loses its object.
    _ui.player->setSource(QUrl());
    _ui.player->setVideoOutput(nullptr);
    _ui.player->setAudioOutput(nullptr);
    deleteLater();
    // Posted to the application and not to the window, so it still runs once the window is gone.
    if (_quit_on_close)
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}
