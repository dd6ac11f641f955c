#pragma once
// One audio or video source in a window of its own, played with Qt Multimedia.
// The window hides at once when asked to close and lets go of its source
// 150 ms later; only then is it deleted (owners wait for `destroyed`).
// Part of the media module (media_kit.h): the app makes it through the kit.
#include "preview/media_kit.h"

#include <QDialog>
#include <QMediaPlayer>
#include <QString>
#include <QStringList>

#include <functional>

class QAudioOutput;
class QLabel;
class QPushButton;
class QSlider;
class QVideoWidget;

// The window's own widgets and its player, all children of the window.
struct PlayerControls {
    QVideoWidget* video = nullptr;
    QMediaPlayer* player = nullptr;
    QAudioOutput* audio = nullptr;
    QPushButton* play_button = nullptr;
    QPushButton* restart_button = nullptr;
    QPushButton* open_button = nullptr;
    QLabel* time_label = nullptr;
    QSlider* seek_slider = nullptr;
    QSlider* volume_slider = nullptr;
    QLabel* volume_label = nullptr;
    QLabel* status_label = nullptr;
    QLabel* title_label = nullptr;
    QLabel* audio_art = nullptr;
};

class NativeMediaPlayer : public QDialog {
    Q_OBJECT
public:
    explicit NativeMediaPlayer(const QString& url, const QString& title = QStringLiteral("Media Preview"),
                               const QString& kind = QStringLiteral("video"), const QString& fallback_url = QString(),
                               QWidget* parent = nullptr, bool quit_on_close = false, PlayerWords words = {});

    static QString format_ms(qint64 value);

    void toggle_play();
    void restart();
    void update_state(QMediaPlayer::PlaybackState state);
    void begin_seek();
    void preview_seek(int position);
    void finish_seek();
    void update_duration(qint64 duration);
    void update_position(qint64 position);
    void update_time_label(qint64 position, qint64 duration);
    void show_error(QMediaPlayer::Error error, const QString& error_string);
    void shutdown();
    void finish_shutdown();
    // "Open External": a local file goes to its default application; an address only when the
    // check set here allows it (the preview pane's rule), and never on a command line.
    void open_external();
    void set_may_open_outside(std::function<bool(const QString& url)> check);
    // Opening outside and logging addresses, as the app does them.
    void set_outside(crv::media::PlayerOutside outside);

    const QString& kind() const { return _kind; }

    // Escape closes the window the same way as its close button.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend struct NativeMediaPlayerTestAccess;

    QString _say(const QString& text, const QStringList& values = {}) const;
    QString _loggable(const QString& source) const;
    void _make_controls(const QString& heading, bool can_sound);
    void _lay_out();
    void _connect_controls();
    const QString _kind;
    const bool _quit_on_close = false;
    PlayerWords _words;
    PlayerControls _ui;

    QString _url;
    QString _fallback_url;
    bool _tried_fallback = false;
    bool _seeking = false;
    bool _closing = false;
    crv::media::PlayerOutside _outside;
};
