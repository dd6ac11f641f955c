/*
 * Keeps the file index in SQLite and offers functions that record or drop single downloaded files.
 * The class runs its SQL through query, which holds the object's mutex for the whole statement,
 * binds the values and returns copied rows; exec is the same call with the rows dropped. The free
 * index functions work on the shared database set by set_sql_obj and throw DbError while there is
 * none. Times are stored as text, so writing and comparing must both use file_mtime_text.
 */
#include "ftp/sync_db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/sqlite_store.h"
#include "ftp/hooks.h"
#include "ftp/log.h"

#include <QString>

namespace crv::ftp {

std::mutex modified_lock;

namespace {
std::mutex g_obj_mutex;
std::shared_ptr<SyncDb> g_sql_obj;

struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};
}  // namespace

std::shared_ptr<SyncDb> sql_obj()
{
    std::lock_guard lock(g_obj_mutex);
    // The caller gets its own shared reference, so the database stays open for it even if
    // set_sql_obj replaces it meanwhile.
    return g_sql_obj;
}

void set_sql_obj(std::shared_ptr<SyncDb> db)
{
    std::lock_guard lock(g_obj_mutex);
    g_sql_obj = std::move(db);
}

SyncDb::SyncDb(const std::string& path) : _path(path)
{
    crv::base::OpenedStore opened;
    try {
        opened = crv::base::open_rebuildable_store(path, [this](sqlite3* db) {
            // create_tables reaches the connection through _db, so the member is set before the
            // store is fully open. If the setup fails it is cleared again and the error passed on,
            // leaving no pointer to the rejected handle.
            _db = db;
            sqlite3_busy_timeout(_db, 10000);
            try {
                create_tables();
            } catch (...) {
                _db = nullptr;
                throw;
            }
        });
    } catch (const std::exception& e) {
        throw DbError(e.what());
    }
    _db = opened.db;
    _moved_aside = opened.moved_aside;
    if (!_moved_aside.empty())
        qCWarning(lcFtp).noquote() << "The FTP sync database" << QString::fromStdString(path)
                                   << "could not be read; it was moved to" << QString::fromStdString(_moved_aside)
                                   << "and the file index starts empty";
}

SyncDb::~SyncDb()
{
    sqlite3_close(_db);
}

void SyncDb::create_tables()
{
    exec("CREATE TABLE IF NOT EXISTS files (id INTEGER PRIMARY KEY, full_path VARCHAR(2000), rel_path VARCHAR(2000), "
         "modified VARCHAR(30), size INTEGER(10), is_directory INTEGER(1) DEFAULT 0, sync_config_id INTEGER)");
    exec("CREATE TABLE IF NOT EXISTS sync_configs (id INTEGER PRIMARY KEY, local_folder VARCHAR(2000), "
         "remote_folder VARCHAR(2000), backup_type INTEGER, is_running INTEGER DEFAULT 0)");
    // Which sync_configs rows the FTP engine made: the file may be shared with the sync-job store.
    exec("CREATE TABLE IF NOT EXISTS ftp_owned_configs (config_id INTEGER PRIMARY KEY)");
}

std::vector<DbRow> SyncDb::query(const std::string& sql, const std::vector<DbValue>& binds)
{
    std::lock_guard lock(_mutex);
    // Declared after the lock and so destroyed before it: the statement is finalized while the
    // mutex is still held, also when an error is thrown.
    Stmt st;
    if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &st.s, nullptr) != SQLITE_OK)
        throw DbError(sqlite3_errmsg(_db));
    for (std::size_t i = 0; i < binds.size(); ++i) {
        // SQLite counts parameters from 1, so binds[0] goes to the first question mark. A value
        // too many fails with DbError, while a question mark left without a value reads as NULL.
        int idx = static_cast<int>(i + 1);
        const DbValue& v = binds[i];
        int rc;
        if (std::holds_alternative<std::nullptr_t>(v))
            rc = sqlite3_bind_null(st.s, idx);
        else if (auto p = std::get_if<std::int64_t>(&v))
            rc = sqlite3_bind_int64(st.s, idx, *p);
        else if (auto d = std::get_if<double>(&v))
            rc = sqlite3_bind_double(st.s, idx, *d);
        else {
            const std::string& s = std::get<std::string>(v);
            rc = sqlite3_bind_text(st.s, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            throw DbError(sqlite3_errmsg(_db));
    }
    std::vector<DbRow> rows;
    for (;;) {
        int rc = sqlite3_step(st.s);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            throw DbError(sqlite3_errmsg(_db));
        DbRow row;
        int n = sqlite3_column_count(st.s);
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(st.s, c)) {
            case SQLITE_INTEGER:
                row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st.s, c)));
                break;
            case SQLITE_FLOAT:
                row.emplace_back(sqlite3_column_double(st.s, c));
                break;
            case SQLITE_NULL:
                row.emplace_back(nullptr);
                break;
            default: {
                // The text is fetched before its byte count, as the fetch may convert the value;
                // using the count keeps zero bytes inside the text. Blobs also end up here.
                const unsigned char* t = sqlite3_column_text(st.s, c);
                row.emplace_back(std::string(reinterpret_cast<const char*>(t),
                                             static_cast<std::size_t>(sqlite3_column_bytes(st.s, c))));
            }
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void SyncDb::exec(const std::string& sql, const std::vector<DbValue>& binds)
{
    query(sql, binds);
}

