#pragma once
// The tray icon: the logo at rest, the frames of running.gif while transfers
// run. The tray menu starts and stops it on the engine's transfer signals, on
// the icon's own thread.
#include <QImage>
#include <QMovie>
#include <QSystemTrayIcon>

#include <functional>

class AnimatedTrayIcon : public QSystemTrayIcon {
    Q_OBJECT
public:
    explicit AnimatedTrayIcon(QObject* parent = nullptr);

    // The logo, decoded once: the resting icon, and the picture the tray menu and the window
    // icon are made from.
    const QImage logo;
    QMovie* movie = nullptr;
    int current_frame = 0;
    // Puts the right still icon back after the animation stops (the tray menu sets it).
    std::function<void()> restore_icon;

public slots:
    void start_animation();
    void stop_animation();

private:
    void on_frame_change(int frame_number);
};
