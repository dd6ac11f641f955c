#include "ftp/ftp_monitor.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stack>

#include "ftp/fs_walk.h"
#include "ftp/hooks.h"
#include "ftp/log.h"
#include "ftp/sync_db.h"

namespace fs = std::filesystem;

namespace crv::ftp {

namespace {

QString q(const std::string& v)
{
    return QString::fromStdString(v);
}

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

// Splits on runs of white space into at most `max_fields` fields; the last keeps its inner spaces.
std::vector<std::string> split_fields(const std::string& line, std::size_t max_fields)
{
    std::vector<std::string> out;
    std::size_t i = 0, n = line.size();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (i < n) {
        while (i < n && space(line[i]))
            ++i;
        if (i >= n)
            break;
        if (out.size() + 1 == max_fields) {
            out.push_back(line.substr(i));
            break;
        }
        std::size_t j = i;
        while (j < n && !space(line[j]))
            ++j;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string join_set(const std::set<std::string>& items)
{
    std::string out = "{";
    for (const auto& i : items) {
        if (out.size() > 1)
            out += ", ";
        out += "'" + i + "'";
    }
    return out + "}";
}

// A name from a listing becomes part of a local path only when it is a plain name.
bool safe_relative(const std::string& rel)
{
    if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string::npos || rel.find('\0') != std::string::npos)
        return false;
    for (const auto& part : split_slash(rel))
        if (part.empty() || part == "." || part == "..")
            return false;
    return true;
}

}  // namespace

FTPDirectoryMonitor::FTPDirectoryMonitor(const SyncConfig& config_, const QString& host, const QString& port,
                                         const QString& user, const QString& pass)
    : config(config_)
    , ftp_host(host)
    , ftp_port(port)
    , ftp_user(user)
    , ftp_pass(pass)
{}

FTPDirectoryMonitor::~FTPDirectoryMonitor()
{
    stop();
}

void FTPDirectoryMonitor::start()
{
    running = true;
    if (!isRunning())
        QThread::start();
}

void FTPDirectoryMonitor::stop()
{
    running = false;
    {
        std::lock_guard lock(_conn_mutex);
        if (ftp_conn)
            ftp_conn->abort();
    }
    {
        std::lock_guard lock(_wait_mutex);
        _wake.notify_all();
    }
    wait();
}

void FTPDirectoryMonitor::pause(double seconds)
{
    std::unique_lock lock(_wait_mutex);
    _wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !running.load(); });
}

ImplicitFTP_TLS& FTPDirectoryMonitor::conn()
{
    if (!ftp_conn)
        throw FtpError(FtpErrorKind::NotConnected, "Not connected to an FTP server");
    return *ftp_conn;
}

void FTPDirectoryMonitor::connect_to_ftp()
{
    auto client =
        std::make_unique<ImplicitFTP_TLS>(std::string(), std::string(), std::string(), std::string(), client_timeout);
    {
        std::lock_guard lock(_conn_mutex);
        ftp_conn.swap(client);
    }
    client.reset();  // the previous client, closed here on the monitor thread
    int port = parse_port(ftp_port.toStdString());
    if (!running)
        throw FtpError(FtpErrorKind::NotConnected, "Stopped");
    ftp_conn->connect(ftp_host.toStdString(), port);
    try {
        ftp_conn->login(ftp_user.toStdString(), ftp_pass.toStdString());
    } catch (const FtpError& e) {
        if (e.kind() == FtpErrorKind::NotConnected && ftp_conn->last_connect_error())
            throw *ftp_conn->last_connect_error();
        throw;
    }
}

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
    c.cwd("/");
    for (const auto& part : split_slash(path))
        c.cwd(part);
}

std::string FTPDirectoryMonitor::remote_join(const std::string& rel) const
{
    return join_path(config.remote_folder.toStdString(), rel);
}

