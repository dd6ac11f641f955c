#pragma once
// The FTP engine's file index and folder pairs in an SQLite file, every value bound.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

typedef struct sqlite3 sqlite3;

namespace crv::ftp {

using DbValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using DbRow = std::vector<DbValue>;

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SyncDb {
public:
    // A file that cannot be read as a database is moved aside and a new index is started;
    // throws DbError when the file cannot be opened at all.
    explicit SyncDb(const std::string& path);
    ~SyncDb();
    SyncDb(const SyncDb&) = delete;
    SyncDb& operator=(const SyncDb&) = delete;

    void exec(const std::string& sql, const std::vector<DbValue>& binds = {});
    std::vector<DbRow> query(const std::string& sql, const std::vector<DbValue>& binds = {});
    std::int64_t last_insert_id();
    void create_tables();
    const std::string& path() const { return _path; }
    // Where a damaged file went at opening; empty when none was moved.
    const std::string& moved_aside() const { return _moved_aside; }

    static std::int64_t as_int(const DbValue& v);  // NULL and text give 0
    static std::string as_text(const DbValue& v);

private:
    sqlite3* _db = nullptr;
    std::string _path;
    std::string _moved_aside;
    std::recursive_mutex _mutex;  // one statement at a time on the shared connection
};

// Keeps the uploader's folder sync and the download monitors apart.
extern std::mutex modified_lock;

// The database of the uploader whose connection opened last; empty until then.
std::shared_ptr<SyncDb> sql_obj();
void set_sql_obj(std::shared_ptr<SyncDb> db);

// Local file facts as the index stores them; throw std::filesystem::filesystem_error when unreadable.
std::int64_t file_size_of(const std::string& path);
std::string file_mtime_text(const std::string& path);

// Adds a downloaded file's row to the index, or refreshes its time and size; false for an empty new file.
bool check_if_file_in_syncdb_update(const std::string& full_path, const std::string& root);
void delete_file_in_syncdb_update(const std::string& full_path, const std::string& root);

}  // namespace crv::ftp
