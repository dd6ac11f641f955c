/*
 * Drives sync jobs through the engine: jobs come in by submission or from the SQLite table, run
 * requests go out as signals, and the tests check the published JSON, the stored rows and the
 * queue. Most tests use quiet_engine(), which cuts the signal path to the worker, so a job moves
 * on only when the test plays the worker's part with sync_job_started and sync_job_finished or
 * passes the recorded requests through the gate. The two spies set up there are the shared record
 * of what was asked for and shown, and they are cleared before steps whose counts matter. One test
 * keeps the path whole and lets a local mirror really copy a file.
 */
#include <QThread>
#include "engine_fixture.h"

#include "base/platform.h"
#include "jobs/job_gate.h"
#include "jobs/observer.h"
#include "jobs/synctablemodel.h"
#include "support/job_runner_access.h"
#include "support/vault_jobs_access.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

using namespace enginetest;
using Json = nlohmann::ordered_json;

namespace {

// The two spies are null until quiet_engine() has run, so a test that calls make_engine() itself
// must not touch requests or published.
class JobsTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Saved before HOME is overwritten, because TearDown puts this value back for the tests
        // that follow in the same process.
        old_home = qgetenv("HOME");
        QDir().mkpath(dir.filePath("home"));
        qputenv("HOME", dir.filePath("home").toUtf8());
        auto& h = crv::platform::hooks();
        // Both hooks capture this fixture, so they must not outlive it; reset_hooks() in TearDown
        // ends that. The stop hook ignores the handle it gets, so tests compare counts of starts
        // and stops, not handles.
        h.keep_awake_start = [this]() -> qint64 {
            ++inhibitors;
            return 777;
        };
        h.keep_awake_stop = [this](qint64) { ++inhibitor_stops; };
    }
    void TearDown() override
    {
        // The base goes first so that a keep-awake call made during its teardown still lands on
        // the counters and not on the real platform.
        EngineTest::TearDown();
        crv::platform::reset_hooks();
        qputenv("HOME", old_home);
    }

    // An engine whose run requests are only recorded, never run.
    FTPEngine& quiet_engine()
    {
        FTPEngine& e = make_engine();
        // The null slot drops every connection of this signal to the gate but leaves other
        // receivers alone, so the spy below still sees each request.
        QObject::disconnect(&e, &FTPEngine::rclone_request_sync, e.job_runner().gate(), nullptr);
        // Every folder of these jobs is plain, so the Vault router lets them through at once.
        VaultJobsTestAccess::ctl(*e.vault_ui()->jobs()).cached = [](const std::string&) {
            return std::optional<bool>(false);
        };
        QObject::disconnect(&e, &FTPEngine::rclone_request_about, e.rclone(), nullptr);
        // Recorded requests are read by position: [0] is the local folder, [1] the remote folder
        // and [2] the number the gate takes as its third argument.
        requests = std::make_unique<QSignalSpy>(&e, &FTPEngine::rclone_request_sync);
        published = std::make_unique<QSignalSpy>(&e, &FTPEngine::qmlSyncJobsChanged);
        return e;
    }

    // Parses the same text the window gets, so malformed output throws and fails the test. The
    // ordered JSON type keeps members in written order, which the shape check relies on.
    Json jobs() { return Json::parse(engine->get_sync_jobs_json().toStdString()); }
    // Reads the list afresh on every call, so two calls around a step show the state before and
    // after it. An index past the end throws.
    Json job(int i) { return jobs().at(i); }
    QString folder(const QString& name)
    {
        const QString p = dir.filePath(name);
        QDir().mkpath(p);
        return p;
    }
    // Opens its own connection, and SQLite creates the file if it is missing, so a test can lay
    // down an old table before any engine exists. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    void exec_sql(const char* sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.filePath("syncfiles.db").toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }
    std::string stored(const char* column, int row)
    {
        sqlite3* db = nullptr;
        sqlite3_open(dir.filePath("syncfiles.db").toUtf8().constData(), &db);
        const std::string sql = std::string("SELECT ") + column + " FROM sync_configs ORDER BY id";
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        std::string out = "<none>";
        for (int i = 0; sqlite3_step(st) == SQLITE_ROW; ++i)
            if (i == row) {
                // The text belongs to the statement and is valid only until the next step, so it
                // is copied into out at once.
                const auto* t = sqlite3_column_text(st, 0);
                out = t ? reinterpret_cast<const char*>(t) : "<null>";
            }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    // Compares the local folder only: two jobs on one folder with different remotes are counted
    // together.
    int requests_for(const QString& local)
    {
        int n = 0;
        for (const auto& r : *requests)
            n += r[0].toString() == local;
        return n;
    }

    QByteArray old_home;
    // Starts and stops of keeping the computer awake, counted over the whole test and not per job.
    int inhibitors = 0;
    int inhibitor_stops = 0;
    std::unique_ptr<QSignalSpy> requests;
    std::unique_ptr<QSignalSpy> published;
};

}  // namespace

