#include "engine_fixture.h"

#include "engine/settings_store.h"

using namespace enginetest;

// The worker's mount answers become the engine's state, the stored setting and
// the window's status; answers that do not fit the engine's state are ignored.
TEST_F(EngineTest, MountAnswersDriveStateSettingAndStatus)
{
    FTPEngine& e = make_engine();
    QSignalSpy status(&e, &FTPEngine::qmlMountStatus);
    QSignalSpy unmount(&e, &FTPEngine::rclone_request_unmount);

    FTPEngineTestAccess::mountStopped(e, true, "gone");  // not mounted: a clean stop changes nothing
    EXPECT_EQ(status.count(), 0);

    FTPEngineTestAccess::mountStarted(e, true, "Mount started at /m");
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status.at(0).at(0).toBool(), true);
    EXPECT_EQ(status.at(0).at(1).toString(), "Mount started at /m");
    EXPECT_TRUE(FTPEngineTestAccess::mounted(e));
    EXPECT_TRUE(FTPEngineTestAccess::db(e).read("mounted", false).toBool());

    FTPEngineTestAccess::mountStarted(e, true, "again");  // already mounted: ignored
    EXPECT_EQ(status.count(), 1);

    FTPEngineTestAccess::mountStopped(e, false, QString());
    ASSERT_EQ(status.count(), 2);
    EXPECT_EQ(status.at(1).at(0).toBool(), false);
    EXPECT_EQ(status.at(1).at(1).toString(), "Mount stopped unexpectedly");
    EXPECT_FALSE(FTPEngineTestAccess::mounted(e));
    EXPECT_FALSE(FTPEngineTestAccess::db(e).read("mounted", true).toBool());

    FTPEngineTestAccess::mountStarted(e, false, QString());
    EXPECT_EQ(status.at(2).at(1).toString(), "Failed to mount");
    EXPECT_FALSE(FTPEngineTestAccess::mounted(e));

    FTPEngineTestAccess::db(e).write("mounted", true);
    e.mount_webdav(false);
    EXPECT_EQ(unmount.count(), 1);
    EXPECT_FALSE(FTPEngineTestAccess::db(e).read("mounted", true).toBool());
}
