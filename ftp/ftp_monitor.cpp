/*
 * Mirrors server folders into local ones by polling: one thread per folder pair lists the server
 * tree, compares it with what the last cycle saw, then fetches, deletes and refreshes local files.
 * run() connects and takes the first listings through _begin(), then repeats _cycle(), and
 * _recover() reconnects when a cycle throws. The thread works with the FTP connection, while
 * _conn_mutex lets stop() abort it from another thread. A cycle changes local files and the sync
 * database together under modified_lock. MultiDirectoryFTPDownloader owns the monitors, passes
 * their signals on, and waits for their threads before it destroys them.
 */
#include "ftp/ftp_monitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>

#include "ftp/fs_walk.h"
#include "ftp/ftp_text.h"
#include "ftp/hooks.h"
#include "ftp/log.h"
#include "ftp/sync_db.h"

namespace fs = std::filesystem;

namespace crv::ftp {

namespace {

// Empty parts are kept and the result is never empty: "/a/b" gives "", "a", "b", and an empty text
// gives one empty part. safe_relative() relies on this to catch a doubled or trailing slash.
std::vector<std::string> split_slash(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = text.find('/', start);
        parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos)
            return parts;
        start = pos + 1;
    }
}

std::string join_set(const std::set<std::string>& items)
{
    std::string out = "{";
    for (const auto& i : items) {
        // More than the opening brace means an item is already there; even an empty name adds two
        // quotes, so the test holds.
        if (out.size() > 1)
            out += ", ";
        out += "'" + i + "'";
    }
    return out + "}";
}

// A name from a listing becomes part of a local path only when it is a plain name.
bool safe_relative(const std::string& rel)
{
    // A NUL has to be refused because the system calls take C strings and would see only the part
    // before it.
    if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string::npos || rel.find('\0') != std::string::npos)
        return false;
    // Checked part by part, so "a/../b" and "a//b" are refused while "a..b" passes.
    for (const auto& part : split_slash(rel))
        if (part.empty() || part == "." || part == "..")
            return false;
    return true;
}

// A name as it may appear in a log line: no control characters, not too long.
QString printable(const std::string& text)
{
    // The cut counts bytes, so it may split a UTF-8 character; fromUtf8() then shows a replacement
    // character. The dots depend on the full length, not on the shortened copy.
    std::string out = text.substr(0, 160);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size())) + (text.size() > 160 ? "..." : "");
}

// write() may take only part of the data, so the loop moves on by what was accepted until nothing
// is left. A signal that interrupts it is retried; other failures throw. The path serves only the
// error text.
void write_all(int fd, const char* data, std::size_t n, const std::string& path)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            throw std::system_error(errno, std::generic_category(), "cannot write " + path);
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace

// Nothing connects here: the settings are copied, and the first connection is made in _begin() on
// the monitor's own thread.
FTPDirectoryMonitor::FTPDirectoryMonitor(const SyncConfig& config_, const QString& host, const QString& port,
                                         const QString& user, const QString& pass)
    : _config(config_)
    , _ftp_host(host)
    , _ftp_port(port)
    , _ftp_user(user)
    , _ftp_pass(pass)
{}

FTPDirectoryMonitor::~FTPDirectoryMonitor()
{
    // The thread uses the members, so it must have ended before they are destroyed.
    stop();
}

void FTPDirectoryMonitor::start()
{
    // Set before the thread starts, because connect_to_ftp() gives up when it finds the flag
    // false.
    _running = true;
    if (!isRunning())
        QThread::start();
}

void FTPDirectoryMonitor::stop()
{
    // The flag must fall before the abort. A connection being set up then either is already in
    // ftp_conn and gets aborted, or is stored later and connect_to_ftp() sees the flag.
    _running = false;
    {
        std::lock_guard lock(_conn_mutex);
        if (ftp_conn)
            ftp_conn->abort();
    }
    {
        // The flag changes outside this mutex. Taking the mutex before notifying keeps the wake-up
        // from falling between the check in pause() and its sleep, where it would be lost.
        std::lock_guard lock(_wait_mutex);
        _wake.notify_all();
    }
    wait();
}

void FTPDirectoryMonitor::pause(double seconds)
{
    std::unique_lock lock(_wait_mutex);
    // Returns early once _running is false, and at once if it already is, so even a pause of a
    // minute does not hold up stop().
    _wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !_running.load(); });
}