TEST_F(JobsTest, SignInLoadGivesEachJobItsFirstStateAndTheJsonItsShape)
{
    const QString a = folder("a");
    // An older five-column table, as the FTP engine also makes it.
    exec_sql("CREATE TABLE sync_configs (id INTEGER PRIMARY KEY, local_folder VARCHAR(2000), remote_folder "
             "VARCHAR(2000), backup_type INTEGER, is_running INTEGER DEFAULT 0)");
    // The rows differ so that each gets another first state: row 0 is switched on with a real
    // folder, rows 1 and 2 are switched on and later set to schedule and manual, and row 3 is off.
    // /s starts out change-triggered, which is why the first load tries to watch it.
    const std::string rows = "INSERT INTO sync_configs (local_folder, remote_folder, backup_type, is_running) VALUES "
                             "('" +
                             a.toStdString() +
                             "', 'R\xc3\xa9mote', 0, 1), ('/s', 'r', 1, 1), "
                             "('/m', 'r', 3, 1), ('/p', 'r', 2, 0)";
    exec_sql(rows.c_str());
    FTPEngine& e = quiet_engine();
    // Must exist before the load, or the watch failure would not be captured.
    LogCapture log;
    e.job_runner().load_sync_configs();  // creates the columns it needs
    EXPECT_NE(LogCapture::joined().find("Could not watch /s: "), std::string::npos) << LogCapture::joined();
    ASSERT_EQ(e.job_runner().sync_configs().size(), 4);
    e.update_job_settings(1, "schedule", R"({"repeat": "hourly", "every_hours": 6})", true);
    e.update_job_settings(2, "manual", "", false);
    // The first load has already queued the job on folder a. Both the record and the queue are
    // emptied, since a job still waiting in the queue would not be requested again by the second
    // load.
    requests->clear();
    JobRunnerTestAccess::queue(e.job_runner()).clear();

    e.job_runner().load_sync_configs();
    // Of four jobs only row 0 is sent: the scheduled one waits for a tick, the manual one for a
    // click, and the last is off.
    EXPECT_EQ(requests->count(), 1);
    EXPECT_EQ(requests->at(0)[0].toString(), a);
    EXPECT_TRUE(e.job_runner().scheduler_timer().isActive());
    EXPECT_TRUE(e.job_runner().watcher().is_watching(a));

    const Json j = jobs();
    ASSERT_EQ(j.size(), 4u);
    // Compared as an ordered list, so a member that is added, dropped or moved fails here.
    const std::vector<std::string> members = {
        "index",      "key",          "localFolder",     "remoteFolder", "backupType", "syncType", "localToLocal",
        "running",    "triggerMode",  "schedule",        "triggerLabel", "keepAwake",  "nextRun",  "nextRunLabel",
        "lastRun",    "lastRunLabel", "lastResult",      "lastMessage",  "state",      "progress", "filesDone",
        "filesTotal", "message",      "keepAwakeActive", "vault",        "vaultNote"};
    std::vector<std::string> got;
    for (auto it = j[0].begin(); it != j[0].end(); ++it)
        got.push_back(it.key());
    EXPECT_EQ(got, members);
    EXPECT_EQ(j[0]["state"], "queued");
    EXPECT_EQ(j[0]["message"], "Starting");
    EXPECT_EQ(j[1]["state"], "scheduled");
    EXPECT_EQ(j[1]["message"], "Waiting for the scheduled time");
    EXPECT_EQ(j[1]["triggerLabel"], "Every 6 hours");
    EXPECT_EQ(j[1]["nextRunLabel"], "now");  // never ran: due at once
    EXPECT_EQ(j[2]["state"], "idle");
    EXPECT_EQ(j[2]["message"], "Runs when you click Run now");
    EXPECT_FALSE(j[2]["keepAwake"].get<bool>());
    EXPECT_EQ(j[3]["state"], "paused");
    EXPECT_EQ(j[3]["syncType"], "Two-Way Sync");
    EXPECT_EQ(j[3]["nextRun"], "");
    EXPECT_EQ(j[0]["vault"], false);  // the router knows the folder is plain
    EXPECT_EQ(j[0]["vaultNote"], "");
    EXPECT_EQ(j[0]["progress"].get<double>(), 0.0);

    // The text escapes the key's line feed and every non-ASCII character.
    const QString raw = e.get_sync_jobs_json();
    // The match runs across the join inside the key, which is the local folder, a line feed and
    // the remote folder. The doubled backslashes look for the escape as text, not for a real line
    // feed.
    EXPECT_TRUE(raw.contains("\\nR\\u00e9mote"));
    EXPECT_TRUE(raw.contains("\"index\": 0, \"key\": "));
    // The schedule is stored with the spaces it was given, while a dump of the parsed schedule has
    // none.
    EXPECT_EQ(stored("trigger_mode", 1), "schedule");
    EXPECT_EQ(stored("schedule_json", 1), R"({"repeat": "hourly", "every_hours": 6})");

    // Sign-out empties the list and the model and stops what runs; the next sign-in loads the same jobs.
    e.try_disconnect();
    EXPECT_TRUE(e.rclone()->parts().processes.account_closed());
    EXPECT_TRUE(e.job_runner().sync_configs().isEmpty());
    EXPECT_EQ(e.job_runner().model().rowCount(), 0);
    e.job_runner().load_sync_configs();
    EXPECT_EQ(e.job_runner().sync_configs().size(), 4);
    EXPECT_EQ(e.job_runner().model().rowCount(), 4);
}

