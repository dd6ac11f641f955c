/*
 * Mirrors local folders to an FTP server and records in a database what has been sent, so that a
 * later run transfers only what is new or changed. ftp_connect() logs in, loads the stored folder
 * pairs into _sync_configs and runs sync_all(). Each pair passes through sync_folder(), which
 * holds modified_lock while folders and files are pushed and, unless the pair is a pure backup,
 * things gone locally are removed remotely. Rows in the files table change only after the server
 * side succeeded, which is what makes failed steps repeat. direct_upload() sends chosen paths
 * without touching those records. Progress and most failures are reported through signals.
 */
#include "ftp/ftps_uploader.h"

#include <QSysInfo>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sys/stat.h>

#include "ftp/fs_walk.h"
#include "ftp/hooks.h"
#include "ftp/log.h"

namespace fs = std::filesystem;

namespace crv::ftp {

namespace {

std::string s(const QString& q)
{
    return q.toStdString();
}
QString q(const std::string& v)
{
    return QString::fromStdString(v);
}

// Empty parts are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty part.
// Callers that want only real names have to skip the empty ones.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = text.find(sep, start);
        parts.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos)
            return parts;
        start = pos + 1;
    }
}

// "/a/b.txt" gives "b.txt", while "/a/b/" gives an empty string, a case direct_upload() allows
// for.
std::string last_component(const std::string& path)
{
    std::size_t pos = path.find_last_of('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// "/" followed by the pair's remote folder.
std::string remote_base(const SyncConfig& config)
{
    // The result is absolute, so changing to it does not depend on the folder an earlier command
    // left the session in.
    std::string base(1, '/');
    base.append(config.remote_folder.toStdString());
    return base;
}

// True when the server answered and refused. Other kinds, such as a lost connection, say nothing
// about whether a remote file or folder exists.
bool reply_error(const FtpError& e)
{
    return e.kind() == FtpErrorKind::Reply;
}

// The constructor of the static object below runs during start-up, so both types are registered
// before a queued signal has to carry them.
struct RegisterTypes {
    RegisterTypes()
    {
        qRegisterMetaType<crv::ftp::SyncConfig>();
        qRegisterMetaType<QList<crv::ftp::SyncConfig>>();
    }
} const register_types;

}  // namespace

Q_LOGGING_CATEGORY(lcFtp, "cor_ftp")

FtpsUploader::FtpsUploader(QObject* parent, const QString& path)
    : QObject(parent)
    , _sync_db_path(path.isEmpty() ? QStringLiteral("syncfiles.db") : path)
{
    _ftp = std::make_unique<ImplicitFTP_TLS>();
    sql_connect();
}

FtpsUploader::~FtpsUploader() = default;

void FtpsUploader::sql_connect()
{
    _db = std::make_shared<SyncDb>(s(_sync_db_path));
    set_sql_obj(_db);
    qCDebug(lcFtp) << "Database connection was successful";
}

// ---- pair records ----
// Only rows listed in ftp_owned_configs are the uploader's; the sync-job store's rows
// in a shared file are never read, changed or deleted here.

static const char* OWNED = " AND id IN (SELECT config_id FROM ftp_owned_configs)";

// The pair's row goes in first, and its id is then recorded as owned. No other insert may come
// between the two, because last_insert_id() would then name the wrong row.
void FtpsUploader::add_sync_config(const SyncConfig& config)
{
    _db->exec("INSERT INTO sync_configs (local_folder, remote_folder, backup_type, is_running) VALUES (?, ?, ?, ?)",
              {s(config.local_folder), s(config.remote_folder), std::int64_t(config.backup_type),
               std::int64_t(config.is_running ? 1 : 0)});
    _db->exec("INSERT INTO ftp_owned_configs (config_id) VALUES (?)", {_db->last_insert_id()});
    _sync_configs.append(config);
    // The second argument is the position of the affected pair: the third pair added reports 2.
    // Signals about the list as a whole pass -1.
    emit ftp_sync_configs_update(_sync_configs, static_cast<int>(_sync_configs.size()) - 1);
}

// The order of the deletes matters. The files rows are found through sync_configs, and both
// deletes rely on the ownership rows, so those go last, once their pair no longer exists. Nothing
// is removed on the server.
void FtpsUploader::remove_sync_config(const QString& local_folder, const QString& remote_folder)
{
    std::vector<DbValue> b{s(local_folder), s(remote_folder)};
    _db->exec(
        std::string("DELETE FROM files WHERE sync_config_id IN (SELECT id FROM sync_configs WHERE local_folder = ? "
                    "AND remote_folder = ?") +
            OWNED + ")",
        b);
    _db->exec(std::string("DELETE FROM sync_configs WHERE local_folder = ? AND remote_folder = ?") + OWNED, b);
    _db->exec("DELETE FROM ftp_owned_configs WHERE config_id NOT IN (SELECT id FROM sync_configs)");
    QList<SyncConfig> kept;
    for (const auto& c : _sync_configs)
        if (c.local_folder != local_folder || c.remote_folder != remote_folder)
            kept.append(c);
    _sync_configs = kept;
    emit ftp_sync_configs_update(_sync_configs, -1);
}

// None when the pair is not stored or is not owned by the uploader. If the same pair is stored
// more than once, the first row returned is used.
std::optional<std::int64_t> FtpsUploader::get_sync_config_id(const QString& local_folder, const QString& remote_folder)
{
    auto rows =
        _db->query(std::string("SELECT id FROM sync_configs WHERE local_folder = ? AND remote_folder = ?") + OWNED,
                   {s(local_folder), s(remote_folder)});
    if (rows.empty())
        return std::nullopt;
    return SyncDb::as_int(rows[0][0]);
}

void FtpsUploader::set_config_running_state(const QString& local_folder, const QString& remote_folder, bool is_running)
{
    _db->exec(std::string("UPDATE sync_configs SET is_running = ? WHERE local_folder = ? AND remote_folder = ?") +
                  OWNED,
              {std::int64_t(is_running ? 1 : 0), s(local_folder), s(remote_folder)});
    // The signal is sent only when the pair is also in the list in memory; the database row is
    // updated either way.
    for (int i = 0; i < _sync_configs.size(); ++i) {
        if (_sync_configs[i].local_folder == local_folder && _sync_configs[i].remote_folder == remote_folder) {
            _sync_configs[i].is_running = is_running;
            emit ftp_sync_configs_update(_sync_configs, i);
            return;
        }
    }
}

// ---- remote folders and uploads ----

bool FtpsUploader::create_directory(const QString& base_remote_folder, const QString& directory_path)
{
    try {
        // Starting from the root makes the result independent of where the previous command left
        // the session. The base folder must exist already; only the parts of directory_path are
        // created here.
        _ftp->cwd("/");
        _ftp->cwd(s(base_remote_folder));
        for (const auto& part : split(s(directory_path), '/')) {
            if (part.empty())
                continue;
            try {
                _ftp->mkd(part);
            } catch (const FtpError& e) {
                // A refusal is not yet a failure, as the cwd below settles it: it succeeds if the
                // folder was there already and throws if it is really missing.
                if (!reply_error(e))
                    throw;  // the folder may exist already
            }
            _ftp->cwd(part);
        }
        _ftp->cwd("/");
        _ftp->cwd(s(base_remote_folder));
        return true;
    } catch (const std::exception& e) {
        emit uploadError("Error creating directory " + directory_path + ": " + QString::fromUtf8(e.what()), false);
        return false;
    }
}

// Walks down remote_folder and then the folder part of dest, creating levels that are missing, and
// stores the file there. The stored name comes from source, not dest: source "/x/c.txt" with dest
// "a/b/c.txt" enters a, then b, and sends STOR c.txt. Errors are signalled and turned into false,
// so callers need no try block.
bool FtpsUploader::upload_file(const QString& source, const QString& remote_folder, const QString& dest)
{
    auto callback = [this](const char*, std::size_t n) { emit ftp_bytes_update(static_cast<int>(n)); };
    try {
        tray_start_animation();
        _ftp->cwd("/");
        std::cout << "--> " << s(source) << " " << s(remote_folder) << std::endl;
        auto enter = [this](const std::string& part) {
            try {
                _ftp->cwd(part);
            } catch (const FtpError& e) {
                // Such an error concerns the text of the name itself, so creating a folder with
                // the same name is not attempted.
                if (e.kind() == FtpErrorKind::Argument)
                    throw;
                _ftp->mkd(part);
                _ftp->cwd(part);
            }
        };
        for (const auto& part : split(s(remote_folder), '/'))
            enter(part);
        std::string d = s(dest);
        // A dest of "/" has its slash at 0 and so an empty folder part, which the loop skips; the
        // file then lands directly in remote_folder.
        std::size_t slash = d.find_last_of('/');
        std::string folder = slash == std::string::npos ? std::string() : d.substr(0, slash);
        for (const auto& part : split(folder, '/'))
            if (!part.empty())
                enter(part);
        std::ifstream in(s(source), std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot open the local file for reading");
        _ftp->storbinary("STOR " + last_component(s(source)), in, callback);
        return true;
    } catch (const std::exception& e) {
        emit uploadError("Error uploading file " + source + ": " + QString::fromUtf8(e.what()), false);
        return false;
    }
}

// ---- local-to-remote folder sync ----

void FtpsUploader::sync_folder(const SyncConfig& config)
{
    // A paused pair returns before the lock is taken, so it does not wait for a pass that is
    // running.
    if (!config.is_running)
        return;
    std::lock_guard lock(modified_lock);
    // Download-only pairs have nothing to push, so they end here.
    if (config.backup_type != AUTO_DOWNLOAD)
        _sync_local_to_remote(config);
}

void FtpsUploader::_sync_local_to_remote(const SyncConfig& config)
{
    // The files rows are keyed by this id, so without a stored pair there is nothing to compare
    // against.
    auto sync_id = get_sync_config_id(config.local_folder, config.remote_folder);
    if (!sync_id) {
        qCWarning(lcFtp).noquote() << "No stored folder pair for " + config.local_folder + "; nothing synchronised";
        return;
    }
    const std::string local = s(config.local_folder);
    const std::int64_t id = *sync_id;

    // A missing or unreadable local folder says nothing about deletions: no deletion pass then.
    std::error_code ec;
    bool readable = fs::is_directory(local, ec);
    if (readable) {
        // A folder can exist and still refuse to be listed; opening an iterator on it finds that
        // out.
        fs::directory_iterator probe(local, ec);
        readable = !ec;
    }
    if (!readable) {
        emit uploadError("Local folder " + config.local_folder + " cannot be read; nothing was synchronised", false);
        tray_stop_animation();
        return;
    }

    // Within each visited folder the subfolders are handled before the files.
    walk(local, [&](const WalkDir& d) {
        _push_folders(d, config, id);
        _push_files(d, config, id);
    });

    // A backup pair keeps on the server what was deleted locally, so it stops before the deletion
    // pass.
    if (config.backup_type == AUTO_BACKUP) {
        tray_stop_animation();
        return;
    }

    _delete_vanished(config, id);
    tray_stop_animation();
}

void FtpsUploader::_push_folders(const WalkDir& d, const SyncConfig& config, std::int64_t id)
{
    for (const auto& name : d.dirs) {
        const std::string full = join_path(d.root, name);
        const std::string rel = relative_path(full, s(config.local_folder));
        auto rows = _db->query("SELECT id FROM files WHERE full_path = ? AND sync_config_id = ?", {full, id});
        // A row means the folder was created in an earlier run. Folders are not compared by time
        // or size, so a known one costs no server command.
        if (!rows.empty())
            continue;
        std::string mtime = file_mtime_text(full);
        std::int64_t size = file_size_of(full);
        // The row goes in only once the folder exists, so a failed folder is tried again next run.
        if (create_directory(config.remote_folder, q(rel)))
            _db->exec("INSERT INTO files (full_path, rel_path, modified, size, is_directory, sync_config_id) "
                      "VALUES (?, ?, ?, ?, 1, ?)",
                      {full, rel, mtime, size, id});
    }
}

void FtpsUploader::_push_files(const WalkDir& d, const SyncConfig& config, std::int64_t id)
{
    for (const auto& name : d.files) {
        const std::string full = join_path(d.root, name);
        const std::string rel = relative_path(full, s(config.local_folder));
        std::int64_t size = file_size_of(full);
        // Empty files are neither uploaded nor recorded.
        if (size == 0)
            continue;
        // Size and time are both read before the upload. If the file changes while it is being
        // sent, the row holds the older values and the next run sends it again.
        std::string mtime = file_mtime_text(full);
        auto rows =
            _db->query("SELECT id, modified, size FROM files WHERE full_path = ? AND sync_config_id = ?", {full, id});
        if (rows.empty()) {
            bool ok = upload_file(q(full), config.remote_folder, q(rel));
            // Without a row the file still counts as new, so a failed upload is tried again on the
            // next run.
            if (ok)
                _db->exec("INSERT INTO files (full_path, rel_path, modified, size, sync_config_id) VALUES (?, ?, "
                          "?, ?, ?)",
                          {full, rel, mtime, size, id});
            emit fileToIgnore(q(full));
            continue;
        }
        // Either a new time or a new size means new content.
        bool changed = std::any_of(rows.begin(), rows.end(), [&](const DbRow& r) {
            // The time is compared as text for equality, so a file replaced by an older one counts
            // as changed too.
            return SyncDb::as_text(r[1]) != mtime || SyncDb::as_int(r[2]) != size;
        });
        if (!changed)
            continue;
        bool ok = upload_file(q(full), config.remote_folder, q(rel));
        // After a failed upload the old values stay, and the file is still seen as changed next
        // time.
        if (ok)
            _db->exec("UPDATE files SET modified = ?, size = ? WHERE full_path = ? AND sync_config_id = ?",
                      {mtime, size, full, id});
        emit fileToIgnore(q(full));
    }
}

void FtpsUploader::_delete_vanished(const SyncConfig& config, std::int64_t id)
{
    // Deletion pass: files first, then folders from the deepest, so a folder is empty when it goes.
    auto rows =
        _db->query("SELECT id, full_path, rel_path, size, is_directory FROM files WHERE sync_config_id = ?", {id});
    // Length stands in for depth, because a folder's path is always longer than its parent's:
    // "a/b/c" with 5 characters comes before "a/b" with 3. Files compare as equal and keep the
    // order of the query.
    std::stable_sort(rows.begin(), rows.end(), [](const DbRow& a, const DbRow& b) {
        bool da = SyncDb::as_int(a[4]) == 1, dbb = SyncDb::as_int(b[4]) == 1;
        if (da != dbb)
            return !da;
        if (!da)
            return false;
        return SyncDb::as_text(a[2]).size() > SyncDb::as_text(b[2]).size();
    });
    for (const auto& r : rows) {
        const std::int64_t row_id = SyncDb::as_int(r[0]);
        const std::string full = SyncDb::as_text(r[1]);
        const QString rel = q(SyncDb::as_text(r[2]));
        std::error_code e2;
        bool present = fs::exists(full, e2);
        if (SyncDb::as_int(r[4]) == 1) {
            if (present)
                continue;
            // The row goes only when delete_folder() reports the folder as gone; otherwise the
            // next run tries again.
            if (delete_folder(rel, config)) {
                _db->exec("DELETE FROM files WHERE id = ?", {row_id});
                qCDebug(lcFtp).noquote() << "Remote folder " + q(full) + " was deleted on server.";
            }
        } else {
            if (present) {
                std::int64_t now = fs::file_size(full, e2);
                // An unchanged size, or one that cannot be read, keeps the remote file. A file
                // that has become empty was passed over by _push_files(), so its row still says,
                // for example, 120 against 0 now, and its remote copy and row are removed here.
                if (e2 || now == SyncDb::as_int(r[3]))
                    continue;
            }
            if (delete_file(rel, config)) {
                _db->exec("DELETE FROM files WHERE id = ? AND sync_config_id = ?", {row_id, id});
                qCDebug(lcFtp).noquote() << "Remote file " + q(full) + " was deleted on server.";
            }
        }
    }
}

bool FtpsUploader::delete_file(const QString& path, const SyncConfig& config)
{
    try {
        // The stored path is relative to the pair's remote folder, so the session has to be there
        // before the delete.
        _ftp->cwd(remote_base(config));
    } catch (const std::exception& e) {
        emit uploadError("Error deleting file " + path + ": " + QString::fromUtf8(e.what()), false);
        return false;
    }
    qCDebug(lcFtp).noquote() << "Deleting " + path + " from server. It has been deleted on local machine.";
    try {
        _ftp->delete_(s(path));
        return true;
    } catch (const FtpError& e) {
        qCWarning(lcFtp) << "The remote file does not exist on remote server.";
        // Without an answer from the server nothing is known about the file, so the row is kept.
        if (!reply_error(e))
            return false;
    }
    // Refused: gone already counts as done; a file still there keeps its row for the next run.
    try {
        // Asking for the size tests whether the file exists. An answer means it is still there and
        // gives false; a 550 counts as gone and gives true; any other failure leaves the matter
        // open and gives false.
        _ftp->size(s(path));
        return false;
    } catch (const FtpError& e) {
        return reply_error(e) && e.code() == 550;
    }
}

bool FtpsUploader::delete_folder(const QString& path, const SyncConfig& config)
{
    const std::string base = remote_base(config);
    try {
        _ftp->cwd(base);
    } catch (const std::exception& e) {
        emit uploadError("Error deleting folder " + path + ": " + QString::fromUtf8(e.what()), false);
        return false;
    }
    qCDebug(lcFtp).noquote() << "Deleting " + path + " from server. It has been deleted on local machine.";
    try {
        _ftp->rmd(s(path));
        return true;
    } catch (const FtpError& e) {
        qCWarning(lcFtp) << "The remote folder does not exist on remote server.";
        if (!reply_error(e))
            return false;
    }
    // Entering the folder tests whether it still exists, for instance because it was not empty. If
    // that works, the session returns to base and the row is kept; a 550 counts as gone.
    try {
        _ftp->cwd(s(path));
        _ftp->cwd(base);
        return false;
    } catch (const FtpError& e) {
        return reply_error(e) && e.code() == 550;
    }
}

// ---- connection and task control ----

void FtpsUploader::ftp_connect(const QString& host, const QString& port, const QString& username,
                               const QString& password)
{
    // Tells the handler which stage failed. An error after the login is reported as
    // AUTH_SYNC_FAILED, so a receiver can see ftp_auth_status true and then false from a single
    // call.
    bool authed = false;
    try {
        qCDebug(lcFtp).noquote() << "Trying to connect with username=" + username;
        // Checked before connecting, so a bad port is reported without any network traffic.
        int p = parse_port(s(port));
        _ftp->connect(s(host), p);
        try {
            _ftp->login(s(username), s(password));
        } catch (const FtpError& e) {
            // A login on a connection that never came up reports why it did not.
            if (e.kind() == FtpErrorKind::NotConnected && _ftp->last_connect_error())
                throw *_ftp->last_connect_error();
            throw;
        }
        authed = true;
        emit ftp_auth_status(true, QString());
        auto rows = _db->query("SELECT local_folder, remote_folder, backup_type, is_running FROM sync_configs "
                               "WHERE id IN (SELECT config_id FROM ftp_owned_configs)");
        // The list is rebuilt from the database, so connecting again does not double the pairs.
        _sync_configs.clear();
        for (const auto& r : rows) {
            SyncConfig c;
            c.local_folder = q(SyncDb::as_text(r[0]));
            c.remote_folder = q(SyncDb::as_text(r[1]));
            c.backup_type = static_cast<int>(SyncDb::as_int(r[2]));
            c.is_running = SyncDb::as_int(r[3]) != 0;
            _sync_configs.append(c);
        }
        emit ftp_sync_configs_init(_sync_configs);
        emit ftp_sync_configs_update(_sync_configs, -1);
        // Runs the passes for all pairs before this method returns.
        sync_all();
    } catch (const std::exception& e) {
        qCCritical(lcFtp) << "Could not connect to ftp using provided data";
        QString reason = QString::fromLatin1(authed ? AUTH_SYNC_FAILED : AUTH_LOGIN_FAILED);
        if (!authed) {
            if (auto fe = dynamic_cast<const FtpError*>(&e)) {
                switch (fe->kind()) {
                case FtpErrorKind::Reply:
                    // Code 530 refuses the login, while 331 and 332 mean the server still wants a
                    // password or an account. Another code, such as 421, keeps AUTH_LOGIN_FAILED.
                    reason = fe->code() == 530 || fe->code() == 331 || fe->code() == 332
                                 ? QString::fromLatin1(AUTH_BAD_LOGIN)
                                 : reason;
                    break;
                case FtpErrorKind::Tls:
                    reason = QString::fromLatin1(AUTH_TLS);
                    break;
                case FtpErrorKind::Network:
                case FtpErrorKind::Timeout:
                    reason = QString::fromLatin1(AUTH_UNREACHABLE);
                    break;
                case FtpErrorKind::Argument:
                    // Bad ports and bad login texts share one kind, so the message decides between
                    // them. Changing the "invalid port" wording where it is thrown would change
                    // the reason shown here.
                    reason = QString::fromUtf8(fe->what()).startsWith("invalid port")
                                 ? QString::fromLatin1(AUTH_BAD_PORT)
                                 : QString::fromLatin1(AUTH_BAD_LOGIN);
                    break;
                default:
                    break;
                }
            }
        }
        emit ftp_auth_status(false, reason);
    }
}

void FtpsUploader::start(const QString& remote_folder, const QString& local_folder, int backup_type)
{
    SyncConfig c;
    c.local_folder = local_folder;
    c.remote_folder = remote_folder;
    c.backup_type = backup_type;
    c.is_running = true;
    // Must come before the sync, which looks up the pair's id in the database and does nothing
    // without it.
    add_sync_config(c);
    sync_folder(c);
}

void FtpsUploader::sync_all()
{
    // Works on a copy, so a slot that changes _sync_configs during a pass cannot disturb the loop.
    const QList<SyncConfig> list = _sync_configs;
    for (const auto& c : list)
        sync_folder(c);
}

void FtpsUploader::reset()
{
    _db->exec("DELETE FROM files");
    // The ownership rows select what is deleted here, so they have to be cleared after this and
    // not before.
    _db->exec("DELETE FROM sync_configs WHERE id IN (SELECT config_id FROM ftp_owned_configs)");
    _db->exec("DELETE FROM ftp_owned_configs");
    _sync_configs.clear();
}

void FtpsUploader::ftp_disconnect()
{
    _ftp->close();
    emit uploadProgress(QStringLiteral("FTP connection closed"));
}

void FtpsUploader::task_delete(int index)
{
    // The index is a position in _sync_configs, not a database id, and shifts when an earlier pair
    // is removed.
    if (index < 0 || index >= _sync_configs.size())
        throw std::out_of_range("no folder pair at this position");
    _sync_configs[index].is_running = false;
    // Copied by value, because the entry itself is removed from the list below.
    const SyncConfig c = _sync_configs[index];
    _db->exec(std::string("DELETE FROM sync_configs WHERE local_folder = ? AND remote_folder = ?") + OWNED,
              {s(c.local_folder), s(c.remote_folder)});
    _db->exec("DELETE FROM ftp_owned_configs WHERE config_id NOT IN (SELECT id FROM sync_configs)");
    _sync_configs.removeAt(index);
}

void FtpsUploader::task_change_status(bool new_status, int index)
{
    if (index < 0 || index >= _sync_configs.size())
        throw std::out_of_range("no folder pair at this position");
    _sync_configs[index].is_running = new_status;
    // Copied after the flag is set: sync_folder() returns at once for a copy that still says
    // paused.
    const SyncConfig c = _sync_configs[index];
    _db->exec(std::string("UPDATE sync_configs SET is_running = ? WHERE local_folder = ? AND remote_folder = ?") +
                  OWNED,
              {std::int64_t(new_status ? 1 : 0), s(c.local_folder), s(c.remote_folder)});
    if (new_status)
        sync_folder(c);
}

void FtpsUploader::sync_start(const QString& base_dir)
{
    for (const auto& c : _sync_configs) {
        // Only the local folder is compared, so when it belongs to several pairs the first one is
        // synchronised. A paused match is accepted but does no work.
        if (c.local_folder == base_dir) {
            // The copy outlives any change a slot makes to the list during the pass.
            const SyncConfig copy = c;
            sync_folder(copy);
            return;
        }
    }
    throw std::out_of_range("no folder pair for " + s(base_dir));
}

void FtpsUploader::direct_upload(const QStringList& paths, bool encryption_needed)
{
    // With encryption_needed only names with the suffix below, in any letter case, are sent. The
    // same flag has the local file shredded after its upload, so this filter also keeps plain
    // files from being destroyed.
    auto wanted = [&](const std::string& name) {
        if (!encryption_needed)
            return true;
        return QString::fromStdString(name).toLower().endsWith(QStringLiteral(".corvane"));
    };
    for (const QString& entry : paths) {
        QString path = entry;
        // Entries may come without their leading "/"; an absolute one is kept as it is.
        if (!QSysInfo::productType().toLower().contains("windows") && !path.startsWith('/'))
            path.prepend('/');
        qCDebug(lcFtp).noquote() << "Uploading " + path;
        const std::string p = s(path);
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) {
            emit ftp_uploading_file(path);
            if (!wanted(p))
                continue;
            // An encrypted file is shredded only once the server holds it.
            if (upload_file(path, QString(), QStringLiteral("/")) && encryption_needed)
                shred_file(p);
            continue;
        }
        // An entry that is neither a regular file nor a folder is passed over without a signal.
        if (!fs::is_directory(p, ec))
            continue;
        const std::string name = last_component(p);
        try {
            walk(p, [&](const WalkDir& d) {
                for (const auto& f : d.files) {
                    if (!wanted(f))
                        continue;
                    const std::string full = join_path(d.root, f);
                    emit ftp_uploading_file(q(full));
                    const std::string rel = relative_path(full, p);
                    // The chosen folder's own name is kept on the server: for "/home/u/pics" the
                    // file "a/1.jpg" goes to "pics/a/1.jpg". A path ending in "/" has no last
                    // name, so its contents go up without that level.
                    const std::string dest = name.empty() ? rel : name + "/" + rel;
                    if (upload_file(q(full), QString(), q(dest)) && encryption_needed)
                        shred_file(full);
                }
            });
        } catch (const std::exception& e) {
            // Ends only this folder; the remaining entries are still processed. A failed upload
            // does not get here, since upload_file() reports it and returns false.
            emit uploadError("Error uploading folder " + path + ": " + QString::fromUtf8(e.what()), false);
        }
    }
    tray_stop_animation();
    // Sent once after all entries, whether or not each upload succeeded.
    emit ftp_uploading_done();
}

}  // namespace crv::ftp