std::int64_t SyncDb::last_insert_id()
{
    std::lock_guard lock(_mutex);
    // Belongs to the connection, not to the caller: read it before another insert runs on this
    // object.
    return sqlite3_last_insert_rowid(_db);
}

std::int64_t SyncDb::as_int(const DbValue& v)
{
    if (auto p = std::get_if<std::int64_t>(&v))
        return *p;
    if (auto d = std::get_if<double>(&v))
        return static_cast<std::int64_t>(*d);
    if (auto s = std::get_if<std::string>(&v)) {
        try {
            // Leading digits are enough, so "12abc" gives 12; text without a number or out of
            // range gives 0.
            return std::stoll(*s);
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

std::string SyncDb::as_text(const DbValue& v)
{
    if (auto s = std::get_if<std::string>(&v))
        return *s;
    if (auto p = std::get_if<std::int64_t>(&v))
        return std::to_string(*p);
    if (auto d = std::get_if<double>(&v))
        return mtime_text(*d);
    return {};
}

static struct stat stat_or_throw(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::filesystem::filesystem_error("cannot read file facts", path,
                                                std::error_code(errno, std::generic_category()));
    return st;
}

std::int64_t file_size_of(const std::string& path)
{
    return stat_or_throw(path).st_size;
}

std::string file_mtime_text(const std::string& path)
{
    struct stat st = stat_or_throw(path);
    // 1700000000 s and 500000000 ns give the text 1700000000.5.
    return mtime_text(static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9);
}

static std::string relative_to(const std::string& full_path, const std::string& root)
{
    std::string rel = full_path;
    if (!root.empty() && rel.compare(0, root.size(), root) == 0)
        rel = rel.substr(root.size());
    // With root /home/a, the path /home/a/b/c.txt loses the root and then the slash, leaving
    // b/c.txt.
    while (!rel.empty() && rel[0] == '/')
        rel.erase(0, 1);
    return rel;
}

bool check_if_file_in_syncdb_update(const std::string& full_path, const std::string& root)
{
    auto db = sql_obj();
    if (!db)
        throw DbError("The sync database is not open");
    auto rows = db->query("SELECT id FROM files WHERE full_path = ?", {full_path});
    if (rows.empty()) {
        std::int64_t size = file_size_of(full_path);
        // Only a new file is turned away for being empty; one that already has a row is updated to
        // size 0 and the result is true.
        if (size == 0)
            return false;
        db->exec("INSERT INTO files (full_path, rel_path, modified, size) VALUES (?, ?, ?, ?)",
                 {full_path, relative_to(full_path, root), file_mtime_text(full_path), size});
    }
    // A row whose time or size differs is refreshed, so that the folder sync does not send the file back.
    std::string mtime = file_mtime_text(full_path);
    std::int64_t size = file_size_of(full_path);
    // IS NOT also treats a stored NULL as different, which != would not, so rows lacking a time or
    // size are filled in.
    db->exec("UPDATE files SET modified = ?, size = ? WHERE full_path = ? AND (modified IS NOT ? OR size IS NOT ?)",
             {mtime, size, full_path, mtime, size});
    return true;
}

void delete_file_in_syncdb_update(const std::string& full_path, const std::string& /*root*/)
{
    auto db = sql_obj();
    if (!db)
        throw DbError("The sync database is not open");
    // Removes index rows only, not the file; a path without a row is no error.
    db->exec("DELETE FROM files WHERE full_path = ?", {full_path});
}

}  // namespace crv::ftp
