/*
 * Holds the shredder and tray icon the application hands in, and passes calls on to them. One
 * mutex guards both globals; the functions copy the value under the lock and use it after release.
 */
#include "ftp/hooks.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <charconv>
#include <fcntl.h>
#include <mutex>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/file_utils.h"
#include "ftp/log.h"

namespace crv::ftp {

namespace {
std::mutex g_mutex;
Shredder g_shredder;
QPointer<QObject> g_tray;

// Posted, so worker threads never touch the icon themselves.
void animate(const char* slot)
{
    QPointer<QObject> icon;
    {
        std::lock_guard lock(g_mutex);
        icon = g_tray;
    }
    if (icon)
        QMetaObject::invokeMethod(icon.data(), slot, Qt::QueuedConnection);
}

}  // namespace

void set_shredder(Shredder shredder)
{
    std::lock_guard lock(g_mutex);
    g_shredder = std::move(shredder);
}

bool shred_file(const std::string& path)
{
    Shredder s;
    {
        std::lock_guard lock(g_mutex);
        s = g_shredder;
    }
    // Called without the lock, so a long deletion does not hold up other threads and the shredder
    // may itself call set_shredder.
    return s ? s(path) : crv::shred_file(path);
}

void set_tray_icon(QObject* icon)
{
    std::lock_guard lock(g_mutex);
    g_tray = icon;
}
void tray_start_animation()
{
    animate("start_animation");
}
void tray_stop_animation()
{
    animate("stop_animation");
}

std::string mtime_text(double seconds)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    // 1700000000.0 comes out as 1700000000 and gets .0 here, while 1700000000.5 stays as it is.
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

}  // namespace crv::ftp