TEST_F(JobsTest, RunCycleWithRerunKeepAwakeProgressAndResult)
{
    FTPEngine& e = quiet_engine();
    const QString a = folder("a");
    const QString b = folder("b");
    e.submit_task("file://" + a, "Backups/A", 0, true, "change", "", true);
    e.submit_task(b, "Backups/B", 1, true, "manual", "", false);
    ASSERT_EQ(requests->count(), 1);  // only the change-triggered job starts at once
    // A copy, so it stays usable as a request and as a key while the engine changes its list.
    const crv::jobs::SyncConfig ja = e.job_runner().sync_configs()[0];
    EXPECT_EQ(ja.local_folder, a);
    EXPECT_EQ(job(0)["message"], "Starting");
    e.job_runner().request_sync_job(ja, "manual");  // already waiting: nothing
    EXPECT_EQ(requests->count(), 1);

    // Plays the worker taking the job: this empties the pending list, turns the state to syncing
    // and starts keep-awake.
    FTPEngineTestAccess::sync_job_started(e, a, "Backups/A");
    EXPECT_EQ(job(0)["state"], "syncing");
    EXPECT_TRUE(job(0)["keepAwakeActive"].get<bool>());
    EXPECT_EQ(inhibitors, 1);
    EXPECT_TRUE(e.job_runner().queue().pending().isEmpty());
    e.run_job_now(1);
    EXPECT_EQ(job(1)["message"], "Waiting for another job to finish");
    const int before = published->count();
    // Job A is running, so both requests fold into one mark. It is used up when the run ends,
    // where exactly one new request is expected.
    e.job_runner().request_sync_job(ja, "change");
    e.job_runner().request_sync_job(ja, "change");
    EXPECT_EQ(published->count(), before);  // a mark for later, nothing shown

    FTPEngineTestAccess::transfer_progress(e, "Sync", 0.5, 3, 12,
                                           "Transferred:   1.5 GiB / 3 GiB, 50%, 12.5 MiB/s, ETA 2m3s");
    // The counts 3 and 12 come from the call and the rest from the text, with the 50% left out
    // because progress carries it.
    EXPECT_EQ(job(0)["message"], "3 of 12 files \u00b7 1.5 GiB / 3 GiB \u00b7 12.5 MiB/s \u00b7 ETA 2m3s");
    EXPECT_EQ(job(0)["progress"].get<double>(), 0.5);
    FTPEngineTestAccess::transfer_finished(e, "Sync", true, "done");
    // The transfer's closing text is kept by job key, since the job's own end may arrive with an
    // empty message.
    EXPECT_EQ(e.job_runner().queue().states()[job_key(ja)]["lastTransferMessage"].toString(), "done");

    requests->clear();
    FTPEngineTestAccess::sync_job_finished(e, a, "Backups/A", true, QString());
    const Json done = job(0);
    // The state already belongs to the rerun, while lastResult and progress still tell of the run
    // just ended.
    EXPECT_EQ(done["state"], "queued");  // the marked rerun, exactly once
    EXPECT_EQ(done["lastResult"], "ok");
    EXPECT_EQ(done["progress"].get<double>(), 1.0);
    EXPECT_EQ(requests_for(a), 1);
    EXPECT_EQ(inhibitor_stops, 1);
    EXPECT_FALSE(done["keepAwakeActive"].get<bool>());
    EXPECT_EQ(stored("last_result", 0), "ok");
    bool shown_done = false;  // published before the rerun took its place
    // The done state has been overwritten by now, so it is looked for in the history of published
    // lists. The 12 files are the total from the progress call, not the 3 reported as done.
    for (const auto& args : *published) {
        const Json j = Json::parse(args[0].toString().toStdString());
        shown_done =
            shown_done || (j[0]["state"] == "done" && j[0]["message"] == "Up to date \u00b7 12 files transferred");
    }
    EXPECT_TRUE(shown_done);

    // A failed run of a job switched off meanwhile: shown paused, stored as an error; the run
    // that did not finish is no run, so the job keeps its last real run time.
    const Json last_real = job(0)["lastRun"];
    const std::string stored_run = stored("last_run", 0);
    ASSERT_FALSE(stored_run.empty());
    FTPEngineTestAccess::sync_job_started(e, a, "Backups/A");
    // Switching off a job that is running also raises the cancel flag of the worker's processes.
    e.update_task_status(false, 0);
    EXPECT_TRUE(e.rclone()->parts().processes.cancel_flag());
    QSignalSpy row_end(&e, &FTPEngine::qmlTransferFinished);
    QThread::msleep(1100);  // a new run time would differ by the second
    // The transfer ends before the job does. Its "Cancelled" becomes the stored last message, as
    // the job's end below passes none.
    FTPEngineTestAccess::transfer_finished(e, "Sync", false, "Cancelled");
    ASSERT_EQ(row_end.size(), 1);
    EXPECT_EQ(row_end.at(0).at(2).toString(), "Paused") << "the Transfers row says paused, not failed";
    FTPEngineTestAccess::sync_job_finished(e, a, "Backups/A", false, QString());
    EXPECT_EQ(job(0)["state"], "paused");
    EXPECT_EQ(job(0)["lastRun"], last_real);
    EXPECT_EQ(stored("last_run", 0), stored_run);
    // The window tells a cancelled run from a failed one, but the table holds "error" for both, so
    // the two are checked apart.
    EXPECT_EQ(job(0)["lastResult"], "cancelled");
    EXPECT_EQ(stored("last_result", 0), "error");
    EXPECT_EQ(stored("last_message", 0), "Cancelled");
    EXPECT_EQ(stored("is_running", 0), "0");
    EXPECT_FALSE(e.job_runner().watcher().is_watching(a));

    // A failure with nothing to say; then Retry runs only the failed job.
    FTPEngineTestAccess::sync_job_started(e, b, "Backups/B");
    FTPEngineTestAccess::sync_job_finished(e, b, "Backups/B", false, QString());
    EXPECT_EQ(job(1)["state"], "error");
    // The fallback text is only for display: lastMessage stays empty, so no made-up message passes
    // for the worker's own.
    EXPECT_EQ(job(1)["message"], "Sync failed");
    EXPECT_EQ(job(1)["lastMessage"], "");
    // The two starts are both runs of job A.
    EXPECT_EQ(inhibitors, 2);  // B does not keep the computer awake
    EXPECT_EQ(job(1)["progress"].get<double>(), 0.0);
    requests->clear();
    // Job A also ended without success, but it was cancelled and is switched off, so only B is
    // sent.
    e.retry_failed();
    EXPECT_EQ(requests->count(), 1);
    EXPECT_EQ(requests->at(0)[0].toString(), b);
}

