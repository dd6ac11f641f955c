#include "base/sqlite_store.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace crv::base {
namespace {

struct Damaged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string stamp_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

// The whole file is read once: a truncated or overwritten page shows here, not at the
// first read of a row long after the start.
void check_integrity(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr);
    std::string first;
    bool any_row = false;
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (!any_row) {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            first = t ? t : "";
            any_row = true;
        }
        rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        const int code = sqlite3_extended_errcode(db);
        if (is_damaged_store_code(code))
            throw Damaged(sqlite3_errmsg(db));
        throw StoreOpenError(sqlite3_errmsg(db));
    }
    if (!any_row || first != "ok")
        throw Damaged(first.empty() ? "integrity check failed" : first);
}

// A store is the person's alone: a new one is made 0600 (SQLite gives its journals the same
// mode), and one an earlier version left open to others is closed to them.
void keep_private(const std::string& path)
{
    if (path.empty() || path[0] == ':' || path.rfind("file:", 0) == 0)
        return;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const std::string p = path + suffix;
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077))
            ::chmod(p.c_str(), st.st_mode & 0700);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// One attempt; Damaged when the content is the trouble, StoreOpenError otherwise.
sqlite3* open_once(const std::string& path, const std::function<void(sqlite3*)>& prepare)
{
    keep_private(path);
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    try {
        if (rc != SQLITE_OK) {
            const int code = db ? sqlite3_extended_errcode(db) : rc;
            const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            if (is_damaged_store_code(code))
                throw Damaged(msg);
            throw StoreOpenError(msg);
        }
        check_integrity(db);
        try {
            prepare(db);
        } catch (const std::exception& e) {
            if (is_damaged_store_code(sqlite3_extended_errcode(db)))
                throw Damaged(e.what());
            throw StoreOpenError(e.what());
        }
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    return db;
}

}  // namespace

bool is_damaged_store_code(int extended_code)
{
    switch (extended_code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
        return true;
    case SQLITE_IOERR:
        return extended_code == SQLITE_IOERR_SHORT_READ || extended_code == SQLITE_IOERR_READ;
    default:
        return false;
    }
}

OpenedStore open_rebuildable_store(const std::string& path, const std::function<void(sqlite3*)>& prepare)
{
    OpenedStore out;
    std::string why;
    try {
        out.db = open_once(path, prepare);
        return out;
    } catch (const Damaged& e) {
        why = e.what();
    }
    // Kept for the person under a dated name, never deleted; a hot journal goes with it,
    // or it would be played back into the new file.
    const std::string stamp = stamp_now();
    std::string aside = path + ".damaged-" + stamp;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); ++n)
        aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
    if (std::rename(path.c_str(), aside.c_str()) != 0)
        throw StoreOpenError("The database " + path + " is damaged (" + why + ") and could not be moved aside");
    const std::string journal = path + "-journal";
    if (std::filesystem::exists(std::filesystem::symlink_status(journal, ec)))
        std::rename(journal.c_str(), (aside + "-journal").c_str());
    out.moved_aside = aside;
    try {
        out.db = open_once(path, prepare);
    } catch (const std::exception& e) {
        throw StoreOpenError("Could not start a new database " + path + ": " + e.what());
    }
    return out;
}

}  // namespace crv::base
