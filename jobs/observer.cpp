/*
 * Watches folder trees with inotify and reports their changes as signals of FSMonitor. The monitor
 * pairs one InotifyWatch with one FSHandler per folder; the watch's thread first adds the folders
 * below the root, then polls and passes events to the handler, so fsEvent and watchReady are
 * emitted on that thread. Stopping has two stages: stop() only tells the thread to end, and the
 * pair waits in `retired` until reap() or close() joins it. A handler must outlive its watch's
 * thread, which decides the order of several steps here.
 */
#include "jobs/observer.h"

#include "base/log_setup.h"
#include "rclone/file_tree.h"

#include <QLoggingCategory>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace crv::jobs {

namespace {

Q_LOGGING_CATEGORY(lcWatcher, crv::logsetup::kWatcherChannel)

constexpr uint32_t kMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string errno_text(int e)
{
    return std::string(std::strerror(e));
}

// Linux inotify, one watch descriptor per directory of the tree.
class InotifyWatch final : public FolderWatch {
public:
    // Does the steps that must fail on the caller's thread: the folder check, both descriptors and
    // the watch of the root. The destructor does not run when a constructor throws, so a failing
    // step closes by hand what the steps before it opened.
    InotifyWatch(const QString& folder, const FSHandler* handler) : _handler(handler)
    {
        const std::string root = folder.toStdString();
        std::error_code ec;
        if (!std::filesystem::is_directory(root, ec))
            throw std::runtime_error("No such folder: " + root);
        _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (_fd < 0)
            throw std::runtime_error("Cannot create a watch: " + errno_text(errno));
        _wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (_wake < 0) {
            // Saved first, since close() may overwrite errno.
            const int e = errno;
            ::close(_fd);
            throw std::runtime_error("Cannot create a watch: " + errno_text(e));
        }
        const int wd = inotify_add_watch(_fd, root.c_str(), kMask | IN_ONLYDIR);
        if (wd < 0) {
            const int e = errno;
            ::close(_fd);
            ::close(_wake);
            throw std::runtime_error(root + ": " + errno_text(e));
        }
        _dirs[wd] = root;
        _root = root;
    }
    ~InotifyWatch() override
    {
        // The join comes before the closing because the thread polls both descriptors. The thread
        // sets _fd to -1 when it closes it, so it is not closed twice.
        stop();
        join();
        close_fd(_fd);
        close_fd(_wake);
    }

    // The folders below the root are added on the watch thread: a large tree
    // takes seconds to walk, and closing thousands of watches takes long too.
    void start()
    {
        _thread = std::thread([this] {
            add_tree(_root);
            // A stop during the walk leaves the tree partly watched, so it is not announced as
            // ready.
            if (!_stopping)
                emit _handler->file_monitor()->watchReady(_handler->base_dir());
            run();
            close_fd(_fd);
            // Set last, so that a join() after finished() returns true hardly waits.
            _finished = true;
        });
    }
    void stop() override
    {
        // The flag ends a walk in add_tree(), the eventfd ends the poll in run(). Nothing reads
        // the eventfd, so a stop sent before run() begins is still seen by its first poll.
        _stopping = true;
        const uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(_wake, &one, sizeof one);
    }
    void join() override
    {
        if (_thread.joinable())
            _thread.join();
    }
    bool finished() const override { return _finished; }

private:
    // Watches every folder below `dir`; folders that vanish or refuse are skipped.
    void add_tree(const std::string& dir)
    {
        std::error_code ec;
        auto it = std::filesystem::recursive_directory_iterator(
            dir, std::filesystem::directory_options::skip_permission_denied, ec);
        for (; !ec && !_stopping && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code e2;
            // is_directory() follows links, so links are sorted out before it.
            if (it->is_symlink(e2) || !it->is_directory(e2))
                continue;
            const std::string p = it->path().string();
            const int wd = inotify_add_watch(_fd, p.c_str(), kMask | IN_ONLYDIR);
            if (wd >= 0)
                _dirs[wd] = p;
        }
    }

    // The thread closes the inotify descriptor; the wake-up one stays for stop().
    void close_fd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void emit_event(const char* kind, const std::string& path, bool is_dir)
    {
        // Two-way's downloads in the making are no change of the person's.
        if (_stopping || crv::rclone::in_staging_folder(path))
            return;
        const FSEvent e{QString::fromLatin1(kind), QString::fromStdString(path), QString(), is_dir};
        const QString k = e.event_type;
        if (k == "created")
            _handler->on_created(e);
        else if (k == "deleted")
            _handler->on_deleted(e);
        else if (k == "modified")
            _handler->on_modified(e);
        else
            _handler->on_moved(e);
    }

    void run()
    {
        // Aligned because the events are read in place. The buffer must hold at least one event
        // with the longest name, 16 + 255 + 1 = 272 bytes; a read returns whole events only.
        alignas(inotify_event) char buf[16384];
        pollfd fds[2] = {{_fd, POLLIN, 0}, {_wake, POLLIN, 0}};
        while (true) {
            const int rc = ::poll(fds, 2, -1);
            if (rc < 0) {
                if (errno == EINTR)
                    continue;
                qCWarning(lcWatcher, "Watch of %s ended: %s", qUtf8Printable(_handler->base_dir()),
                          errno_text(errno).c_str());
                return;
            }
            // Tested before the inotify descriptor, so a stop wins over events still queued.
            if (fds[1].revents)
                return;
            const ssize_t len = ::read(_fd, buf, sizeof buf);
            if (len <= 0)
                continue;
            // Lives for one read: a move whose two halves arrive in different reads gives two
            // events.
            std::set<uint32_t> moved_from;
            for (char* p = buf; p < buf + len;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(p);
                // `len` counts the zero padding after the name too: a header of 16 bytes with len
                // 16 moves p on by 32.
                p += sizeof(inotify_event) + ev->len;
                handle(*ev, moved_from);
            }
        }
    }