TEST_F(JobsTest, GlobalPauseHoldsRequestsAndResumeRunsThemAgain)
{
    FTPEngine& e = quiet_engine();
    const QString a = folder("a");
    const QString b = folder("b");
    e.submit_task(a, "A", 0, true);
    e.submit_task(b, "B", 0, true);
    FTPEngineTestAccess::sync_job_started(e, a, "A");
    QSignalSpy paused_changed(&e, &FTPEngine::qmlSyncPausedChanged);
    e.set_sync_paused(true);
    // Repeating the same value must not signal again.
    e.set_sync_paused(true);
    EXPECT_EQ(paused_changed.count(), 1);
    EXPECT_EQ(e.get_setting("sync_paused"), "1");

    // The waiting request is dropped at the worker; new requests are held.
    FTPEngineTestAccess::_on_job_skipped(e, b, "B");
    EXPECT_EQ(job(1)["state"], "paused");
    EXPECT_TRUE(e.job_runner().queue().states()[job_key(e.job_runner().sync_configs()[1])]["pausedAll"].toBool());
    // The pause does not disown a job that was already running: A ends normally and shows done.
    FTPEngineTestAccess::sync_job_finished(e, a, "A", true, QString());
    EXPECT_EQ(job(0)["state"], "done");
    requests->clear();
    // An explicit click is held as well: A turns from done to paused and nothing is sent.
    e.run_job_now(0);
    EXPECT_EQ(job(0)["state"], "paused");
    EXPECT_EQ(requests->count(), 0);
    const int before = published->count();
    FTPEngineTestAccess::scheduler_tick(e);
    EXPECT_EQ(published->count(), before);

    e.set_sync_paused(false);
    EXPECT_EQ(e.get_setting("sync_paused"), "0");
    ASSERT_EQ(requests->count(), 2);
    // B was held before A, yet A is sent first: resuming walks the job list, not the order in
    // which requests were held.
    EXPECT_EQ(requests->at(0)[0].toString(), a);  // list order
    EXPECT_EQ(requests->at(1)[0].toString(), b);
    EXPECT_FALSE(e.job_runner().queue().states()[job_key(e.job_runner().sync_configs()[1])].contains("pausedAll"));
}

