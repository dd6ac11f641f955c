// The job runner on its own: a recording host stands in for the engine.
#include "base/platform.h"
#include "jobs/job_gate.h"
#include "jobs/job_runner.h"
#include "jobs/observer.h"
#include "jobs/synctablemodel.h"
#include "support/one_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << s.toStdString();
}

using namespace crv::jobs;

namespace {

QCoreApplication* app()
{
    return one_app<QCoreApplication>("jobs_runner_tests");
}

// What the engine sent to the rclone thread, in order.
struct Sent {
    QString local, remote;
    int type;
    bool vault;
};

struct Host : JobHost {
    QString user = "alice";
    QList<Sent> sent;
    bool vault_takes = false;
    QStringList runs;  // remote folders, in the order sent
    QStringList routed;
    QStringList asked;  // the window's delete questions
    int cancels = 0;
    QList<bool> saved, told;
    QString last_json;
    int finished = 0;

    QString account() const override { return user; }
    bool route_to_vault(const SyncConfig& c, const QString&) override
    {
        routed << c.remote_folder;
        return vault_takes;
    }
    QVariantMap vault_info(const SyncConfig&) override { return {{"vault", false}}; }
    void send_run(const SyncConfig& c, bool vault) override
    {
        runs << c.remote_folder;
        sent << Sent{c.local_folder, c.remote_folder, c.backup_type, vault};
    }
    void ask_mass_delete(const SyncConfig& c, int count, const QString& side) override
    {
        asked << QStringLiteral("%1 %2 %3").arg(c.remote_folder).arg(count).arg(side);
    }
    void clear_run_state(const SyncConfig&) override {}
    void cancel_transfer() override { ++cancels; }
    void save_paused(bool p) override { saved << p; }
    void paused_changed(bool p) override { told << p; }
    void jobs_changed(const QString& json) override { last_json = json; }
    void run_finished() override { ++finished; }
};

// The rclone thread's side of the gate: notes what runs and reports each run to the runner.
struct Worker : PairRuns {
    JobRunner* runner = nullptr;
    QStringList done;  // "<remote> <type>" per run, "allow <remote> <count>" before a run that may delete
    // What a run reports between its start and its end; by default nothing, and it ends well.
    std::function<std::pair<bool, QString>(const QString& local, const QString& remote)> during;

    void sync_pair(const QString& local, const QString& remote, int type) override
    {
        done << QStringLiteral("%1 %2").arg(remote).arg(type);
        runner->sync_job_started(local, remote);
        const auto [ok, message] = during ? during(local, remote) : std::make_pair(true, QString());
        runner->sync_job_finished(local, remote, ok, message);
    }
    void allow_mass_delete(const QString&, const QString& remote, int count) override
    {
        done << "allow " + remote + ' ' + QString::number(count);
    }
};

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        auto& h = crv::platform::hooks();
        h.keep_awake_start = [this]() -> qint64 { return ++holds; };
        h.keep_awake_stop = [this](qint64) { --holds; };
        runner = make_runner();
    }
    void TearDown() override
    {
        runner.reset();
        crv::platform::reset_hooks();
    }
    std::unique_ptr<JobRunner> make_runner()
    {
        auto h = std::make_unique<Host>();
        host = h.get();
        auto r = std::make_unique<JobRunner>(std::move(h), dir.filePath("syncfiles.db"));
        auto w = std::make_unique<Worker>();
        worker = w.get();
        worker->runner = r.get();
        gate = std::make_unique<JobGate>(std::move(w), &r->paused_flag());
        QObject::connect(gate.get(), &JobGate::taken, r.get(), &JobRunner::run_taken);
        QObject::connect(gate.get(), &JobGate::skipped, r.get(), &JobRunner::job_skipped);
        r->set_gate(gate.get());
        return r;
    }
    // The rclone thread takes every plain request sent so far, in order.
    void take_all()
    {
        const QList<Sent> now = std::exchange(host->sent, {});
        for (const Sent& s : now)
            if (!s.vault)
                gate->rclone_gate(s.local, s.remote, s.type);
    }
    nlohmann::json row(int i) { return nlohmann::json::parse(host->last_json.toStdString()).at(i); }
    QString folder(const QString& name)
    {
        QDir().mkpath(dir.filePath(name));
        return dir.filePath(name);
    }
    std::string state(int i)
    {
        return nlohmann::json::parse(host->last_json.toStdString()).at(i)["state"].get<std::string>();
    }
    std::string message(int i)
    {
        return nlohmann::json::parse(host->last_json.toStdString()).at(i)["message"].get<std::string>();
    }

    QTemporaryDir dir;
    int holds = 0;
    Host* host = nullptr;
    Worker* worker = nullptr;
    std::unique_ptr<JobGate> gate;
    std::unique_ptr<JobRunner> runner;
};

