/*
 * Queues the animation slots by name, so they run in the thread the icon lives in and the caller
 * does not wait.
 */
#include "app/tray_animation.h"

#include "app/animated_tray_icon.h"
#include "app/globals.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>

namespace crv {
namespace {

QMutex g_lock;
QPointer<QObject> g_target;

void invoke(const char* slot)
{
    QPointer<QObject> icon;
    {
        QMutexLocker lock(&g_lock);
        // Copied under the lock, which is released before the call is queued.
        icon = g_target;
    }
    if (!icon)
        icon = crv::trayIcon;
    if (icon)
        QMetaObject::invokeMethod(icon.data(), slot, Qt::QueuedConnection);
}

}  // namespace

void set_tray_animation_target(QObject* icon)
{
    QMutexLocker lock(&g_lock);
    g_target = icon;
}

void tray_start_animation()
{
    invoke("start_animation");
}
void tray_stop_animation()
{
    invoke("stop_animation");
}

}  // namespace crv
