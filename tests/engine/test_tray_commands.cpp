/*
 * Drives the engine and the tray's view of it from both ends. One test emits the engine's own
 * signals and expects them on the tray interface, then calls that interface and looks for the
 * effect in the engine's job runner, settings and signals. The other changes account and pause
 * state on the engine and reads it back through the tray status, as single values and as the one
 * state word of a snapshot.
 */
#include "engine/engine_tray.h"
#include "engine_fixture.h"

using namespace enginetest;

TEST_F(EngineTest, TrayCommandsReachTheEngineAndItsSignalsReachTheTray)
{
    FTPEngine& e = make_engine();
    auto* link = new crv::engine::EngineTrayCommands(&e);
    crv::tray::TrayCommands& tray = *link;

    QSignalSpy started(&tray, &crv::tray::TrayCommands::transferStarted);
    QSignalSpy progress(&tray, &crv::tray::TrayCommands::transferProgress);
    QSignalSpy finished(&tray, &crv::tray::TrayCommands::transferFinished);
    QSignalSpy jobs(&tray, &crv::tray::TrayCommands::syncJobsChanged);
    QSignalSpy paused(&tray, &crv::tray::TrayCommands::syncPausedChanged);
    emit e.qmlTransferStarted("Upload a.txt");
    emit e.qmlTransferProgress("Upload a.txt", 0.5, 1, 2, "half");
    emit e.qmlTransferFinished("Upload a.txt", false, "denied");
    emit e.qmlSyncJobsChanged("[]");
    EXPECT_EQ(started.takeFirst(), QVariantList({"Upload a.txt"}));
    EXPECT_EQ(progress.takeFirst(), QVariantList({"Upload a.txt", 0.5, 1, 2, "half"}));
    EXPECT_EQ(finished.takeFirst(), QVariantList({"Upload a.txt", false, "denied"}));
    EXPECT_EQ(jobs.count(), 1);

    tray.set_sync_paused(true);
    EXPECT_TRUE(e.job_runner().paused());
    EXPECT_EQ(e.get_setting("sync_paused"), "1");
    EXPECT_GE(paused.count(), 1);

    e.save_setting("language", "de");
    // The fallback en must lose to the stored de; the next line shows a fallback used when the key
    // is absent.
    EXPECT_EQ(tray.get_setting("language", "en"), "de");
    EXPECT_EQ(tray.get_setting("no_such_key", "fallback"), "fallback");
    e.save_dark_mode(false);
    EXPECT_FALSE(tray.get_dark_mode());
    EXPECT_EQ(tray.get_language_strings("de"), e.get_language_strings("de"));

    QSignalSpy actions(&e, &FTPEngine::qmlTrayAction);
    tray.tray_action("files", "/Docs");
    EXPECT_EQ(actions.takeFirst(), QVariantList({"files", "/Docs"}));
    // The stand-in Vault has no lock: nothing happens.
    tray.lock_vault();
    // takeFirst above emptied this spy, so an entry now would come from lock_vault.
    EXPECT_TRUE(actions.isEmpty());
}

TEST_F(EngineTest, TrayStatusReadsTheEngineState)
{
    FTPEngine& e = make_engine();
    // Fetched once, before any change, so the checks below show that it reads live state and holds
    // no copy.
    crv::tray::TrayEngine& view = *e.tray_status()->engine();
    EXPECT_FALSE(view.is_connected());
    e.account().set_credentials("alice", "s3cret-Pa55");
    e.account().set_connected(true);
    // Offline lies over connected: is_connected stays true while the snapshot says offline.
    EngineServicesTestAccess::set_offline(e.account(), true);
    EXPECT_EQ(view.username(), "alice");
    EXPECT_TRUE(view.is_connected());
    EXPECT_EQ(e.tray_status()->snapshot().state, "offline");
    EngineServicesTestAccess::set_offline(e.account(), false);
    e.set_sync_paused(true);
    EXPECT_TRUE(view.sync_paused());
    EXPECT_EQ(e.tray_status()->snapshot().state, "paused");
    EXPECT_EQ(view.vault_ui(), e.vault());
    ASSERT_TRUE(view.sync_jobs_json().has_value());
    EXPECT_EQ(*view.sync_jobs_json(), e.get_sync_jobs_json());
}