TEST_F(JobsTest, RequestsTakenBackNeverRunAtTheWorker)
{
    FTPEngine& e = quiet_engine();
    const QString a = folder("a"), b = folder("b"), c = folder("c"), d = folder("d");
    // Submitted as manual so that nothing is sent until run_job_now, which gives one request per
    // job in list order.
    for (const QString& f : {a, b, c, d})
        e.submit_task(f, "R", 4, true, "manual");
    for (int i = 0; i < 4; ++i)
        e.run_job_now(i);
    // All four requests have left as signals and can't be recalled, so a pause or delete from here
    // on must be noticed when the gate takes each one.
    ASSERT_EQ(requests->count(), 4);
    e.update_task_status(false, 1);  // paused while queued
    e.delete_task(2);                // deleted while queued
    QSignalSpy ran(e.rclone(), &RCloneWrapper::syncJobStarted);
    // The rclone thread takes the requests in the order they were sent.
    auto take_all = [&] {
        for (const auto& r : *requests)
            e.job_runner().gate()->rclone_gate(r[0].toString(), r[1].toString(), r[2].toInt());
        requests->clear();
    };
    take_all();
    // Of a, b, c and d, b was paused and c deleted, which leaves a and d in their old order.
    ASSERT_EQ(ran.count(), 2);
    EXPECT_EQ(ran[0][0].toString(), a);
    EXPECT_EQ(ran[1][0].toString(), d);
    EXPECT_EQ(job(1)["state"], "paused");

    // Syncing paused after the request was sent: skipped and shown paused.
    ran.clear();
    e.run_job_now(0);
    e.set_sync_paused(true);
    take_all();
    EXPECT_EQ(ran.count(), 0);
    EXPECT_EQ(job(0)["state"], "paused");
    EXPECT_TRUE(e.job_runner().queue().pending().isEmpty());
    // The skipped request was held, not lost, so resuming sends it once more.
    e.set_sync_paused(false);
    take_all();
    EXPECT_EQ(ran.count(), 1);

    // Sign-out takes back every queued job.
    ran.clear();
    e.run_job_now(0);
    // Index 2 is folder d now, because deleting c moved it up.
    e.run_job_now(2);
    e.try_disconnect();
    EXPECT_TRUE(e.job_runner().queue().pending().isEmpty());
    take_all();
    EXPECT_EQ(ran.count(), 0);
}

TEST_F(JobsTest, EachAccountSeesAndRunsOnlyItsOwnJobs)
{
    // A job stored before jobs had an owner goes to the first account that signs in.
    exec_sql("CREATE TABLE sync_configs (id INTEGER PRIMARY KEY, local_folder VARCHAR(2000), remote_folder "
             "VARCHAR(2000), backup_type INTEGER, is_running INTEGER DEFAULT 0)");
    exec_sql("INSERT INTO sync_configs (local_folder, remote_folder, backup_type, is_running) VALUES "
             "('/old', 'r', 0, 0)");
    FTPEngine& e = quiet_engine();
    // The order matters: the old account's jobs are cleared first, then the name is set, and only
    // then are jobs loaded for that name.
    auto sign_in_as = [&](const char* user) {
        e.try_disconnect();
        e.account().set_credentials(user, QString());
        e.job_runner().load_sync_configs();
    };
    sign_in_as("alice");
    e.submit_task(folder("a"), "A", 0, true, "manual");
    ASSERT_EQ(jobs().size(), 2u);

    sign_in_as("bob");
    EXPECT_EQ(jobs().size(), 0u);
    e.submit_task(folder("b"), "B", 0, true, "manual");
    requests->clear();
    FTPEngineTestAccess::scheduler_tick(e);
    // Bob has one job, so index 0 is valid and 1 and 2 lie past his list. One request shows that
    // they don't reach Alice's jobs in the same table.
    for (int i = 0; i < 3; ++i)
        e.run_job_now(i);
    ASSERT_EQ(requests->count(), 1);
    EXPECT_EQ(requests->at(0)[0].toString(), folder("b"));

    // Spaces around the name are ignored, so this is still Alice and both her jobs come back, the
    // adopted one first.
    sign_in_as("  alice ");
    ASSERT_EQ(jobs().size(), 2u);
    EXPECT_EQ(job(0)["localFolder"], "/old");
    EXPECT_EQ(job(1)["remoteFolder"], "A");
    // The index counts within the signed-in account's list, so this removes /old and leaves Bob's
    // job alone.
    e.delete_task(0);
    sign_in_as("bob");
    EXPECT_EQ(jobs().size(), 1u);
}