ImplicitFTP_TLS& FTPDirectoryMonitor::conn()
{
    if (!ftp_conn)
        throw FtpError(FtpErrorKind::NotConnected, "Not connected to an FTP server");
    return *ftp_conn;
}

// Replaces the connection with a new one and logs in. Call it on the monitor thread while _running
// is set. Each call leaves a new client in ftp_conn, even when connecting or logging in then
// fails.
void FTPDirectoryMonitor::connect_to_ftp()
{
    auto client = std::make_unique<ImplicitFTP_TLS>(std::string(), std::string(), std::string(), std::string(),
                                                    _limits.client_timeout);
    {
        std::lock_guard lock(_conn_mutex);
        // Only the swap is under the lock, so stop() never waits for the old client to close or
        // for the new one to connect.
        ftp_conn.swap(client);
    }
    client.reset();  // the previous client, closed here on the monitor thread
    int port = parse_port(_ftp_port.toStdString());
    // Checked after the swap: a stop() that came earlier could only abort the old client, and this
    // check keeps the new one from connecting.
    if (!_running)
        throw FtpError(FtpErrorKind::NotConnected, "Stopped");
    ftp_conn->connect(_ftp_host.toStdString(), port);
    try {
        ftp_conn->login(_ftp_user.toStdString(), _ftp_pass.toStdString());
    } catch (const FtpError& e) {
        // NotConnected from the login is just a consequence; the stored connect error is the
        // cause, so that is what callers get to see.
        if (e.kind() == FtpErrorKind::NotConnected && ftp_conn->last_connect_error())
            throw *ftp_conn->last_connect_error();
        throw;
    }
}

// Walks down from the root one part at a time, creating a folder only where entering it fails. An
// Argument error goes straight up; after other FTP errors mkd() is tried, and its own failure ends
// the call.
void FTPDirectoryMonitor::force_mkdir_path(const std::string& path)
{
    auto& c = conn();
    c.cwd("/");
    for (const auto& part : split_slash(path)) {
        try {
            c.cwd(part);
        } catch (const FtpError& e) {
            if (e.kind() == FtpErrorKind::Argument)
                throw;
            c.mkd(part);
            c.cwd(part);
        }
    }
}

void FTPDirectoryMonitor::enter_path(const std::string& path)
{
    auto& c = conn();
    // Starting at the root makes the result independent of the folder an earlier call left the
    // connection in.
    c.cwd("/");
    for (const auto& part : split_slash(path))
        c.cwd(part);
}

std::string FTPDirectoryMonitor::remote_join(const std::string& rel) const
{
    return join_path(_config.remote_folder.toStdString(), rel);
}

void FTPDirectoryMonitor::warn_once(const std::string& what, const std::string& why)
{
    if (_warned.insert(what).second)
        qCWarning(lcFtp).noquote() << "Skipping " + printable(what) + ": " + QString::fromUtf8(why);
}

