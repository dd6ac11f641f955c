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

#include "ftp/log.h"

namespace crv::ftp {

namespace {
std::mutex g_mutex;
Shredder g_shredder;
QPointer<QObject> g_tray;

void invoke_tray(const char* slot) {
    QPointer<QObject> icon;
    {
        std::lock_guard lock(g_mutex);
        icon = g_tray;
    }
    if (icon) QMetaObject::invokeMethod(icon.data(), slot, Qt::QueuedConnection);
}
}  // namespace

void set_shredder(Shredder shredder) {
    std::lock_guard lock(g_mutex);
    g_shredder = std::move(shredder);
}

bool shred_file(const std::string& path) {
    Shredder s;
    {
        std::lock_guard lock(g_mutex);
        s = g_shredder;
    }
    return s ? s(path) : local_shred_file(path);
}

bool local_shred_file(const std::string& path, int passes, std::size_t chunk) {
    const QString qpath = QString::fromStdString(path);
    // O_NOFOLLOW: a link is never followed to overwrite some other file.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        qCWarning(lcFtp).noquote() << "Cannot shred: " + qpath + " does not exist or is not a file";
        return false;
    }
    bool ok = true;
    std::vector<unsigned char> buf(chunk);
    for (int pass = 0; ok && pass < passes && st.st_size > 0; ++pass) {
        if (lseek(fd, 0, SEEK_SET) != 0) ok = false;
        off_t left = st.st_size;
        while (ok && left > 0) {
            std::size_t n = static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(chunk)));
            if (RAND_bytes(buf.data(), static_cast<int>(n)) != 1) { ok = false; break; }
            std::size_t off = 0;
            while (off < n) {
                ssize_t w = ::write(fd, buf.data() + off, n - off);
                if (w <= 0) { ok = false; break; }
                off += static_cast<std::size_t>(w);
            }
            left -= static_cast<off_t>(n);
        }
        if (ok && fsync(fd) != 0) ok = false;
    }
    ::close(fd);
    if (!ok || ::unlink(path.c_str()) != 0) {
        qCWarning(lcFtp).noquote() << "Error shredding file " + qpath + ": " + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    qCDebug(lcFtp).noquote() << "Successfully shredded file: " + qpath;
    return true;
}

void set_tray_icon(QObject* icon) {
    std::lock_guard lock(g_mutex);
    g_tray = icon;
}

void tray_start_animation() { invoke_tray("start_animation"); }
void tray_stop_animation() { invoke_tray("stop_animation"); }

std::string mtime_text(double seconds) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

}  // namespace crv::ftp