TEST_F(JobsTest, ChangesAreDebouncedPerFolderAndSchedulesRunWhenDue)
{
    FTPEngine& e = quiet_engine();
    // Short enough to test, and the wait of 400 ms further down covers more than two such periods.
    e.job_runner().set_change_debounce_ms(150);
    const QString a = folder("a");
    e.submit_task(a, "A1", 0, true);
    e.submit_task(a, "A2", 0, true);
    e.submit_task(a, "A3", 0, true, "manual");
    e.submit_task(folder("s"), "S", 0, true, "schedule", R"({"repeat": "hourly"})");
    // Submitting a change-triggered job queues it at once. These first runs are ended here,
    // because a waiting job would not be requested again and a running one would only be marked.
    for (const char* r : {"A1", "A2"}) {
        FTPEngineTestAccess::sync_job_started(e, a, r);
        FTPEngineTestAccess::sync_job_finished(e, a, r, true, QString());
    }
    // Two change-triggered jobs share one watch on the folder; the manual and scheduled jobs need
    // none.
    EXPECT_EQ(e.job_runner().watcher().watch_count(), 1u);
    requests->clear();

    // The files go two levels down into folders made after the watch began, so the watch has to
    // cover new subfolders.
    QDir().mkpath(a + "/x/y");
    for (int i = 0; i < 20; ++i) {
        QFile f(QStringLiteral("%1/x/y/f%2.txt").arg(a).arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests->count() >= 2; }, 5000));
    QTest::qWait(400);
    // Twenty writes give one request for each change-triggered job, A1 and A2, and none for the
    // manual A3. The extra wait would let a second burst show.
    ASSERT_EQ(requests->count(), 2);
    EXPECT_EQ(requests->at(0)[1].toString(), "A1");
    EXPECT_EQ(requests->at(1)[1].toString(), "A2");

    // Only counted kinds start the timer; a directory event of any kind does.
    for (const char* r : {"A1", "A2"}) {
        FTPEngineTestAccess::sync_job_started(e, a, r);
        FTPEngineTestAccess::sync_job_finished(e, a, r, true, QString());
    }
    requests->clear();
    // The last value of event_key says whether the event is about a directory: "opened" is ignored
    // for a file but starts the timer for a directory.
    e.job_runner().filesystem_event({{"base_dir", a}, {"event_key", QVariantList{"opened", "", false}}});
    EXPECT_FALSE(JobRunnerTestAccess::change_pending(e.job_runner(), a));
    EXPECT_EQ(requests->count(), 0);
    e.job_runner().filesystem_event({{"base_dir", a}, {"event_key", QVariantList{"opened", "", true}}});
    EXPECT_TRUE(JobRunnerTestAccess::change_pending(e.job_runner(), a));
    // Which jobs to run is settled when the timer fires, so A1 drops out and only A2 is requested.
    e.update_task_status(false, 0);  // switched off before the timer fires
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !JobRunnerTestAccess::change_pending(e.job_runner(), a) && requests->count() >= 1; }, 5000));
    ASSERT_EQ(requests->count(), 1);
    EXPECT_EQ(requests->at(0)[1].toString(), "A2");
    EXPECT_TRUE(e.job_runner().watcher().is_watching(a));  // still needed by the second job
    e.delete_task(1);
    // A3 still uses the folder but is manual, so the watch ends with the last change-triggered
    // job.
    EXPECT_FALSE(e.job_runner().watcher().is_watching(a));

    // The hourly job never ran: due at the first tick, then an hour later.
    requests->clear();
    e.job_runner().run_periodic_syncs();
    ASSERT_EQ(requests->count(), 1);
    EXPECT_EQ(requests->at(0)[1].toString(), "S");
    // Row 2 is the scheduled job, since A2 has been deleted and A1 and A3 come before it.
    EXPECT_NE(stored("last_run", 2), "");
    e.job_runner().run_periodic_syncs();
    EXPECT_EQ(requests->count(), 1);
}