std::vector<std::string> FTPDirectoryMonitor::list_ftp_files(const std::string& dir_path)
{
    auto& c = conn();
    const std::string back = c.pwd();
    const std::string remote = config.remote_folder.toStdString();
    std::vector<std::string> result;
    std::vector<std::string> stack{dir_path};
    while (!stack.empty()) {
        std::string folder = stack.back();
        stack.pop_back();
        // Walking never creates folders: a folder that vanished fails the listing instead of
        // reading as empty, which would delete every local copy.
        enter_path(folder);
        std::vector<std::string> lines;
        c.retrlines("LIST " + folder, [&](const std::string& line) { lines.push_back(line); });
        for (const auto& line : lines) {
            auto fields = split_fields(line, 9);
            if (fields.empty())
                continue;
            const std::string& name = fields.back();
            if (name == "." || name == ".." || name.find('/') != std::string::npos)
                continue;
            std::string full = join_path(folder, name);
            if (line[0] == 'd') {
                stack.push_back(full);
            } else {
                std::string rel = relative_path(full, remote);
                if (!safe_relative(rel)) {
                    qCWarning(lcFtp).noquote() << "Skipping the server name " + q(name) + ": not a plain file name";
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
    if (!fs::is_directory(dir_path, ec))
        return out;
    walk(dir_path, [&](const WalkDir& d) {
        for (const auto& f : d.files) {
            out.push_back(relative_path(join_path(d.root, f), dir_path));
        }
    });
    return out;
}

void FTPDirectoryMonitor::download_file(const std::string& ftp_path, const std::string& local_path)
{
    tray_start_animation();
    std::string server = remote_join(ftp_path);
    std::size_t slash = server.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : server.substr(0, slash);
    std::string name = slash == std::string::npos ? server : server.substr(slash + 1);
    // Only the start-up creates server folders: one that vanished since is an error here.
    enter_path(folder.empty() ? "/" : folder);
    fs::create_directories(fs::path(local_path).parent_path());
    // Written beside the target and renamed over it only when complete, so a failed
    // transfer leaves the earlier copy as it was.
    const std::string part = local_path + ".part";
    try {
        {
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            if (!out)
                throw std::runtime_error("cannot write " + part);
            conn().retrbinary("RETR " + name, [&](const char* data, std::size_t n) {
                out.write(data, static_cast<std::streamsize>(n));
                if (!out)
                    throw std::runtime_error("cannot write " + part);
            });
            out.close();
            if (!out)
                throw std::runtime_error("cannot write " + part);
        }
        fs::rename(part, local_path);
    } catch (...) {
        std::error_code ec;
        fs::remove(part, ec);
        throw;
    }
    tray_stop_animation();
}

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

void FTPDirectoryMonitor::delete_local_file(const std::string& local_path)
{
    std::error_code ec;
    if (fs::symlink_status(local_path, ec).type() == fs::file_type::not_found)
        return;
    if (fs::is_directory(fs::symlink_status(local_path)))
        throw std::runtime_error("not a file: " + local_path);
    fs::remove(local_path);
}

void FTPDirectoryMonitor::run()
{
    const std::string remote = config.remote_folder.toStdString();
    const std::string local = config.local_folder.toStdString();
    const QString qremote = config.remote_folder;
    try {
        connect_to_ftp();
        qCDebug(lcFtp).noquote() << "Starting download sync loop for " + qremote;
        force_mkdir_path(remote);
        auto ftp_files = list_ftp_files(remote);
        prev_ftp_files = std::set<std::string>(ftp_files.begin(), ftp_files.end());
        auto local_files = list_local_files(local);
        prev_local_files = std::set<std::string>(local_files.begin(), local_files.end());
    } catch (const std::exception& e) {
        qCCritical(lcFtp).noquote() << "Fatal error in monitor thread for " + qremote + ": " +
                                           QString::fromUtf8(e.what());
        emit sync_error(QString::fromUtf8(e.what()));
        return;
    }

    while (running) {
        try {
            auto listed = list_ftp_files(remote);
            std::set<std::string> current(listed.begin(), listed.end());

            std::set<std::string> added;
            std::set_difference(current.begin(), current.end(), prev_local_files.begin(), prev_local_files.end(),
                                std::inserter(added, added.end()));
            if (!added.empty()) {
                qCDebug(lcFtp).noquote() << "New files detected in " + qremote + ": " + q(join_set(added));
                for (const auto& f : added) {
                    const std::string lp = join_path(local, f);
                    std::lock_guard lock(modified_lock);
                    download_file(f, lp);
                    check_if_file_in_syncdb_update(lp, local);
                }
            }

            std::set<std::string> removed;
            std::set_difference(prev_ftp_files.begin(), prev_ftp_files.end(), current.begin(), current.end(),
                                std::inserter(removed, removed.end()));
            if (!removed.empty()) {
                qCDebug(lcFtp).noquote() << "Deleted files detected in " + qremote + ": " + q(join_set(removed));
                for (const auto& f : removed) {
                    const std::string lp = join_path(local, f);
                    std::lock_guard lock(modified_lock);
                    delete_local_file(lp);
                    delete_file_in_syncdb_update(lp, local);
                }
            }

            std::set<std::string> both;
            std::set_intersection(current.begin(), current.end(), prev_ftp_files.begin(), prev_ftp_files.end(),
                                  std::inserter(both, both.end()));
            for (const auto& f : both) {
                const std::string lp = join_path(local, f);
                try {
                    auto remote_size = get_ftp_file_size(f);
                    std::int64_t local_size = static_cast<std::int64_t>(fs::file_size(lp));
                    if (!remote_size || *remote_size != local_size) {
                        {
                            std::lock_guard lock(modified_lock);
                            download_file(f, lp);
                            check_if_file_in_syncdb_update(lp, local);
                        }
                        qCDebug(lcFtp).noquote() << "Updated " + q(lp) + " in " + qremote;
                    }
                } catch (const std::exception& e) {
                    if (!running)
                        throw;
                    qCCritical(lcFtp).noquote() << "Error processing file " + q(f) + ": " + QString::fromUtf8(e.what());
                }
            }

            prev_ftp_files = current;
            auto now_local = list_local_files(local);
            prev_local_files = std::set<std::string>(now_local.begin(), now_local.end());
            emit sync_complete();
            pause(running_period);
        } catch (const std::exception& e) {
            qCCritical(lcFtp).noquote() << "Error in sync loop for " + qremote + ": " + QString::fromUtf8(e.what());
            emit sync_error(QString::fromUtf8(e.what()));
            try {
                connect_to_ftp();
            } catch (const std::exception&) {
                pause(retry_pause);
            }
        }
    }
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
    ftp_host = host;
    ftp_port = port;
    ftp_user = user;
    ftp_pass = pass;
    stop();
    configs.clear();
}

FTPDirectoryMonitor* MultiDirectoryFTPDownloader::make_monitor(const SyncConfig& config)
{
    auto m = std::make_unique<FTPDirectoryMonitor>(config, ftp_host, ftp_port, ftp_user, ftp_pass);
    connect(m.get(), &FTPDirectoryMonitor::sync_complete, this, &MultiDirectoryFTPDownloader::_handle_sync_complete);
    connect(m.get(), &FTPDirectoryMonitor::sync_error, this, &MultiDirectoryFTPDownloader::_handle_sync_error);
    monitors.push_back(std::move(m));
    return monitors.back().get();
}

void MultiDirectoryFTPDownloader::add_sync_config(const QString& remote_dir, const QString& local_folder,
                                                  int backup_type, bool running)
{
    SyncConfig c;
    c.local_folder = local_folder;
    c.remote_folder = remote_dir;
    c.backup_type = backup_type;
    c.is_running = running;
    configs.append(c);
    qCDebug(lcFtp).noquote() << "Adding a download monitor on " + local_folder + " <- " + remote_dir;
    FTPDirectoryMonitor* m = make_monitor(c);
    if (running)
        m->start();
}

void MultiDirectoryFTPDownloader::change_state_sync_config(const QString& remote_dir, const QString& local_folder,
                                                           bool new_state)
{
    auto it = std::find_if(configs.begin(), configs.end(), [&](const SyncConfig& c) {
        return c.local_folder == local_folder && c.remote_folder == remote_dir;
    });
    if (it == configs.end())
        throw std::out_of_range("no download pair for " + local_folder.toStdString());
    auto m = std::find_if(monitors.begin(), monitors.end(), [&](const auto& mon) { return mon->config == *it; });
    if (m == monitors.end())
        throw std::out_of_range("no download monitor for " + local_folder.toStdString());
    if (new_state)
        (*m)->start();
    else
        (*m)->stop();
}

void MultiDirectoryFTPDownloader::clear_sync_configs()
{
    stop();
    configs.clear();
}

void MultiDirectoryFTPDownloader::start()
{
    // A pair that has a monitor already reuses it, so no two monitors ever poll one pair.
    for (const auto& c : configs) {
        auto m = std::find_if(monitors.begin(), monitors.end(), [&](const auto& mon) { return mon->config == c; });
        FTPDirectoryMonitor* mon = m != monitors.end() ? m->get() : make_monitor(c);
        mon->start();
    }
}

void MultiDirectoryFTPDownloader::stop()
{
    for (auto& m : monitors)
        m->stop();
    monitors.clear();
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
