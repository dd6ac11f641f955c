// The mount page against the real engine, its rclone worker and the rclone stand-in's mount.
#include "app/line_icon.h"
#include "engine_fixture.h"
#include "page_host.h"
#include "engine/settings_store.h"
#include "files_fixture.h"
#include "base/platform.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

using namespace enginetest;

namespace {

// Builds the mount page inside a QML host, drives it by setting control properties and emitting
// their signals, and checks the outcome in the page's texts, the stored settings and a list of
// opened folders. SetUp puts HOME and the platform hooks in place before the engine exists, then
// signs in, so a test starts with a connected account. Each test calls load before part, status,
// switched_on or flip, since these look items up below the page that load found. Mount answers
// arrive through the event loop, so tests wait on the status text rather than reading it once.
class MountPageTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The QML objects need a GUI application, so it has to exist before the rest of the
        // fixture.
        ensure_gui_app();
        EngineTest::SetUp();
        ASSERT_TRUE(home.isValid());
        old_home = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        // Unmount requests are answered with success here, without touching a system mount.
        crv::platform::hooks().unmount = [](const QString&, int) { return true; };
        crv::platform::hooks().open = [this](const QString& target, const QString&) {
            opened << target;
            return true;
        };
        use_shim_storage(storage, {"Photos"}, "notes.txt");
        make_engine();
        QSignalSpy auth(engine.get(), &FTPEngine::qmlUserAuthState);
        engine->try_connect("alice", "s3cret-Pa55");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // sign-in.
        ASSERT_TRUE(wait_until([&] { return !auth.isEmpty(); }, 15000));
        ASSERT_TRUE(auth.at(0).at(2).toBool());
    }
    void TearDown() override
    {
        // The page goes before the QML engine that made it, and both go before the FTPEngine they
        // hold as a context property.
        host.reset();
        qml.reset();
        EngineTest::TearDown();
        // The open hook captures this fixture, so it must not outlive it.
        crv::platform::reset_hooks();
        qputenv("HOME", old_home);
        // Environment variables last for the whole process; a mount exit left set would carry over
        // into later tests.
        for (const char* v : {"CRV_SHIM_ROOT", "CRV_SHIM_MOUNT_EXIT"})
            qunsetenv(v);
    }

    void load(bool fuse)
    {
        crv::register_line_icon();
        qml = std::make_unique<QQmlEngine>();
        // Context properties are set before the page is created, so its bindings find them on
        // first evaluation.
        qml->rootContext()->setContextProperty("ftpEngine", engine.get());
        qml->rootContext()->setContextProperty("fuseInstalled", fuse);
        QQmlComponent c(qml.get());
        // The URL gives the inline source a base in the qml folder, against which QML resolves
        // relative names.
        c.setData(page_host(R"(CorPageMount { objectName: "page_mount"; anchors.fill: parent })"),
                  QUrl::fromLocalFile(CRV_SOURCE_DIR "/qml/MountHost.qml"));
        host.reset(c.create());
        ASSERT_TRUE(host) << c.errorString().toStdString();
        page = host->findChild<QObject*>("page_mount");
        ASSERT_TRUE(page);
    }
    QObject* part(const char* name) { return page->findChild<QObject*>(name); }
    QString status() { return part("mountStatus")->property("text").toString(); }
    bool switched_on() { return part("mountSwitch")->property("checked").toBool(); }
    // The person flips the switch.
    void flip(bool on)
    {
        // Setting checked from code does not emit toggled, which Qt Quick Controls keeps for user
        // interaction, so the signal is emitted by hand afterwards.
        part("mountSwitch")->setProperty("checked", on);
        QMetaObject::invokeMethod(part("mountSwitch"), "toggled");
    }

    QTemporaryDir home, storage;
    QByteArray old_home;
    QStringList opened;
    std::unique_ptr<QQmlEngine> qml;
    std::unique_ptr<QObject> host;
    QObject* page = nullptr;
};

}  // namespace