TEST_F(JobsTest, WindowCommandsCheckTheirInput)
{
    // Percent codes are decoded once and as UTF-8, so %25%23 gives %#. A plain path is only
    // trimmed, and an empty string stays empty.
    const std::pair<const char*, const char*> urls[] = {
        {"file:///Users/me/Photos", "/Users/me/Photos"},
        {"file:///Users/me/My%20Folder", "/Users/me/My Folder"},
        {"file:///home/me/%C3%89t%C3%A9%20%E5%86%99%E7%9C%9F", "/home/me/\xc3\x89t\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f"},
        {"file:///tmp/100%25%23", "/tmp/100%#"},
        {"  /Users/me  ", "/Users/me"},
        {"", ""},
    };
    for (const auto& [in, want] : urls)
        EXPECT_EQ(crv::jobs::local_path_from_url(in).toStdString(), want) << in;

    FTPEngine& e = quiet_engine();
    QSignalSpy twoway(&e, &FTPEngine::rclone_request_clear_twoway_state);
    QSignalSpy mirror(&e, &FTPEngine::rclone_request_clear_local_mirror_state);
    // Type 6 is refused without a message, and the empty list after the loop covers this call too.
    e.submit_task("/a", "r", 6, true);
    // Mirror and two-way never take the whole account.
    for (int type : {1, 2})
        for (const char* root : {"/", " ", "//"})
            e.submit_task("/a", root, type, true);
    EXPECT_TRUE(e.job_runner().sync_configs().isEmpty());
    // With type 5 the second folder is local as well, so its URL is turned into a path. "hourly"
    // is not a trigger mode and falls back to "change".
    e.submit_task("file:///src", "file:///dst", 5, false, "hourly", "", true);
    // A schedule that can't be parsed does not reject the job; it gets the default, daily at
    // 02:00.
    e.submit_task("/b", "Backups/Photos", 2, true, "schedule", "not json", false);
    e.submit_task("/c", "file:///kept", 0, false, "schedule", "", true);
    ASSERT_EQ(e.job_runner().sync_configs().size(), 3);
    EXPECT_EQ(e.job_runner().sync_configs()[0].remote_folder, "/dst");
    EXPECT_EQ(e.job_runner().sync_configs()[0].trigger_mode, "change");
    EXPECT_EQ(e.job_runner().sync_configs()[1].remote_folder, "Backups/Photos");
    EXPECT_EQ(e.job_runner().sync_configs()[1].schedule.dump(), R"({"repeat":"daily","time":"02:00"})");
    EXPECT_EQ(e.job_runner().sync_configs()[2].remote_folder, "file:///kept");
    EXPECT_EQ(job(0)["localToLocal"], true);
    EXPECT_EQ(job(1)["state"], "scheduled");

    const int before = published->count();
    const auto states = e.job_runner().queue().states();
    // Valid indexes are 0 to 2, so these lie just outside each end. Every command must leave the
    // list, the states and the published count as they were.
    for (int bad : {-1, 3}) {
        e.delete_task(bad);
        e.update_task_status(true, bad);
        e.update_job_settings(bad, "manual", "", true);
        e.run_job_now(bad);
    }
    EXPECT_EQ(published->count(), before);
    EXPECT_EQ(e.job_runner().queue().states(), states);
    EXPECT_EQ(e.job_runner().sync_configs().size(), 3);

    // Switching off the last switched-on job stops the scheduler.
    EXPECT_TRUE(e.job_runner().scheduler_timer().isActive());
    // Job 1 is the only one submitted as switched on.
    e.update_task_status(false, 1);
    EXPECT_FALSE(e.job_runner().scheduler_timer().isActive());
    // New settings don't switch a job on: it takes the change trigger but stays paused.
    e.update_job_settings(1, "change", "", true);
    EXPECT_EQ(job(1)["state"], "paused");

    // Deleting also asks for the saved state of that kind of job to be cleared: two-way for type 2
    // here, local mirror for type 5 next. The last job, type 0, has neither, so the sum stays 2.
    e.delete_task(1);
    EXPECT_EQ(twoway.count(), 1);
    e.delete_task(0);
    EXPECT_EQ(mirror.count(), 1);
    e.delete_task(0);
    EXPECT_EQ(twoway.count() + mirror.count(), 2);
    EXPECT_EQ(jobs().size(), 0u);
    EXPECT_EQ(stored("local_folder", 0), "<none>");
}