TEST_F(RunnerTest, QueueRunsInRequestOrderOneAtATimeAndKeepsTheStore)
{
    for (const char* r : {"A", "B", "C"})
        runner->submit_task(folder(r), r, 0, true, "manual", "", true);
    runner->run_job_now(0);
    EXPECT_EQ(message(0), "Starting");
    runner->sync_job_started(folder("A"), "A");
    EXPECT_EQ(holds, 1);
    runner->run_job_now(2);
    runner->run_job_now(1);
    runner->run_job_now(1);  // already waiting
    EXPECT_EQ(host->runs, QStringList({"A", "C", "B"}));
    EXPECT_EQ(runner->queue().pending(), QStringList({folder("C") + "\nC", folder("B") + "\nB"}));
    EXPECT_EQ(message(1), "Waiting for another job to finish");

    // A request for the running job marks one rerun for when it ends.
    runner->run_job_now(0);
    runner->sync_job_finished(folder("A"), "A", true, QString());
    EXPECT_EQ(host->runs, QStringList({"A", "C", "B", "A"}));
    EXPECT_EQ(state(0), "queued");
    EXPECT_EQ(holds, 0);
    EXPECT_EQ(host->finished, 1);
    EXPECT_TRUE(host->routed.contains("A"));  // the Vault router saw every plain request first

    // Another runner on the same store sees the account's jobs and their results.
    runner.reset();
    runner = make_runner();
    runner->load_sync_configs();
    ASSERT_EQ(runner->sync_configs().size(), 3);
    EXPECT_EQ(runner->sync_configs()[0].last_result, "ok");
    host->user = "bob";
    runner->sign_out();
    runner->load_sync_configs();
    EXPECT_TRUE(runner->sync_configs().isEmpty());
}

TEST_F(RunnerTest, TriggersRequestOnlyTheirOwnJobs)
{
    runner->set_change_debounce_ms(50);
    const QString a = folder("a");
    runner->submit_task(a, "Change", 0, true, "change", "", true);
    runner->submit_task(a, "Manual", 0, true, "manual", "", true);
    runner->submit_task(folder("s"), "Daily", 0, true, "schedule", R"({"repeat": "hourly"})", true);
    runner->submit_task(folder("r"), "Restore", 3, true, "change", "", true);
    runner->sync_job_started(a, "Change");
    runner->sync_job_finished(a, "Change", true, QString());
    EXPECT_EQ(host->runs, QStringList({"Change", "Restore"}));
    EXPECT_TRUE(runner->watcher().is_watching(a));
    EXPECT_TRUE(runner->scheduler_timer().isActive());
    host->runs.clear();

    // A folder event waits out the quiet time, then runs the change jobs of that folder.
    runner->filesystem_event({{"base_dir", a}, {"event_key", QVariantList{"modified", "", false}}});
    EXPECT_TRUE(host->runs.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !host->runs.isEmpty(); }, 5000));
    EXPECT_EQ(host->runs, QStringList({"Change"}));

    // A due schedule runs once per due time; a job the Vault router takes is not sent here.
    host->runs.clear();
    host->vault_takes = true;
    runner->scheduler_tick();
    runner->scheduler_tick();
    EXPECT_TRUE(host->runs.isEmpty());
    EXPECT_EQ(host->routed.count("Daily"), 1);
    EXPECT_FALSE(runner->sync_configs()[2].last_run.isEmpty());
}

