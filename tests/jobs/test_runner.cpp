// The job runner on its own: a recording host stands in for the engine.
#include "base/platform.h"
#include "jobs/job_gate.h"
#include "jobs/job_runner.h"
#include "jobs/observer.h"
#include "support/one_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace crv::jobs;

namespace {

QCoreApplication* app()
{
    return one_app<QCoreApplication>("jobs_runner_tests");
}

struct Host : JobHost {
    QString user = "alice";
    bool vault_takes = false;
    QStringList runs;  // remote folders, in the order sent
    QStringList routed;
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
    void send_run(const SyncConfig& c, bool) override { runs << c.remote_folder; }
    void clear_run_state(const SyncConfig&) override {}
    void cancel_transfer() override { ++cancels; }
    void save_paused(bool p) override { saved << p; }
    void paused_changed(bool p) override { told << p; }
    void jobs_changed(const QString& json) override { last_json = json; }
    void run_finished() override { ++finished; }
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
        gate = std::make_unique<JobGate>(nullptr, &r->paused_flag());
        r->set_gate(gate.get());
        return r;
    }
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
    EXPECT_EQ(runner->job_queue(), QStringList({folder("C") + "\nC", folder("B") + "\nB"}));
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
    runner->change_debounce_ms = 50;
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
    QTest::qWait(200);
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
    EXPECT_TRUE(runner->job_queue().isEmpty());
    EXPECT_FALSE(gate->take(folder("b"), "B"));
}

}  // namespace