TEST_F(JobsTest, ShortTransferMessages)
{
    const QString line = "Transferred:   1.5 GiB / 3 GiB, 50%, 12.5 MiB/s, ETA 2m3s";
    const QString dashes = "  Transferred:   0 B / 0 B, 0%, -, ETA -  ";
    const QString long_text = QString(400, 'x');
    struct Case {
        QString message;
        int done, total;
        QString want;
    };
    // The percentage is dropped, and so are parts without a value: "-" and "ETA -" leave just "0 B
    // / 0 B". Counts are shown only when the total is above zero. Text of another form is trimmed
    // and cut to 160 characters, and a long one gives way to the counts when there are any.
    const Case cases[] = {
        {line, 3, 10, "3 of 10 files \u00b7 1.5 GiB / 3 GiB \u00b7 12.5 MiB/s \u00b7 ETA 2m3s"},
        {line, 0, 0, "1.5 GiB / 3 GiB \u00b7 12.5 MiB/s \u00b7 ETA 2m3s"},
        {dashes, 0, 0, "0 B / 0 B"},
        {long_text, 0, 0, QString(160, 'x')},
        {long_text, 4, 9, "4 of 9 files"},
        {"  Checking  ", 0, 0, "Checking"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crv::jobs::short_transfer_message(c.message, c.done, c.total), c.want) << c.message.toStdString();
}

TEST_F(JobsTest, RelayWithoutAJobReachesOnlyTheWindow)
{
    FTPEngine& e = quiet_engine();
    QSignalSpy started(&e, &FTPEngine::qmlTransferStarted);
    QSignalSpy progress(&e, &FTPEngine::qmlTransferProgress);
    QSignalSpy finished(&e, &FTPEngine::qmlTransferFinished);
    QSignalSpy actions(&e, &FTPEngine::qmlFileActionFinished);
    // No job is running, so this transfer can't be tied to one: it is passed on to the window
    // while the job states stay empty and no list is published.
    FTPEngineTestAccess::transfer_started(e, "Upload a.txt");
    FTPEngineTestAccess::transfer_progress(e, "Upload a.txt", 0.25, 0, 0, "raw line");
    FTPEngineTestAccess::transfer_finished(e, "Upload a.txt", true, "ok");
    EXPECT_EQ(started.count(), 1);
    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress[0][4].toString(), "raw line");
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(e.job_runner().queue().states().isEmpty());
    EXPECT_EQ(published->count(), 0);
    e.cancel_all_transfers();
    ASSERT_EQ(actions.count(), 1);
    EXPECT_EQ(actions[0][0].toString(), "Cancel transfers");
    EXPECT_TRUE(actions[0][1].toBool());
    EXPECT_EQ(actions[0][2].toString(), "Cancelling active transfer");
    EXPECT_TRUE(e.rclone()->parts().processes.cancel_flag());
}

TEST_F(JobsTest, LocalMirrorJobRunsThroughTheWorker)
{
    // Not quiet_engine(): the connection to the gate must stay for the job to reach the worker.
    FTPEngine& e = make_engine();
    QObject::disconnect(&e, &FTPEngine::rclone_request_about, e.rclone(), nullptr);
    const QString src = folder("src");
    const QString dst = folder("dst");
    QFile f(src + "/hello.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello");
    // Closed first, so the content is on disk before the job copies it.
    f.close();
    e.submit_task(src, dst, 5, true);
    QElapsedTimer t;
    t.start();
    QString state;
    while (t.elapsed() < 20000) {
        // Waiting this way keeps the event loop running, which delivers the worker's signals to
        // this thread; a plain sleep would hold them back. The loop ends early on done or error
        // and gives up after 20 seconds.
        QTest::qWait(50);
        state = QString::fromStdString(job(0)["state"].get<std::string>());
        if (state == "done" || state == "error")
            break;
    }
    EXPECT_EQ(state, "done") << job(0).dump();
    EXPECT_TRUE(QFile::exists(dst + "/hello.txt"));
    EXPECT_EQ(stored("last_result", 0), "ok");
    // No keep-awake argument was passed, so the one stop shows that it is on by default and is
    // released at the end.
    EXPECT_EQ(inhibitor_stops, 1);
}

TEST_F(JobsTest, AJobWithoutASyncTypeStopsThePublishNotTheLoad)
{
    folder("a");
    FTPEngine& e = quiet_engine();
    e.submit_task(dir.filePath("a"), "A", 0, false);
    // Written straight into the table, as submit_task refuses types it does not know. The engine
    // must exist by now, because it creates the table.
    exec_sql(
        "INSERT INTO sync_configs (local_folder, remote_folder, backup_type, is_running) VALUES ('/z', 'Z', 9, 0)");
    LogCapture log;
    published->clear();
    e.job_runner().load_sync_configs();
    EXPECT_EQ(e.job_runner().sync_configs().size(), 2);
    // One job that can't be described holds back the whole list: nothing is published and the text
    // falls back to an empty array, while the loaded jobs and the model keep both rows.
    EXPECT_EQ(published->count(), 0);
    EXPECT_NE(LogCapture::joined().find("Could not publish job list: Not a sync type: 9"), std::string::npos);
    EXPECT_EQ(e.get_sync_jobs_json(), "[]");
    EXPECT_EQ(e.job_runner().model().rowCount(), 2);
}
