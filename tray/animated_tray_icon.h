#pragma once
// The tray icon: the logo at rest, the frames of running.gif while transfers
// run. The tray menu starts and stops it on the engine's transfer signals, on
// the icon's own thread.
#include <QImage>
#include <QMovie>
#include <QSystemTrayIcon>

#include <functional>
#include <utility>

class AnimatedTrayIcon : public QSystemTrayIcon {
    Q_OBJECT
public:
    explicit AnimatedTrayIcon(QObject* parent = nullptr);

    // The logo, decoded once: the resting icon, and the picture the tray menu and the window
    // icon are made from.
    const QImage& logo() const { return _logo; }
    QMovie* movie() const { return _movie; }
    int current_frame() const { return _current_frame; }
    // Puts the right still icon back after the animation stops (the tray menu sets it).
    const std::function<void()>& restore_icon() const { return _restore_icon; }
    void set_restore_icon(std::function<void()> restore) { _restore_icon = std::move(restore); }

public slots:
    void start_animation();
    void stop_animation();

private:
    void on_frame_change(int frame_number);

    const QImage _logo;
    QMovie* _movie = nullptr;
    int _current_frame = 0;
    std::function<void()> _restore_icon;
};