    void handle(const inotify_event& ev, std::set<uint32_t>& moved_from)
    {
        // An overflow belongs to no watch (its wd is -1), so it must be handled before the lookup
        // below, which would drop it.
        if (ev.mask & IN_Q_OVERFLOW) {
            qCDebug(lcWatcher, "Event queue overflow in %s", qUtf8Printable(_handler->base_dir()));
            emit_event("modified", _dirs.begin()->second, true);
            return;
        }
        // The kernel's last event for a descriptor, sent once its folder is gone or its watch
        // removed.
        if (ev.mask & IN_IGNORED) {
            _dirs.erase(ev.wd);
            return;
        }
        auto it = _dirs.find(ev.wd);
        if (it == _dirs.end())
            return;
        // The watch of /data/docs and the name a.txt give /data/docs/a.txt. An event about the
        // watched folder itself has no name, and the path then ends in a slash.
        const std::string path = it->second + "/" + (ev.len ? std::string(ev.name) : std::string());
        const bool is_dir = (ev.mask & IN_ISDIR) != 0;
        if (ev.mask & IN_CREATE) {
            if (is_dir)
                watch_new_dir(path);
            emit_event("created", path, is_dir);
        } else if (ev.mask & IN_DELETE) {
            emit_event("deleted", path, is_dir);
        } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
            emit_event("modified", path, is_dir);
        } else if (ev.mask & IN_MOVED_FROM) {
            // Noted even when emit_event() drops the event, so a rename out of a staging folder
            // stays silent if both halves come in one read.
            moved_from.insert(ev.cookie);
            emit_event("moved", path, is_dir);
        } else if (ev.mask & IN_MOVED_TO) {
            if (is_dir)
                watch_new_dir(path);
            // One move inside the tree is one event.
            if (!moved_from.count(ev.cookie))
                emit_event("moved", path, is_dir);
        }
    }

    void watch_new_dir(const std::string& path)
    {
        // Watch first, walk second: a subfolder made in between is found by the walk or reported
        // by the watch. For a folder already watched inotify returns the same descriptor, so after
        // a move inside the tree its entry takes the new path.
        const int wd = inotify_add_watch(_fd, path.c_str(), kMask | IN_ONLYDIR);
        if (wd >= 0)
            _dirs[wd] = path;
        add_tree(path);
    }

    const FSHandler* _handler;
    std::string _root;
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _finished{false};
    int _fd = -1;
    int _wake = -1;
    std::unordered_map<int, std::string> _dirs;  // the watch thread's own after start
    std::thread _thread;
};

}  // namespace

// Runs on the watch's thread. The key comes from dispatch(), for example ["created", "", false]:
// receivers learn the folder and the kind of change, not the path.
void FSHandler::log_message(const QVariantList& event_key) const
{
    QVariantMap payload;
    payload.insert(QStringLiteral("base_dir"), _base_dir);
    payload.insert(QStringLiteral("event_key"), event_key);
    emit _file_monitor->fsEvent(payload);
}

FSMonitor::~FSMonitor()
{
    // Running threads emit through this object, so they must end before its members and its
    // QObject base are destroyed.
    close();
}

void FSMonitor::start_monitoring(const QString& folder)
{
    if (observers.count(folder))
        return;
    setupFileWatcher(folder);
}

void FSMonitor::setupFileWatcher(const QString& folder)
{
    reap();
    auto handler = std::make_unique<FSHandler>(this, folder);
    // A throw here leaves both maps as they were.
    auto watch = std::make_unique<InotifyWatch>(folder, handler.get());
    watch->start();
    // Watch before handler: if the folder already had a pair, this assignment destroys the old
    // watch, which joins its thread while the old handler still exists.
    observers[folder] = std::move(watch);
    handlers[folder] = std::move(handler);
}

void FSMonitor::stop_monitoring(const QString& folder)
{
    auto it = observers.find(folder);
    if (it == observers.end())
        return;
    // The watch thread ends by itself; it keeps its handler until it is joined.
    it->second->stop();
    retired.push_back({std::move(it->second), std::move(handlers[folder])});
    observers.erase(it);
    handlers.erase(folder);
    reap();
}

void FSMonitor::reap()
{
    // A thread that is still ending keeps its place in the list until a later call, so the caller
    // does not wait for it.
    std::erase_if(retired, [](Retired& r) {
        if (!r.watch->finished())
            return false;
        r.watch->join();
        return true;
    });
}

void FSMonitor::close()
{
    // Copied first, as stop_monitoring() erases from `observers`. All watches are told to stop
    // before the joins below, so their threads wind down side by side.
    QStringList folders;
    for (const auto& [f, w] : observers)
        folders << f;
    for (const QString& f : folders)
        stop_monitoring(f);
    for (Retired& r : retired)
        r.watch->join();
    retired.clear();
}

}  // namespace crv::jobs