// Walks the tree with an explicit stack and returns file paths relative to the configured remote
// folder, not to dir_path. An exception discards everything found so far, so a caller never takes
// a partial listing for a complete one and deletes files because of it.
std::vector<std::string> FTPDirectoryMonitor::list_ftp_files(const std::string& dir_path)
{
    auto& c = conn();
    const std::string back = c.pwd();
    const std::string remote = _config.remote_folder.toStdString();
    std::vector<std::string> result;
    std::vector<std::pair<std::string, int>> stack{{dir_path, 0}};
    std::size_t entries = 0;
    while (!stack.empty()) {
        auto [folder, depth] = stack.back();
        stack.pop_back();
        // Walking never creates folders: a folder that vanished fails the listing instead of
        // reading as empty, which would delete every local copy.
        enter_path(folder);
        std::vector<std::string> lines;
        c.retrlines("LIST " + folder, [&](const std::string& line) {
            // A server that lists without end must not keep the walk going for ever.
            if (++entries > _limits.max_listing_entries)
                throw FtpError(FtpErrorKind::Protocol, "The server folder " + dir_path + " lists more than " +
                                                           std::to_string(_limits.max_listing_entries) +
                                                           " entries; the listing was stopped");
            lines.push_back(line);
        });
        for (const auto& line : lines) {
            const std::optional<ListEntry> entry = parse_list_line(line);
            if (!entry)
                continue;
            const bool is_folder = entry->kind == ListEntry::Kind::Folder;
            // A folder's entries for itself and its parent name nothing to copy.
            if (is_folder && (entry->name == "." || entry->name == ".."))
                continue;
            const std::string full = join_path(folder, entry->name);
            if (std::string why = name_problem(entry->name); !why.empty()) {
                // A link's name can arrive as "name -> some/path", which name_problem() rejects
                // for its slash; this reason tells the user more.
                if (entry->kind == ListEntry::Kind::Link && entry->name.find(" -> ") != std::string::npos)
                    why = "a link into another folder is not copied";
                warn_once(full, why);
                continue;
            }
            if (is_folder) {
                // The start folder has depth 0, so with a limit of 64 a folder at depth 64 is
                // still entered and one at 65 ends the listing.
                if (depth + 1 > _limits.max_depth)
                    throw FtpError(FtpErrorKind::Protocol, "The server folder " + dir_path + " is more than " +
                                                               std::to_string(_limits.max_depth) +
                                                               " levels deep; the listing was stopped");
                stack.emplace_back(full, depth + 1);
            } else {
                std::string rel = relative_path(full, remote);
                // Each name has passed on its own; this checks the whole relative path, which is
                // later joined to the local folder.
                if (!safe_relative(rel)) {
                    warn_once(full, "not a plain file name");
                    continue;
                }
                result.push_back(rel);
            }
        }
    }
    c.cwd(back);
    return result;
}

std::vector<std::string> FTPDirectoryMonitor::list_local_files(const std::string& dir_path)
{
    std::vector<std::string> out;
    std::error_code ec;
    // A missing folder, or an error while looking at it, gives an empty list instead of an
    // exception. At start-up every server file then counts as added.
    if (!fs::is_directory(dir_path, ec))
        return out;
    walk(dir_path, [&](const WalkDir& d) {
        for (const auto& f : d.files) {
            out.push_back(relative_path(join_path(d.root, f), dir_path));
        }
    });
    return out;
}

std::string FTPDirectoryMonitor::local_rel(const std::string& local_path) const
{
    return relative_path(local_path, _config.local_folder.toStdString());
}

// Fetches one server file, given relative to the remote folder, into local_path. It throws on
// failure and leaves the tray animation running; back_off() stops it for files that are put on
// hold.
void FTPDirectoryMonitor::download_file(const std::string& ftp_path, const std::string& local_path)
{
    // The local side first: a link below the local folder is never followed, so a
    // download cannot land outside it.
    const std::string root = _config.local_folder.toStdString();
    // The path is split so that later calls work on a name relative to an open folder descriptor,
    // not on a full path that could change meaning meanwhile.
    const auto [rel_dir, local_name] = split_last(local_rel(local_path));
    fs::create_directories(root);
    FolderBelow dir(root, rel_dir, true);
    if (dir.entry_type(local_name) == S_IFLNK)
        throw LinkedPath("a symbolic link stands at " + local_path);

    tray_start_animation();
    std::string server = remote_join(ftp_path);
    // "/srv/data/a.txt" becomes folder "/srv/data" and name "a.txt"; RETR then needs only the bare
    // name in the entered folder.
    std::size_t slash = server.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : server.substr(0, slash);
    std::string name = slash == std::string::npos ? server : server.substr(slash + 1);
    // Only the start-up creates server folders: one that vanished since is an error here.
    enter_path(folder.empty() ? "/" : folder);
    // Written beside the target and renamed over it only when complete, so a failed
    // transfer leaves the earlier copy as it was.
    const std::string part = local_name.size() + 5 <= NAME_MAX
                                 ? local_name + ".part"
                                 : ".crv-" + std::to_string(std::hash<std::string>{}(local_name)) + ".part";
    // The ".part" suffix adds five bytes; where that would pass NAME_MAX, a hash of the name
    // stands in. O_TRUNC discards what an interrupted run left, and O_NOFOLLOW makes the open fail
    // if a link has taken the name.
    int fd = ::openat(dir.fd(), part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + local_path + ".part");
    try {
        conn().retrbinary("RETR " + name,
                          [&](const char* data, std::size_t n) { write_all(fd, data, n, local_path + ".part"); });
        // Closed once only: the number may belong to another thread's file right after.
        const int closed = ::close(std::exchange(fd, -1));
        // close() can be the first call to report a failed write, so its result must be known
        // before the old copy is replaced.
        if (closed != 0)
            throw std::system_error(errno, std::generic_category(), "cannot write " + local_path + ".part");
        // Both names lie in the same open folder, so the rename stays on one file system and swaps
        // the file in a single step.
        if (::renameat(dir.fd(), part.c_str(), dir.fd(), local_name.c_str()) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot replace " + local_path);
    } catch (...) {
        // After the close above fd is -1, which keeps this handler from closing it twice.
        if (fd >= 0)
            ::close(fd);
        ::unlinkat(dir.fd(), part.c_str(), 0);
        throw;
    }
    tray_stop_animation();
}

// Asks the server for the size and goes back to the folder it started from. An empty result means
// no size was obtained, which _refresh_changed() treats as a reason to download.
std::optional<std::int64_t> FTPDirectoryMonitor::get_ftp_file_size(const std::string& ftp_path)
{
    auto& c = conn();
    const std::string back = c.pwd();
    std::string server = remote_join(ftp_path);
    std::replace(server.begin(), server.end(), '\\', '/');
    std::size_t slash = server.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : server.substr(0, slash);
    enter_path(folder.empty() ? "/" : folder);
    auto size = c.size(server);
    c.cwd(back);
    return size;
}

// A file that is already gone counts as deleted, while a folder is an error. If the entry itself
// is a symbolic link, unlinkat() removes the link and leaves its target alone.
void FTPDirectoryMonitor::delete_local_file(const std::string& local_path)
{
    const auto [rel_dir, name] = split_last(local_rel(local_path));
    FolderBelow dir(_config.local_folder.toStdString(), rel_dir, false);
    const int type = dir.entry_type(name);
    if (type == -1)
        return;
    if (type == S_IFDIR)
        throw std::runtime_error("not a file: " + local_path);
    // ENOENT is accepted because the file may vanish between the type check and this call.
    if (::unlinkat(dir.fd(), name.c_str(), 0) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), "cannot delete " + local_path);
}

