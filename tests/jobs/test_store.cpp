/*
 * Runs the job table functions against a real SQLite file and reads the rows back through the
 * loading function. The fixture gives each test its own folder and connection. Creating the table
 * makes only the first five columns, so the tests migrate it before they load jobs or insert full
 * records. The folder pair and the account together tell which row an update or delete touches,
 * and the account also filters what a load returns.
 */
#include "jobs/sync_config.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

using namespace crv::jobs;

namespace {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(sqlite3_open(dir.filePath("syncfiles.db").toUtf8().constData(), &db), SQLITE_OK);
    }
    // Closing a null handle does nothing, so this also holds when opening failed. The folder, a
    // member, is removed only after this has run.
    void TearDown() override { sqlite3_close(db); }
    // A failed statement ends only this helper and marks the test as failed; the calling test goes
    // on.
    void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
    std::vector<std::string> columns()
    {
        std::vector<std::string> out;
        // The callback is a plain C function pointer, so the list travels as the void pointer.
        // Field 1 of each row is the column name, and a return other than 0 would abort the query.
        sqlite3_exec(
            db, "PRAGMA table_info(sync_configs)",
            [](void* p, int, char** v, char**) {
                static_cast<std::vector<std::string>*>(p)->push_back(v[1]);
                return 0;
            },
            &out, nullptr);
        return out;
    }
    QTemporaryDir dir;
    sqlite3* db = nullptr;
};

// Order matters: the first five come from creation, the other seven are appended by the migration.
const std::vector<std::string> kAllColumns = {"id",         "local_folder", "remote_folder", "backup_type",
                                              "is_running", "trigger_mode", "schedule_json", "keep_awake",
                                              "last_run",   "last_result",  "last_message",  "account"};

}  // namespace

TEST_F(StoreTest, FreshTableGainsColumnsInOrderAndLoadsEmpty)
{
    create_sync_table(db);
    EXPECT_EQ(columns().size(), 5u);
    EXPECT_EQ(migrate_sync_table(db), 7);
    EXPECT_EQ(columns(), kAllColumns);
    EXPECT_EQ(migrate_sync_table(db), 0);
    EXPECT_TRUE(load_sync_table(db, "").isEmpty());
}

TEST_F(StoreTest, OldRowsAndOddValuesLoadWithFallbacks)
{
    // The FTP engine's form of the table, as older versions left it.
    exec("CREATE TABLE sync_configs (id INTEGER PRIMARY KEY, local_folder VARCHAR(2000), remote_folder VARCHAR(2000), "
         "backup_type INTEGER, is_running INTEGER DEFAULT 0)");
    exec("INSERT INTO sync_configs (local_folder, remote_folder, backup_type, is_running) VALUES ('/a', 'r', 1, 1)");
    exec("INSERT INTO sync_configs (local_folder, remote_folder, backup_type, is_running) VALUES ('/b', 'r', 0, NULL)");
    // Creation has to leave an existing table and its two rows alone; the migration then adds the
    // later columns.
    create_sync_table(db);
    migrate_sync_table(db);
    exec("INSERT INTO sync_configs (local_folder, remote_folder, backup_type, is_running, trigger_mode, schedule_json, "
         "keep_awake, last_run, last_result, last_message) VALUES ('/c', 'r', 2, 1, 'hourly', '{}', NULL, NULL, 'ok', "
         "NULL)");
    exec("INSERT INTO sync_configs (local_folder, remote_folder, backup_type, is_running, trigger_mode, schedule_json, "
         "keep_awake) VALUES ('/d', 'r', 3, 0, 'schedule', 'not json', 0)");
    exec("INSERT INTO sync_configs (local_folder, remote_folder, backup_type, is_running, trigger_mode, schedule_json) "
         "VALUES ('/e', 'r', 0, 1, 'schedule', '{\"repeat\": \"weekly\", \"days\": [9, 3]}')");

    const auto jobs = load_sync_table(db, "");
    ASSERT_EQ(jobs.size(), 5);
    EXPECT_EQ(job_key(jobs[0]), "/a\nr");
    EXPECT_TRUE(jobs[0].is_running);
    // A row older than this column loads as change with keep awake on. So does the third row,
    // whose stored mode, hourly, is not accepted and whose keep_awake is NULL.
    EXPECT_EQ(jobs[0].trigger_mode, "change");
    EXPECT_TRUE(jobs[0].schedule.empty());
    EXPECT_TRUE(jobs[0].keep_awake);
    EXPECT_TRUE(jobs[0].last_run.isEmpty() && jobs[0].last_result.isEmpty() && jobs[0].last_message.isEmpty());
    EXPECT_FALSE(jobs[1].is_running);
    EXPECT_EQ(jobs[2].trigger_mode, "change");
    EXPECT_TRUE(jobs[2].schedule.empty());
    EXPECT_TRUE(jobs[2].keep_awake);
    EXPECT_EQ(jobs[2].last_result, "ok");
    // Unreadable schedule text costs only the schedule: the mode of this row stays.
    EXPECT_TRUE(jobs[3].schedule.empty());
    EXPECT_FALSE(jobs[3].keep_awake);
    EXPECT_EQ(jobs[3].trigger_mode, "schedule");
    // Loading normalizes the record: day 9 is dropped and the missing time becomes 02:00.
    EXPECT_EQ(jobs[4].schedule.dump(), R"({"repeat":"weekly","time":"02:00","days":[3]})");
}

