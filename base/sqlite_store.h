#pragma once
// Opening an SQLite file that the app can make again from nothing (settings, the job
// list, the FTP file index): a file that cannot be read as a sound database is kept under
// a dated name and a new one is started, so a damaged file never stops a start.
#include <functional>
#include <stdexcept>
#include <string>

struct sqlite3;

namespace crv::base {

struct StoreOpenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct OpenedStore {
    sqlite3* db = nullptr;    // the caller's to close
    std::string moved_aside;  // where a damaged file went; empty when none was moved
};

// Opens or creates the database at `path` and runs `prepare` on it (pragmas, tables; it
// throws on an error and leaves the SQLite error on the handle). A file that is not a
// database, is truncated or fails the integrity check is renamed to
// "<path>.damaged-<yyyyMMdd-HHmmss>" (a number added when taken) and a new one is made.
// Errors that say nothing about the file itself (a missing folder, no permission, locked
// by another process, a full disk) throw StoreOpenError and move nothing.
OpenedStore open_rebuildable_store(const std::string& path, const std::function<void(sqlite3*)>& prepare);

// True for SQLite result codes that mean the file's content cannot be read as a database.
bool is_damaged_store_code(int extended_code);

}  // namespace crv::base
