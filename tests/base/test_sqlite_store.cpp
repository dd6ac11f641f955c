/*
 * Checks how a rebuildable SQLite store opens over sound, damaged and unreachable files.
 * good_store builds a real database and returns its bytes; a case alters them, writes them back
 * and opens the path with make_table as the preparing step. rows_in then tells a kept store from a
 * fresh one, and the moved-aside file is compared with the bytes that were written. The second
 * test covers failures that must throw and leave the file where it is. The tests close the
 * returned handles themselves.
 */
#include "base/sqlite_store.h"
#include "support/file_bytes.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using crv::base::open_rebuildable_store;
using crvtest::read_bytes;
using crvtest::write_bytes;

namespace {

// This is the preparing step handed to the opening. IF NOT EXISTS lets it run on a new store and
// on one that already has its rows, and a failure leaves as an exception with SQLite's own text.
void make_table(sqlite3* db)
{
    if (sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS data (key TEXT PRIMARY KEY, value BLOB)", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// A real store of many pages, closed cleanly.
std::string good_store(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    make_table(db);
    // The recursive query counts from 1 to 3000 and gives each key a 60-byte random value, all in
    // one transaction. That fills enough pages for the cuts and overwrites below to hit real
    // content.
    sqlite3_exec(db,
                 "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                 "INSERT INTO data SELECT 'key' || i, randomblob(60) FROM n; COMMIT;",
                 nullptr, nullptr, nullptr);
    // The file is read after the connection is closed, so the bytes returned are those of a
    // finished store.
    sqlite3_close(db);
    return read_bytes(path);
}

// Returns -1 when the count cannot be read, for example when the table is missing, so a failed
// query is not taken for an empty store. SQLite accepts the null statement a failed prepare leaves
// behind.
int rows_in(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM data", -1, &st, nullptr);
    const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

}  // namespace

// Whatever happened to the file, the store opens: a damaged file is kept byte for byte
// under a dated name and a new, empty one is started; a sound one is left alone.
TEST(RebuildableStore, DamagedFilesAreMovedAsideAndSoundOnesKept)
{
    struct Case {
        const char* name;
        bool damaged;
        std::string (*damage)(std::string);
    };
    // An empty file belongs to the sound cases because SQLite treats a file of zero length as a
    // new database. There is nothing in it to keep.
    const Case cases[] = {
        {"sound", false, [](std::string b) { return b; }},
        {"empty file", false, [](std::string) { return std::string(); }},
        {"truncated to half", true, [](std::string b) { return b.substr(0, b.size() / 2); }},
        {"only the first page", true, [](std::string b) { return b.substr(0, 4096); }},
        {"header cut", true, [](std::string b) { return b.substr(0, 60); }},
        {"a middle page overwritten", true,
         [](std::string b) {
             // With 4096-byte pages, offset 20480 is the start of the sixth page. The header and
             // the file's length stay right, so this damage shows only when pages beyond the first
             // are looked at.
             b.replace(4096 * 5, 600, std::string(600, '\xff'));
             return b;
         }},
        {"not a database", true, [](std::string b) { return std::string(b.size(), 'z'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string path = dir.filePath("data.db").toStdString();
        const std::string bytes = c.damage(good_store(path));
        write_bytes(path, bytes);

        crv::base::OpenedStore s = open_rebuildable_store(path, make_table);
        ASSERT_NE(s.db, nullptr);
        // The row count tells the outcomes apart: 3000 for the store left alone, 0 for the empty
        // file and for each store started anew.
        EXPECT_EQ(rows_in(s.db), c.damaged ? 0 : (bytes.empty() ? 0 : 3000));
        sqlite3_close(s.db);
        if (!c.damaged) {
            EXPECT_TRUE(s.moved_aside.empty()) << s.moved_aside;
            continue;
        }
        ASSERT_FALSE(s.moved_aside.empty());
        EXPECT_EQ(fs::path(s.moved_aside).parent_path(), fs::path(path).parent_path());
        // Only the start of the name is compared, as the part after it changes from one run to the
        // next.
        EXPECT_EQ(fs::path(s.moved_aside).filename().string().rfind("data.db.damaged-", 0), 0u) << s.moved_aside;
        EXPECT_EQ(read_bytes(s.moved_aside), bytes);

        // The next opening finds the new file sound; a second damage gets a name of its own.
        crv::base::OpenedStore again = open_rebuildable_store(path, make_table);
        EXPECT_TRUE(again.moved_aside.empty());
        sqlite3_close(again.db);
        // The same damaged bytes go over the new store. The second copy must get another name even
        // if both moves happen within the same moment, and the first copy must keep its content.
        write_bytes(path, bytes);
        crv::base::OpenedStore second = open_rebuildable_store(path, make_table);
        sqlite3_close(second.db);
        EXPECT_FALSE(second.moved_aside.empty());
        EXPECT_NE(second.moved_aside, s.moved_aside);
        EXPECT_EQ(read_bytes(s.moved_aside), bytes);
    }
}

// Trouble that is not the file's own moves nothing and is an error of the opening.
TEST(RebuildableStore, OtherErrorsMoveNothing)
{
    // The folders above the file do not exist, so SQLite cannot create it. That must come out as
    // an error, not as damage.
    QTemporaryDir dir;
    EXPECT_THROW(open_rebuildable_store(dir.filePath("missing/sub/data.db").toStdString(), make_table),
                 crv::base::StoreOpenError);

    const std::string path = dir.filePath("data.db").toStdString();
    good_store(path);
    // The store itself is sound and the exception comes from the preparing step. It must reach the
    // caller as StoreOpenError, with the file left in place.
    EXPECT_THROW(open_rebuildable_store(path, [](sqlite3*) { throw std::runtime_error("preparing failed"); }),
                 crv::base::StoreOpenError);

    // Held by another connection's write lock: busy, not damaged.
    sqlite3* holder = nullptr;
    sqlite3_open(path.c_str(), &holder);
    // This is an ASSERT because without the lock the opening below would succeed and say nothing
    // about a busy store.
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_THROW(open_rebuildable_store(path, make_table), crv::base::StoreOpenError);
    sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    // The folder is searched once at the end, which covers both the failed preparing step and the
    // busy store.
    EXPECT_EQ(QDir(dir.path()).entryList({"data.db.damaged-*"}).size(), 0);
}
