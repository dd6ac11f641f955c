#include "tray/animated_tray_icon.h"

#include <QIcon>
#include <QImageReader>
#include <QPixmap>

namespace {

// Read as a PNG: finding the format out would load every image format plug-in first.
QImage read_logo()
{
    return QImageReader(QStringLiteral(":/icons/resources/icon_large.png"), "png").read();
}

}  // namespace

AnimatedTrayIcon::AnimatedTrayIcon(QObject* parent) : QSystemTrayIcon(parent), _logo(read_logo())
{
    _movie = new QMovie(":/icons/resources/running.gif", QByteArray(), this);
    _movie->setCacheMode(QMovie::CacheAll);
    connect(_movie, &QMovie::frameChanged, this, &AnimatedTrayIcon::on_frame_change);
    _current_frame = 0;
    setIcon(QIcon(QPixmap::fromImage(_logo)));
    setToolTip("CorvaneSync");
    _restore_icon = nullptr;
    _movie->setSpeed(20);
}

void AnimatedTrayIcon::start_animation()
{
    if (_movie->state() == QMovie::Running)
        return;
    _movie->jumpToFrame(_current_frame);
    _movie->start();
}

void AnimatedTrayIcon::stop_animation()
{
    if (_movie->state() != QMovie::Running)
        return;
    _movie->stop();
    if (_restore_icon)
        _restore_icon();
    else
        setIcon(QIcon(QPixmap::fromImage(_logo)));
}

void AnimatedTrayIcon::on_frame_change(int frame_number)
{
    _current_frame = frame_number;
    const QPixmap pixmap = _movie->currentPixmap();
    if (pixmap.isNull())
        return;
    // The running event loop paints the new icon; processing events here would
    // run other slots (a quit, a sign-out, a worker's answer) inside this one.
    setIcon(QIcon(pixmap));
}
