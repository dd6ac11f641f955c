#include "ftp/hooks.h"

#include <QLoggingCategory>
#include <charconv>
#include <fcntl.h>
#include <mutex>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/file_utils.h"
#include "app/tray_animation.h"
#include "ftp/log.h"

namespace crv::ftp {

namespace {
std::mutex g_mutex;
Shredder g_shredder;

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
    return s ? s(path) : crv::shred_file(path);
}

void set_tray_icon(QObject* icon)
{
    crv::set_tray_animation_target(icon);
}
void tray_start_animation()
{
    crv::tray_start_animation();
}
void tray_stop_animation()
{
    crv::tray_stop_animation();
}

std::string mtime_text(double seconds)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

}  // namespace crv::ftp