TEST_F(StoreTest, InsertUpdateDeleteByFolderPair)
{
    create_sync_table(db);
    migrate_sync_table(db);
    SyncConfig a;
    // The quote and the statement after it have to come back as plain text; pasted unescaped into
    // the SQL they would break the insert.
    a.local_folder = "/x'; DROP TABLE sync_configs; --";
    a.remote_folder = "Backups/Ä";
    a.backup_type = 2;
    a.is_running = true;
    SyncConfig b;
    b.local_folder = "/y";
    b.remote_folder = "r";
    b.trigger_mode = "schedule";
    b.schedule = normalize_schedule(Json::parse(R"({"repeat": "weekly", "time": "7:30", "days": [4, 0]})"));
    b.keep_awake = false;
    insert_sync_row(db, a);
    insert_sync_row(db, b);

    auto jobs = load_sync_table(db, "");
    ASSERT_EQ(jobs.size(), 2);
    EXPECT_EQ(jobs[0].local_folder, a.local_folder);
    EXPECT_EQ(jobs[0].remote_folder, a.remote_folder);
    EXPECT_EQ(jobs[1].schedule, b.schedule);
    EXPECT_FALSE(jobs[1].keep_awake);
    // The stored text has a space after each colon and comma, unlike the compact form of dump.
    EXPECT_EQ(schedule_text(b.schedule), R"({"repeat": "weekly", "time": "07:30", "days": [0, 4]})");
    EXPECT_EQ(schedule_text(Json::object()), "{}");

    // The long message is cut to 2000 characters, counted as characters.
    a.last_message = QString(1999, 'a') + QString::fromUcs4(U"\U0001F600\U0001F600");
    a.last_run = "2024-05-15T10:00:00";
    a.last_result = "error";
    a.is_running = false;
    update_sync_row(db, a);
    jobs = load_sync_table(db, "");
    // Each emoji takes two UTF-16 units, so the message had 2001 characters in 2003 units. The cut
    // keeps 1999 letters and one whole emoji; counting 2000 units instead would split the pair.
    EXPECT_EQ(jobs[0].last_message, QString(1999, 'a') + QString::fromUcs4(U"\U0001F600"));
    EXPECT_EQ(jobs[0].last_result, "error");
    EXPECT_FALSE(jobs[0].is_running);

    delete_sync_rows(db, a);
    jobs = load_sync_table(db, "");
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs[0].local_folder, "/y");
}

TEST_F(StoreTest, JobsBelongToTheirAccount)
{
    // Rows from before jobs had an owner survive the migration and go to the
    // first account that signs in afterwards.
    create_sync_table(db);
    exec("INSERT INTO sync_configs (local_folder, remote_folder, backup_type, is_running) VALUES ('/old', 'r', 0, 1)");
    migrate_sync_table(db);
    // The load itself does the claiming, so its place before bob's load decides who gets the row.
    auto alice = load_sync_table(db, "alice");
    ASSERT_EQ(alice.size(), 1);
    EXPECT_EQ(alice[0].account, "alice");
    EXPECT_TRUE(load_sync_table(db, "bob").isEmpty());

    // The same folder pair may be a job of both accounts; each changes only its own.
    SyncConfig bob;
    bob.local_folder = "/old";
    bob.remote_folder = "r";
    bob.account = "bob";
    insert_sync_row(db, bob);
    bob.last_result = "error";
    update_sync_row(db, bob);
    EXPECT_EQ(load_sync_table(db, "alice")[0].last_result, "");
    EXPECT_EQ(load_sync_table(db, "bob")[0].last_result, "error");
    // The record loaded above carries the account alice, which keeps this delete off bob's row
    // with the same folders.
    delete_sync_rows(db, alice[0]);
    EXPECT_TRUE(load_sync_table(db, "alice").isEmpty());
    EXPECT_EQ(load_sync_table(db, "bob").size(), 1);
}