// The table model shows the list as each command leaves it, the running flag included.
TEST_F(RunnerTest, TheTableModelFollowsTheList)
{
    runner->submit_task(folder("a"), "A", 0, true, "manual", "", false);
    runner->submit_task(folder("b"), "B", 3, false, "manual", "", false);
    const auto rows = [this] {
        QStringList out;
        const SyncTableModel& m = runner->model();
        for (int r = 0; r < m.rowCount(); ++r)
            out << m.index(r, 1).data().toString() + ' ' + m.index(r, 3).data().toString();
        return out;
    };
    EXPECT_EQ(rows(), QStringList({"A running", "B notrunning"}));
    runner->update_task_status(false, 0);
    runner->run_job_now(1);
    EXPECT_EQ(rows(), QStringList({"A notrunning", "B running"}));
    runner->delete_task(0);
    EXPECT_EQ(rows(), QStringList({"B running"}));
    runner->sign_out();
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(RunnerTest, PauseHoldsRequestsAndRetryRunsOnlyTheFailed)
{
    runner->submit_task(folder("a"), "A", 0, true, "manual", "", false);
    runner->submit_task(folder("b"), "B", 0, true, "schedule", R"({"repeat": "hourly"})", false);
    runner->set_sync_paused(true);
    runner->set_sync_paused(true);
    EXPECT_EQ(host->saved, QList<bool>({true}));
    EXPECT_EQ(host->told, QList<bool>({true}));
    runner->run_job_now(0);
    runner->scheduler_tick();  // B is due, but waits too
    EXPECT_TRUE(host->runs.isEmpty());
    EXPECT_EQ(state(0), "paused");

    runner->set_sync_paused(false);
    EXPECT_EQ(host->runs, QStringList({"A"}));  // the held request, and only it
    runner->sync_job_started(folder("a"), "A");
    runner->sync_job_finished(folder("a"), "A", false, "Disk full");
    EXPECT_EQ(state(0), "error");
    EXPECT_EQ(message(0), "Disk full");

    host->runs.clear();
    runner->retry_failed();
    EXPECT_EQ(host->runs, QStringList({"A"}));

    // Switching off the running job cancels its transfer; signing out takes back the queue.
    runner->sync_job_started(folder("a"), "A");
    runner->run_job_now(1);
    runner->update_task_status(false, 0);
    EXPECT_EQ(host->cancels, 1);
    runner->sign_out();
    EXPECT_EQ(host->cancels, 2);
    EXPECT_TRUE(runner->queue().pending().isEmpty());
    EXPECT_FALSE(gate->take(folder("b"), "B", 0, false));
}

// A request waits on the rclone thread while its job is deleted and a new job of
// the same two folders is made: only the new job's run happens, and only it shows.
TEST_F(RunnerTest, RequestsOfADeletedJobNeverRunAsANewJobOfTheSameFolders)
{
    const QString a = folder("a");
    struct Case {
        const char* what;
        int old_type, new_type;
    };
    // A mirror re-made as a restore, and re-made as the same mirror.
    for (const Case& c : {Case{"re-made as restore", 1, 3}, Case{"re-made the same", 1, 1}}) {
        SCOPED_TRACE(c.what);
        runner->submit_task(a, "R", c.old_type, true, "manual", "", true);
        runner->run_job_now(0);
        runner->delete_task(0);
        runner->submit_task(a, "R", c.new_type, true, "manual", "", true);
        runner->run_job_now(0);
        worker->done.clear();
        take_all();
        EXPECT_EQ(worker->done, QStringList{QStringLiteral("R %1").arg(c.new_type)});
        EXPECT_EQ(row(0)["state"], "done");
        runner->delete_task(0);
    }

    // A plain backup re-made once its folder is known to be in a Vault: the old request
    // never runs as a plain, unencrypted upload; only the Vault run of the new job does.
    runner->submit_task(a, "V", 0, true, "manual", "", true);
    runner->run_job_now(0);
    runner->delete_task(0);
    runner->submit_task(a, "V", 0, true, "manual", "", true);
    runner->request_sync_job_checked(runner->sync_configs()[0], "manual", true);
    worker->done.clear();
    take_all();
    EXPECT_TRUE(worker->done.isEmpty());
    EXPECT_NE(gate->take(a, "V", 0, true), 0u);
    runner->delete_task(0);

    // Deleted while its run is under way: the end of that run shows on no job.
    runner->submit_task(a, "R", 1, true, "manual", "", true);
    runner->run_job_now(0);
    const QList<Sent> old_request = std::exchange(host->sent, {});
    worker->during = [&](const QString&, const QString&) {
        runner->delete_task(0);
        runner->submit_task(a, "R", 3, true, "manual", "", true);
        runner->run_job_now(0);
        EXPECT_EQ(row(0)["state"], "queued");
        EXPECT_EQ(row(0)["message"], "Waiting for another job to finish");
        return std::make_pair(false, QStringLiteral("Sync failed: the old mirror"));
    };
    gate->rclone_gate(old_request[0].local, old_request[0].remote, old_request[0].type);
    EXPECT_EQ(row(0)["state"], "queued");
    EXPECT_EQ(row(0)["lastRun"], "");
    EXPECT_EQ(row(0)["lastResult"], "");
    EXPECT_TRUE(runner->active_job_key().isEmpty());
    worker->during = nullptr;
    worker->done.clear();
    take_all();
    EXPECT_EQ(worker->done, QStringList{"R 3"});
    EXPECT_EQ(row(0)["state"], "done");
    runner->delete_task(0);

    // Taken by the worker just before the delete: its start report, arriving after, is no job's.
    runner->submit_task(a, "R", 1, true, "manual", "", true);
    runner->run_job_now(0);
    ASSERT_NE(gate->take(a, "R", 1, false), 0u);
    runner->delete_task(0);
    runner->submit_task(a, "R", 3, true, "manual", "", true);
    runner->sync_job_started(a, "R");
    runner->sync_job_finished(a, "R", true, QString());
    EXPECT_EQ(row(0)["state"], "idle");
    EXPECT_EQ(row(0)["lastRun"], "");
}

// The two-way run's guard against mass deletion: a run the person started asks
// once, and only that run may then delete; automatic runs show the error.
TEST_F(RunnerTest, HeldDeletesAskOnlyWhenThePersonStartedTheRun)
{
    const QString a = folder("a");
    const QString held = "The run would delete 40 of 60 files on Corvane, so it stopped";
    worker->during = [&](const QString& local, const QString& remote) {
        runner->mass_delete_held(local, remote, 40, "remote");
        return std::make_pair(false, held);
    };
    runner->submit_task(a, "T", 2, true, "change", "", true);  // its first run comes from the dialog
    take_all();
    EXPECT_TRUE(host->asked.isEmpty()) << "a new job's first run is not the person's Run now";
    EXPECT_EQ(row(0)["state"], "error");
    EXPECT_EQ(row(0)["message"], held.toStdString());

    // Folder changes, the schedule's time and a resume never ask.
    runner->run_config_for_local_folder(a);
    take_all();
    runner->update_task_status(false, 0);
    runner->update_task_status(true, 0);
    take_all();
    EXPECT_TRUE(host->asked.isEmpty());
    EXPECT_EQ(worker->done.filter("allow").size(), 0);

    // Run now asks once; the yes reaches the worker with the next run only, just before it.
    runner->run_job_now(0);
    take_all();
    EXPECT_EQ(host->asked, QStringList{"T 40 remote"});
    worker->during = nullptr;
    worker->done.clear();
    runner->confirm_mass_delete(0);
    take_all();
    runner->run_config_for_local_folder(a);
    take_all();
    // The yes covers the 40 files the question named.
    EXPECT_EQ(worker->done, (QStringList{"allow T 40", "T 2", "T 2"}));
    EXPECT_EQ(row(0)["state"], "done");

    // A yes while the job waits goes to the waiting run; a yes while paused is not kept for later.
    runner->run_config_for_local_folder(a);
    runner->confirm_mass_delete(0);
    worker->done.clear();
    take_all();
    EXPECT_EQ(worker->done, (QStringList{"allow T 40", "T 2"}));
    runner->set_sync_paused(true);
    runner->confirm_mass_delete(0);
    runner->set_sync_paused(false);
    worker->done.clear();
    take_all();
    EXPECT_EQ(worker->done, QStringList{"T 2"});

    // A Run now while the held run is under way marks its rerun as the person's: it asks too.
    host->asked.clear();
    worker->during = [&](const QString& local, const QString& remote) {
        runner->mass_delete_held(local, remote, 12, "local");
        if (host->asked.isEmpty() && worker->done.size() == 1)
            runner->run_job_now(0);
        return std::make_pair(false, held);
    };
    worker->done.clear();
    runner->run_config_for_local_folder(a);
    take_all();
    take_all();
    EXPECT_EQ(worker->done, (QStringList{"T 2", "T 2"}));
    EXPECT_EQ(host->asked, QStringList{"T 12 local"});
    // The yes covers what the last question named, not the first one's 40.
    worker->during = nullptr;
    worker->done.clear();
    runner->confirm_mass_delete(0);
    take_all();
    EXPECT_EQ(worker->done, (QStringList{"allow T 12", "T 2"}));

    // Other types have no guard to pass.
    runner->submit_task(folder("b"), "B", 0, true, "manual", "", true);
    worker->done.clear();
    runner->confirm_mass_delete(1);
    take_all();
    EXPECT_TRUE(worker->done.isEmpty());
}

// The job row tells what a two-way run's last words tell: copies kept of files
// changed on both sides, what was kept out on purpose, and paths left alone
// (which is no plain success).
TEST_F(RunnerTest, RowsTellKeptCopiesNotesAndPathsLeftAlone)
{
    struct Case {
        const char* last_words;  // the run's last transfer message
        bool ok;
        int files;
        const char* state;
        const char* message;
        const char* stored;  // last_result of the record
    };
    const Case cases[] = {
        {"Completed", true, 0, "done", "Up to date", "ok"},
        {"Completed \u00b7 kept both copies of 2 files changed on both sides", true, 0, "done",
         "Up to date \u00b7 kept both copies of 2 files", "ok"},
        {"Completed \u00b7 kept both copies of 1 file", true, 3, "done",
         "Up to date \u00b7 3 files transferred \u00b7 kept both copies of 1 file", "ok"},
        {"Completed \u00b7 2 paths were left alone: a.txt, b/", true, 0, "error", "2 paths were left alone: a.txt, b/",
         "error"},
        {"Completed \u00b7 kept both copies of 1 file \u00b7 1 path was left alone: x", true, 1, "error",
         "1 path was left alone: x \u00b7 kept both copies of 1 file", "error"},
        {"Could not read folder a\n3 paths were left alone: a, b, c", false, 0, "error",
         "Could not read folder a\n3 paths were left alone: a, b, c", "error"},
        {"Completed \u00b7 0 paths were left alone", true, 0, "done", "Up to date", "ok"},
        // Kept out on purpose: told on the row, no problem.
        {"Completed \u00b7 2 files are kept out by your filters", true, 0, "done",
         "Up to date \u00b7 2 files are kept out by your filters", "ok"},
        {"Completed \u00b7 link.txt is a link; links are not synced \u00b7 1 file is kept out by your filters", true, 1,
         "done",
         "Up to date \u00b7 1 file transferred \u00b7 link.txt is a link; links are not synced \u00b7 1 file is kept "
         "out "
         "by your filters",
         "ok"},
        {"1 file is kept out by your filters \u00b7 1 path was left alone: x (could not be read on this computer)",
         true, 0, "error",
         "1 path was left alone: x (could not be read on this computer) \u00b7 1 file is kept out by your filters",
         "error"},
    };
    runner->submit_task(folder("t"), "T", 2, true, "manual", "", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_words);
        runner->sync_job_started(folder("t"), "T");
        if (c.files > 0)
            runner->transfer_progress(1.0, c.files, c.files, QString());
        runner->transfer_finished(c.last_words);
        runner->sync_job_finished(folder("t"), "T", c.ok, QString());
        EXPECT_EQ(row(0)["state"], c.state);
        EXPECT_EQ(row(0)["message"], c.message);
        EXPECT_EQ(row(0)["lastResult"], c.stored);
        EXPECT_EQ(runner->sync_configs()[0].last_result.toStdString(), c.stored);
        if (std::string(c.state) == "error") {
            EXPECT_EQ(row(0)["lastMessage"], c.message);
        }
    }
}

}  // namespace