// Stricter than deletion: a link throws LinkedPath, which callers warn about once, and a missing
// or non-regular entry throws a runtime_error.
std::int64_t FTPDirectoryMonitor::local_size(const std::string& local_path) const
{
    const auto [rel_dir, name] = split_last(local_rel(local_path));
    FolderBelow dir(_config.local_folder.toStdString(), rel_dir, false);
    std::int64_t size = 0;
    const int type = dir.entry_type(name, &size);
    if (type == S_IFLNK)
        throw LinkedPath("a symbolic link stands at " + local_path);
    if (type != S_IFREG)
        throw std::runtime_error("no local file " + local_path);
    return size;
}

double FTPDirectoryMonitor::failure_pause(bool reconnected) const
{
    // The first failure with a good reconnection goes on at once; then the pause doubles.
    if (reconnected && _failures <= 1)
        return 0;
    double pause = _limits.retry_pause;
    // With pauses of 5 and at most 60 seconds, failures 1 to 6 wait 0, 5, 10, 20, 40 and 60 when
    // the reconnection worked. Without it the series starts one step earlier: 5, 10, 20, 40, 60.
    for (int i = reconnected ? 2 : 1; i < _failures && pause < _limits.max_retry_pause; ++i)
        pause *= 2;
    return std::min(pause, _limits.max_retry_pause);
}

bool FTPDirectoryMonitor::refusal_due(const std::string& ftp_path) const
{
    const auto it = _refused.find(ftp_path);
    // An entry that only counts breaks has a default time in next, so its file is still due at
    // once.
    return it == _refused.end() || std::chrono::steady_clock::now() >= it->second.next;
}

void FTPDirectoryMonitor::back_off(const std::string& ftp_path, const QString& why)
{
    Refusal& r = _refused[ftp_path];
    // Earlier pauses set the length: with the default limits the waits are 5, 10, 20, 40 and then
    // 60 seconds. The loop ends at the maximum, so a long series cannot overflow.
    double wait = _limits.retry_pause;
    for (int i = 0; i < r.times && wait < _limits.max_retry_pause; ++i)
        wait *= 2;
    wait = std::min(wait, _limits.max_retry_pause);
    ++r.times;
    r.next = std::chrono::steady_clock::now() +
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait));
    // The failed download_file() threw before it could stop the animation.
    tray_stop_animation();
    qCWarning(lcFtp).noquote() << "Skipping " + printable(ftp_path) + ": " + why + "; trying it again in " +
                                      QString::number(wait) + " s";
}

