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

AnimatedTrayIcon::AnimatedTrayIcon(QObject* parent) : QSystemTrayIcon(parent), logo(read_logo())
{
    movie = new QMovie(":/icons/resources/running.gif", QByteArray(), this);
    movie->setCacheMode(QMovie::CacheAll);
    connect(movie, &QMovie::frameChanged, this, &AnimatedTrayIcon::on_frame_change);
    current_frame = 0;
    setIcon(QIcon(QPixmap::fromImage(logo)));
    setToolTip("CorvaneSync");
    restore_icon = nullptr;
    movie->setSpeed(20);
}

void AnimatedTrayIcon::start_animation()
{
    if (movie->state() == QMovie::Running)
        return;
    movie->jumpToFrame(current_frame);
    movie->start();
}

void AnimatedTrayIcon::stop_animation()
{
    if (movie->state() != QMovie::Running)
        return;
    movie->stop();
    if (restore_icon)
        restore_icon();
    else
        setIcon(QIcon(QPixmap::fromImage(logo)));
}

void AnimatedTrayIcon::on_frame_change(int frame_number)
{
    current_frame = frame_number;
    const QPixmap pixmap = movie->currentPixmap();
    if (pixmap.isNull())
        return;
    // The running event loop paints the new icon; processing events here would
    // run other slots (a quit, a sign-out, a worker's answer) inside this one.
    setIcon(QIcon(pixmap));
}