TEST_F(MountPageTest, SwitchMountsShowsStateAndUnmounts)
{
    load(true);
    EXPECT_EQ(status(), "Drive not mounted");
    EXPECT_FALSE(part("fuseWarning")->property("visible").toBool());
    EXPECT_FALSE(part("openMountFolder")->property("enabled").toBool());
    const QString folder = home.filePath("CorvaneSync");

    flip(true);
    // Read before any waiting, so the page has to set this text within the toggled handler itself.
    EXPECT_EQ(status(), "Mounting drive...");
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Mount started at " + folder); }, 15000))
        << status().toStdString();
    EXPECT_TRUE(switched_on());
    EXPECT_EQ(part("mountState")->property("text").toString(), "Mounted");
    EXPECT_TRUE(FTPEngineTestAccess::db(*engine).read("mounted", false).toBool());  // the next sign-in mounts again
    ASSERT_TRUE(part("openMountFolder")->property("enabled").toBool());
    QMetaObject::invokeMethod(part("openMountFolder"), "clicked");
    ASSERT_TRUE(wait_until([&] { return opened.contains(folder); }));

    flip(false);
    EXPECT_EQ(status(), "Unmounting drive...");
    ASSERT_TRUE(wait_until([&] { return status() == "Unmounted"; }, 15000)) << status().toStdString();
    EXPECT_FALSE(switched_on());
    EXPECT_EQ(part("mountState")->property("text").toString(), "Unmounted");
    // The fallback is the opposite of the expected value, so a setting that is missing fails the
    // check too.
    EXPECT_FALSE(FTPEngineTestAccess::db(*engine).read("mounted", true).toBool());

    // A mount that dies by itself turns the switch off and says so.
    qputenv("CRV_SHIM_MOUNT_EXIT", "1:3");
    // The variable is set before the flip so that it is in place when this mount starts.
    flip(true);
    // Seeing the start first shows that the mount came up and then ended, which differs from a
    // mount that failed.
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Mount started at " + folder); }, 15000));
    ASSERT_TRUE(wait_until([&] { return status() == "Mount stopped unexpectedly"; }, 15000)) << status().toStdString();
    EXPECT_FALSE(switched_on());
    EXPECT_FALSE(FTPEngineTestAccess::db(*engine).read("mounted", true).toBool());
}

TEST_F(MountPageTest, WithoutFuseTheWarningShowsAndTheSwitchStaysOff)
{
    load(false);
    EXPECT_TRUE(part("fuseWarning")->property("visible").toBool());
    EXPECT_FALSE(switched_on());
    EXPECT_FALSE(part("mountSwitch")->property("enabled").toBool());
}

TEST_F(MountPageTest, OptionsAreReadSavedAndReset)
{
    // Saved before the page loads, and without dirCacheTime: the page must show the stored 20G and
    // 1m and fill the gap with its default of 10s.
    engine->save_rclone_mount_options(R"({"cacheSize":"20G","pollInterval":"1m","compatibilityMode":false})");
    load(true);
    auto field = [&](const char* name) { return part(name)->property("text").toString(); };
    EXPECT_EQ(field("cacheSize"), "20G");
    EXPECT_EQ(field("pollInterval"), "1m");
    EXPECT_EQ(field("dirCacheTime"), "10s");
    EXPECT_FALSE(part("compatibilityMode")->property("checked").toBool());

    part("writeBack")->setProperty("text", "5s");
    QMetaObject::invokeMethod(part("mountOptionsSave"), "clicked");
    // Saving writes the full set of options, including fields nobody edited. The text is compared
    // exactly, so key order counts as well.
    EXPECT_EQ(engine->get_rclone_mount_options().toStdString(),
              R"({"cacheSize":"20G","dirCacheTime":"10s","pollInterval":"1m","writeBack":"5s",)"
              R"("cacheMaxAge":"5m","compatibilityMode":false})");
    EXPECT_EQ(page->property("mountOptionsStatus").toString(), "Saved. Remount the drive to apply changes.");

    QMetaObject::invokeMethod(part("mountOptionsReset"), "clicked");
    EXPECT_EQ(field("cacheSize"), "10G");
    EXPECT_TRUE(part("compatibilityMode")->property("checked").toBool());
    // Reset also reaches the engine: writeBack, saved as 5s above, is stored as 1s again without a
    // click on save.
    EXPECT_TRUE(engine->get_rclone_mount_options().contains(R"("writeBack":"1s")"));

    // Stored text that is no JSON leaves the defaults.
    engine->save_rclone_mount_options("{broken");
    load(true);
    EXPECT_EQ(field("cacheSize"), "10G");
}