void FTPDirectoryMonitor::note_refusal(const std::string& ftp_path, const FtpError& error)
{
    back_off(ftp_path, "the server refused it (" + QString::fromUtf8(error.what()) + ")");
}

bool FTPDirectoryMonitor::note_break(const std::string& ftp_path, const FtpError& error)
{
    // One break may be the network's; the same file breaking cycle after cycle is the file's.
    Refusal& r = _refused[ftp_path];
    // With a threshold of 3 the first two breaks return false and the caller ends the cycle; the
    // third starts a pause. After one pause, times is above zero, so counting stops and each
    // further break backs off directly.
    if (r.times == 0 && ++r.breaks < BREAKS_BEFORE_SKIP)
        return false;
    const QString how = r.times == 0 ? QStringLiteral("in %1 cycles in a row").arg(r.breaks) : QStringLiteral("again");
    back_off(ftp_path, "its transfer broke off " + how + " (" + QString::fromUtf8(error.what()) + ")");
    return true;
}

// Clears what an earlier run of the thread left and records the starting state. Unlike errors in
// later cycles, a failure here is not retried: it is signalled and the thread ends.
bool FTPDirectoryMonitor::_begin()
{
    const std::string remote = _config.remote_folder.toStdString();
    const std::string local = _config.local_folder.toStdString();
    const QString qremote = _config.remote_folder;
    _failures = 0;
    _warned.clear();
    _refused.clear();
    try {
        connect_to_ftp();
        qCDebug(lcFtp).noquote() << "Starting download sync loop for " + qremote;
        force_mkdir_path(remote);
        auto ftp_files = list_ftp_files(remote);
        // This is the baseline for deletions. A local file that was never seen on the server is
        // not in it, so it is never removed.
        _prev_ftp_files = std::set<std::string>(ftp_files.begin(), ftp_files.end());
        auto local_files = list_local_files(local);
        _prev_local_files = std::set<std::string>(local_files.begin(), local_files.end());
    } catch (const std::exception& e) {
        qCCritical(lcFtp).noquote() << "Fatal error in monitor thread for " + qremote + ": " +
                                           QString::fromUtf8(e.what());
        emit sync_error(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void FTPDirectoryMonitor::run()
{
    if (!_begin())
        return;
    while (_running) {
        try {
            _cycle();
            // Only a completed cycle ends the series of failures; a mere reconnection does not, so
            // the pauses keep growing.
            _failures = 0;
            emit sync_complete();
            pause(_limits.running_period);
        } catch (const std::exception& e) {
            _recover(e);
        }
    }
}

// Suppose the last server listing was {a, b, c}, the last local one {a, b}, and the server now has
// {b, c, d}. Then added is {c, d}, removed is {a} and both is {b, c}. The set algorithms need
// sorted input, which std::set provides.
void FTPDirectoryMonitor::_cycle()
{
    const std::string remote = _config.remote_folder.toStdString();
    const std::string local = _config.local_folder.toStdString();
    auto listed = list_ftp_files(remote);
    const std::set<std::string> current(listed.begin(), listed.end());

    std::set<std::string> added;
    // Compared with the local files, not the last server listing, so a file deleted locally is
    // fetched again.
    std::set_difference(current.begin(), current.end(), _prev_local_files.begin(), _prev_local_files.end(),
                        std::inserter(added, added.end()));
    _fetch_added(added);
    // Files gone from the server lose their record, so a name that comes back later starts without
    // a pause.
    for (auto it = _refused.begin(); it != _refused.end();) {
        if (current.count(it->first))
            ++it;
        else
            it = _refused.erase(it);
    }

    std::set<std::string> removed;
    std::set_difference(_prev_ftp_files.begin(), _prev_ftp_files.end(), current.begin(), current.end(),
                        std::inserter(removed, removed.end()));
    _delete_removed(removed);

    std::set<std::string> both;
    std::set_intersection(current.begin(), current.end(), _prev_ftp_files.begin(), _prev_ftp_files.end(),
                          std::inserter(both, both.end()));
    _refresh_changed(both, added);

    // Stored only after all steps succeeded. A cycle that throws keeps the old listing, and the
    // next one finds the same removals again.
    _prev_ftp_files = current;
    auto now_local = list_local_files(local);
    _prev_local_files = std::set<std::string>(now_local.begin(), now_local.end());
}

void FTPDirectoryMonitor::_fetch_added(const std::set<std::string>& added)
{
    if (added.empty())
        return;
    const std::string local = _config.local_folder.toStdString();
    qCDebug(lcFtp).noquote() << "New files detected in " + _config.remote_folder + ": " +
                                    QString::fromStdString(join_set(added));
    for (const auto& f : added) {
        if (!refusal_due(f))
            continue;
        const std::string lp = join_path(local, f);
        // Remembered so that the reconnection happens after modified_lock is released; it may take
        // long, and others may be waiting for the lock.
        bool broke = false;
        {
            std::lock_guard lock(modified_lock);
            try {
                download_file(f, lp);
                check_if_file_in_syncdb_update(lp, local);
                _refused.erase(f);
                // Should the cycle fail further on, the next one does not fetch it again.
                _prev_local_files.insert(f);
            } catch (const LinkedPath& e) {
                warn_once(lp, e.what());
            } catch (const FtpError& e) {
                // During a stop the error comes from the shutdown, so it is not held against the
                // file.
                if (!_running)
                    throw;
                // A refusal of this one file (550 and the like): the connection is fine.
                if (e.kind() == FtpErrorKind::Reply)
                    note_refusal(f, e);
                else if (!e.connection_lost() || !note_break(f, e))
                    throw;
                else
                    broke = true;
            }
        }
        // The file waits out its pause; the rest of the folder goes on over a new connection.
        if (broke)
            connect_to_ftp();
    }
}

void FTPDirectoryMonitor::_delete_removed(const std::set<std::string>& removed)
{
    if (removed.empty())
        return;
    const std::string local = _config.local_folder.toStdString();
    qCDebug(lcFtp).noquote() << "Deleted files detected in " + _config.remote_folder + ": " +
                                    QString::fromStdString(join_set(removed));
    for (const auto& f : removed) {
        const std::string lp = join_path(local, f);
        std::lock_guard lock(modified_lock);
        try {
            delete_local_file(lp);
            // Runs only when the deletion did not throw, so a file behind a link keeps its
            // database entry.
            delete_file_in_syncdb_update(lp, local);
        } catch (const LinkedPath& e) {
            warn_once(lp, e.what());
        }
    }
}

// Compares sizes for files that were on the server in the last cycle too, and downloads those that
// differ. Size is the only sign of change used here.
void FTPDirectoryMonitor::_refresh_changed(const std::set<std::string>& both, const std::set<std::string>& added)
{
    const std::string local = _config.local_folder.toStdString();
    for (const auto& f : both) {
        // A new file that waits out its pause has no local copy to compare yet.
        if (added.count(f) && _refused.count(f))
            continue;
        const std::string lp = join_path(local, f);
        try {
            auto remote_size = get_ftp_file_size(f);
            // Without a server size the local one is not even read. A missing local file makes
            // local_size() throw; it is logged here, drops out of the local listing and counts as
            // added in the next cycle.
            if (!remote_size || *remote_size != local_size(lp)) {
                {
                    std::lock_guard lock(modified_lock);
                    download_file(f, lp);
                    check_if_file_in_syncdb_update(lp, local);
                }
                qCDebug(lcFtp).noquote() << "Updated " + QString::fromStdString(lp) + " in " + _config.remote_folder;
            }
        } catch (const LinkedPath& e) {
            warn_once(lp, e.what());
        } catch (const std::exception& e) {
            // One file's error does not end the pass unless the monitor is stopping.
            if (!_running)
                throw;
            qCCritical(lcFtp).noquote() << "Error processing file " + QString::fromStdString(f) + ": " +
                                               QString::fromUtf8(e.what());
        }
    }
}

void FTPDirectoryMonitor::_recover(const std::exception& e)
{
    qCCritical(lcFtp).noquote() << "Error in sync loop for " + _config.remote_folder + ": " +
                                       QString::fromUtf8(e.what());
    emit sync_error(QString::fromUtf8(e.what()));
    ++_failures;
    bool reconnected = true;
    try {
        connect_to_ftp();
    } catch (const std::exception&) {
        // The error is not reported again; it only lengthens the pause, and the next cycle fails
        // and comes back here if the connection is still unusable.
        reconnected = false;
    }
    // A server that fails every cycle is not asked again several times a second.
    if (const double wait = failure_pause(reconnected); wait > 0)
        pause(wait);
}

// ---- several folders ----

MultiDirectoryFTPDownloader::MultiDirectoryFTPDownloader() : QObject(nullptr) {}

MultiDirectoryFTPDownloader::~MultiDirectoryFTPDownloader()
{
    stop();
}

void MultiDirectoryFTPDownloader::init(const QString& host, const QString& port, const QString& user,
                                       const QString& pass)
{
    _ftp_host = host;
    _ftp_port = port;
    _ftp_user = user;
    _ftp_pass = pass;
    // Monitors hold their own copies of the login data, so the existing ones are dropped and new
    // ones must be made to use the new values.
    stop();
    _configs.clear();
}

// The returned pointer is not owned by the caller and is valid until stop() empties _monitors.
FTPDirectoryMonitor* MultiDirectoryFTPDownloader::make_monitor(const SyncConfig& config)
{
    auto m = std::make_unique<FTPDirectoryMonitor>(config, _ftp_host, _ftp_port, _ftp_user, _ftp_pass);
    // The signals come from the monitor's thread while this object belongs to another, so Qt
    // queues them and the handlers run in this object's thread.
    connect(m.get(), &FTPDirectoryMonitor::sync_complete, this, &MultiDirectoryFTPDownloader::_handle_sync_complete);
    connect(m.get(), &FTPDirectoryMonitor::sync_error, this, &MultiDirectoryFTPDownloader::_handle_sync_error);
    _monitors.push_back(std::move(m));
    return _monitors.back().get();
}

void MultiDirectoryFTPDownloader::add_sync_config(const QString& remote_dir, const QString& local_folder,
                                                  int backup_type, bool running)
{
    SyncConfig c;
    c.local_folder = local_folder;
    c.remote_folder = remote_dir;
    c.backup_type = backup_type;
    c.is_running = running;
    _configs.append(c);
    qCDebug(lcFtp).noquote() << "Adding a download monitor on " + local_folder + " <- " + remote_dir;
    // The monitor is made even when it is not to run yet, so change_state_sync_config() can find
    // and start it later.
    FTPDirectoryMonitor* m = make_monitor(c);
    if (running)
        m->start();
}

void MultiDirectoryFTPDownloader::change_state_sync_config(const QString& remote_dir, const QString& local_folder,
                                                           bool new_state)
{
    auto it = std::find_if(_configs.begin(), _configs.end(), [&](const SyncConfig& c) {
        return c.local_folder == local_folder && c.remote_folder == remote_dir;
    });
    if (it == _configs.end())
        throw std::out_of_range("no download pair for " + local_folder.toStdString());
    auto m = std::find_if(_monitors.begin(), _monitors.end(), [&](const auto& mon) { return mon->config() == *it; });
    // stop() destroys the monitors but keeps the pairs, so a known pair ends up here until start()
    // has made its monitor again.
    if (m == _monitors.end())
        throw std::out_of_range("no download monitor for " + local_folder.toStdString());
    if (new_state)
        (*m)->start();
    else
        (*m)->stop();
}

void MultiDirectoryFTPDownloader::clear_sync_configs()
{
    stop();
    _configs.clear();
}

void MultiDirectoryFTPDownloader::start()
{
    // A pair that has a monitor already reuses it, so no two _monitors ever poll one pair.
    for (const auto& c : _configs) {
        auto m = std::find_if(_monitors.begin(), _monitors.end(), [&](const auto& mon) { return mon->config() == c; });
        FTPDirectoryMonitor* mon = m != _monitors.end() ? m->get() : make_monitor(c);
        mon->start();
    }
}

void MultiDirectoryFTPDownloader::stop()
{
    // Each call blocks until that monitor's thread has ended, one after another; only then does
    // clearing the vector destroy them. _configs stays, so start() can rebuild them.
    for (auto& m : _monitors)
        m->stop();
    _monitors.clear();
}

void MultiDirectoryFTPDownloader::_handle_sync_complete()
{
    emit sync_complete();
}
void MultiDirectoryFTPDownloader::_handle_sync_error(const QString& error)
{
    emit sync_error(error);
}

}  // namespace crv::ftp
