/*
 * Checks how RCloneWrapper mounts and unmounts a drive, and how the engine's state functions read
 * its answers. Most tests sign in, attach signal spies, call mount() or unmount(), then read
 * mountStarted and mountStopped, which both carry a bool followed by a message. A shim program
 * takes rclone's place, and CRV_SHIM_* variables, set before mount() starts the child, choose how
 * it behaves. Platform hooks replace the system's mount list, unmount and folder opening where a
 * test needs fixed answers. The last two tests use a real FUSE mount and are skipped where there
 * is none.
 */
#include "support/rclone_access.h"
#include "shim_fixture.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <csignal>
#include <thread>

#include "base/private_folders.h"
#include "rclone/mount_state.h"
#include "support/signalled_child.h"

namespace {

// Returns as soon as the process is gone. qWait() keeps the event loop running, so Qt can handle a
// child's exit between two looks.
bool gone_within(qint64 pid, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (!crv::process_alive(pid))
            return true;
        QTest::qWait(20);
    }
    // One more look after the deadline, since the process may have ended during the last wait.
    // With ms at 0 it is the only look.
    return !crv::process_alive(pid);
}

// Matches whole arguments and keeps the order: the bare word mount counts, a path such as
// /tmp/mount2 does not.
QList<QStringList> mount_calls(const QList<QStringList>& all)
{
    QList<QStringList> out;
    for (const QStringList& c : all)
        if (c.contains("mount"))
            out << c;
    return out;
}

}  // namespace

TEST_F(ShimTest, MountBeforeSignInIsRefusedWithoutTouchingTheFolder)
{
    // No sign_in() here, so the wrapper lacks its user name and config path. The refusal must come
    // inside the call, as no event loop runs before the size check.
    QSignalSpy started(w.get(), &RCloneWrapper::mountStarted);
    const QString folder = tmp.filePath("drive");
    w->mount(folder);
    ASSERT_EQ(started.size(), 1);
    EXPECT_FALSE(started.at(0).at(0).toBool());
    EXPECT_EQ(started.at(0).at(1).toString(), "Username or config path not set. Create config first.");
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(ShimTest, MountStartsReportsAndStops)
{
    ASSERT_TRUE(sign_in());
    QSignalSpy started(w.get(), &RCloneWrapper::mountStarted);
    QSignalSpy stopped(w.get(), &RCloneWrapper::mountStopped);
    QSignalSpy progress(w.get(), &RCloneWrapper::progressUpdate);
    const QString folder = tmp.filePath("new/drive");
    w->mount(folder);
    ASSERT_EQ(started.size(), 1);
    EXPECT_TRUE(started.at(0).at(0).toBool());
    // Read-only unless the engine found no Vault, and the person is told so.
    EXPECT_EQ(started.at(0).at(1).toString(),
              "Mount started at " + folder +
                  ". It is read-only: with a Vault in the account, new files go up through the app, which "
                  "encrypts them.");
    ASSERT_TRUE(w->is_mounted());
    // Taken now because the wrapper may no longer hold the process after unmount(), and the pid is
    // needed to prove that the child went too.
    const qint64 pid = w->parts().drive.process()->processId();
    ASSERT_GE(progress.size(), 2);
    EXPECT_EQ(progress.at(0).at(0).toString(), "Starting mount to " + folder);
    EXPECT_TRUE(
        progress.at(1).at(0).toString().startsWith("Mount command: " + QString(CRV_RCLONE_SHIM) + " --config "));
    // mountStarted can arrive before the child has logged its arguments, so the log is polled
    // rather than read once.
    QTRY_VERIFY_WITH_TIMEOUT(!mount_calls(calls()).isEmpty(), 5000);
    EXPECT_EQ(mount_calls(calls()).first(), RCloneWrapperTestAccess::_mount_args(*w, folder));
    EXPECT_TRUE(mount_calls(calls()).first().contains("--read-only")) << "read-only unless told otherwise";
    // Affects the arguments built from here on: _mount_args must drop the flag when asked again.
    w->parts().drive.set_read_only(false);
    EXPECT_FALSE(RCloneWrapperTestAccess::_mount_args(*w, folder).contains("--read-only"));
    EXPECT_FALSE(log_text().contains("s3cret"));

    // A second mount is refused while one runs. The answer names the running folder, not the one
    // asked for, and the refused folder must not be created.
    w->mount(tmp.filePath("other"));
    EXPECT_EQ(started.last().at(1).toString(), "Mount already running at " + folder);
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("other")));

    w->unmount();
    ASSERT_EQ(stopped.size(), 1);
    EXPECT_TRUE(stopped.at(0).at(0).toBool());
    EXPECT_EQ(stopped.at(0).at(1).toString(), "Mount stopped successfully");
    EXPECT_FALSE(w->is_mounted());
    // A stop forgets the folder, whereas a failed start keeps it, as
    // MountWithAProgramThatCannotRun shows.
    EXPECT_FALSE(w->parts().drive.mount_point().has_value());
    EXPECT_TRUE(gone_within(pid, 3000));

    // An unmount with nothing to stop is still answered, with false and a text.
    w->unmount();
    EXPECT_FALSE(stopped.last().at(0).toBool());
    EXPECT_EQ(stopped.last().at(1).toString(), "No active mount to stop");
}

// Nothing calls unmount() here: the child ends by itself and its exit decides the answer. The rule
// ending in :1 gives false, the one ending in :0 gives true and the same text as a requested stop.
TEST_F(ShimTest, MountThatEndsByItself)
{
    ASSERT_TRUE(sign_in());
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"0.3:1", false, "Mount stopped unexpectedly"},
        {"0.3:0", true, "Mount stopped successfully"},
    };
    for (const auto& [rule, ok, message] : cases) {
        qputenv("CRV_SHIM_MOUNT_EXIT", rule);
        // New spies in each round, so at(0) is this case's signal and not the previous one's.
        QSignalSpy started(w.get(), &RCloneWrapper::mountStarted);
        QSignalSpy stopped(w.get(), &RCloneWrapper::mountStopped);
        w->mount(tmp.filePath(QString("d") + rule));
        ASSERT_TRUE(started.at(0).at(0).toBool());
        // wait() succeeds only for a signal that arrives while it waits. One that has already come
        // must be looked for first, or the test would sit out 10 seconds and fail.
        ASSERT_TRUE(!stopped.isEmpty() || stopped.wait(10000)) << rule;
        EXPECT_EQ(stopped.at(0).at(0).toBool(), ok);
        EXPECT_EQ(stopped.at(0).at(1).toString(), message);
        EXPECT_FALSE(w->is_mounted());
        EXPECT_FALSE(w->parts().drive.process());
    }
}

// Takes one folder through four attempts: refused for a hidden file, started beside a mount with a
// similar path, refused because the old mount would not go, and started once it went. The hooks
// capture stale by reference, so changing it changes the next listing.
TEST_F(ShimTest, MountFolderMustBeEmptyAndStaleMountsAreCleared)
{
    ASSERT_TRUE(sign_in());
    QSignalSpy started(w.get(), &RCloneWrapper::mountStarted);
    QSignalSpy progress(w.get(), &RCloneWrapper::progressUpdate);
    const QString folder = tmp.filePath("drive");
    QDir().mkpath(folder);
    QFile hidden(folder + "/.DS_Store");
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.close();
    w->mount(folder);
    EXPECT_FALSE(started.last().at(0).toBool());
    EXPECT_EQ(started.last().at(1).toString(), "Error starting mount: Mount folder must be empty: " + folder);
    EXPECT_FALSE(w->parts().drive.process());
    // The folder is remembered although nothing started and process() is null, so mount_point()
    // alone does not tell whether a mount runs.
    EXPECT_EQ(w->parts().drive.mount_point(), folder);
    EXPECT_TRUE(mount_calls(calls()).isEmpty());
    QFile::remove(folder + "/.DS_Store");

    // A longer path that begins with the folder is another mount.
    bool stale = true;
    QStringList unmounted;
    // For a folder .../drive the list holds .../drive2. A prefix comparison would match it and
    // record an unmount, which the empty list below rules out.
    crv::platform::hooks().mounted_points = [&] { return stale ? QStringList{folder + "2"} : QStringList{}; };
    crv::platform::hooks().unmount = [&](const QString& p, int) {
        unmounted << p;
        return true;
    };
    w->mount(folder);
    EXPECT_TRUE(started.last().at(0).toBool());
    EXPECT_TRUE(unmounted.isEmpty());
    w->unmount();

    // Drops the lines of earlier attempts, so that at(0) is the first line of the next one.
    progress.clear();
    crv::platform::hooks().mounted_points = [&] { return stale ? QStringList{"/proc", folder} : QStringList{"/proc"}; };
    // The old mount refuses to go, so mount() has to give up with an error rather than start over
    // it.
    crv::platform::hooks().unmount = [&](const QString& p, int) {
        unmounted << p;
        return false;
    };
    w->mount(folder);
    EXPECT_EQ(started.last().at(1).toString(), "Error starting mount: Could not unmount existing mount at " + folder);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.at(0).at(0).toString(), "Clearing existing mount at " + folder);

    // Success also takes the folder off the list, so the listing agrees with the answer.
    crv::platform::hooks().unmount = [&](const QString& p, int) {
        unmounted << p;
        stale = false;
        return true;
    };
    w->mount(folder);
    EXPECT_TRUE(started.last().at(0).toBool());
    EXPECT_EQ(unmounted.last(), folder);
    w->unmount();
}

TEST_F(ShimTest, MountThatIgnoresTermIsKilledAfterTheBound)
{
    ASSERT_TRUE(sign_in());
    qputenv("CRV_SHIM_MOUNT_IGNORE_TERM", "1");
    QSignalSpy stopped(w.get(), &RCloneWrapper::mountStopped);
    w->mount(tmp.filePath("drive"));
    ASSERT_TRUE(w->is_mounted());
    const qint64 pid = w->parts().drive.process()->processId();
    QTest::qWait(300);  // let the stand-in set its signal disposition
    QElapsedTimer clock;
    clock.start();
    w->unmount();
    // A shorter time would mean that the child was killed without its chance to end by itself.
    EXPECT_GE(clock.elapsed(), 4500);
    if (stopped.isEmpty()) {
        ASSERT_TRUE(stopped.wait(5000));
    }
    // A stop that was asked for counts as a success even when the child had to be killed.
    EXPECT_TRUE(stopped.at(0).at(0).toBool());
    EXPECT_EQ(stopped.at(0).at(1).toString(), "Mount stopped successfully");
    EXPECT_TRUE(gone_within(pid, 3000));
}

TEST_F(ShimTest, MountWithAProgramThatCannotRun)
{
    // Created without execute permission, so the process cannot start at all, unlike a child that
    // starts and then ends.
    QFile plain(tmp.filePath("not-executable"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    RCloneWrapper broken(plain.fileName());
    QSignalSpy configured(&broken, &RCloneWrapper::configCreated);
    broken.create_config("alice", "pw", config);
    if (configured.isEmpty())
        configured.wait(5000);
    QSignalSpy started(&broken, &RCloneWrapper::mountStarted);
    QElapsedTimer clock;
    clock.start();
    broken.mount(tmp.filePath("drive"));
    EXPECT_LT(clock.elapsed(), 3500);
    ASSERT_EQ(started.size(), 1);
    EXPECT_FALSE(started.last().at(0).toBool());
    EXPECT_EQ(started.last().at(1).toString(), "Failed to start mount");
    EXPECT_FALSE(broken.parts().drive.process());
    EXPECT_EQ(broken.parts().drive.mount_point(), tmp.filePath("drive"));
}

// Ends the child in two ways: with the wrapper's thread, and through terminate_children() from
// another thread. Both times it must be gone and mountStopped must not be sent.
TEST_F(ShimTest, NoMountOutlivesTheWorker)
{
    ASSERT_TRUE(sign_in());
    // The thread stopped the way the engine stops it: the wrapper goes with the thread.
    {
        QThread thread;
        w->moveToThread(&thread);
        thread.start();
        QSignalSpy started(w.get(), &RCloneWrapper::mountStarted);
        QSignalSpy stopped(w.get(), &RCloneWrapper::mountStopped);
        // The wrapper now lives on the worker thread, so mount() is queued to run there instead of
        // being called from this one.
        QMetaObject::invokeMethod(w.get(), "mount", Qt::QueuedConnection, Q_ARG(QString, tmp.filePath("a")));
        ASSERT_TRUE(!started.isEmpty() || started.wait(10000));
        ASSERT_TRUE(started.at(0).at(0).toBool());
        RCloneWrapper* raw = w.get();
        qint64 pid = 0;
        // Reads the pid on the thread that owns the process, while this thread blocks. Called from
        // the worker thread itself, a blocking queued call would deadlock.
        QMetaObject::invokeMethod(
            raw, [raw] { return raw->parts().drive.process() ? raw->parts().drive.process()->processId() : qint64(0); },
            Qt::BlockingQueuedConnection, &pid);
        ASSERT_TRUE(crv::process_alive(pid));
        // Ownership is given up because deleteLater() will delete the wrapper when the thread
        // finishes; a unique_ptr still holding it would delete it a second time.
        w.release();
        // Must be connected before quit(), or finished could be sent with nothing to delete the
        // wrapper. Qt carries out such deferred deletions as the thread ends.
        QObject::connect(&thread, &QThread::finished, raw, &QObject::deleteLater);
        thread.quit();
        ASSERT_TRUE(thread.wait(8000));
        EXPECT_TRUE(gone_within(pid, 1000));
        QTest::qWait(100);
        EXPECT_TRUE(stopped.isEmpty());
    }
    // Children ended from another thread, as before a forced thread end.
    w = std::make_unique<RCloneWrapper>(QStringLiteral(CRV_RCLONE_SHIM));
    ASSERT_TRUE(sign_in());
    qputenv("CRV_SHIM_MOUNT_IGNORE_TERM", "1");
    QSignalSpy stopped(w.get(), &RCloneWrapper::mountStopped);
    w->mount(tmp.filePath("b"));
    ASSERT_TRUE(w->is_mounted());
    const qint64 pid = w->parts().drive.process()->processId();
    QTest::qWait(300);
    // The child ignores the request to end, so its going shows that terminate_children() also uses
    // force.
    std::thread killer([this] { w->parts().processes.terminate_children(500); });
    killer.join();
    EXPECT_TRUE(gone_within(pid, 2000));
    // Gives the event loop time to notice the child's exit, which must not be reported as a stop.
    QTest::qWait(200);
    EXPECT_TRUE(stopped.isEmpty());
}

TEST_F(ShimTest, OpenMountFolderUsesThePlatformOpen)
{
    ASSERT_TRUE(sign_in());
    QStringList opened;
    bool result = true;
    crv::platform::hooks().open = [&](const QString& target, const QString&) {
        opened << target;
        return result;
    };
    QSignalSpy folder_opened(w.get(), &RCloneWrapper::folderOpened);
    // With no mount folder yet the call does nothing: no signal here, and no extra entry in opened
    // further down.
    w->open_mount_folder();
    EXPECT_TRUE(folder_opened.isEmpty());
    // A mount that failed at once still leaves its folder to open.
    const QString folder = tmp.filePath("drive");
    qputenv("CRV_SHIM_MOUNT_EXIT", "0:1");
    w->mount(folder);
    // Sending the signal instead of calling the method checks that the wrapper connects openFolder
    // to the opening.
    emit w->openFolder();
    ASSERT_EQ(folder_opened.size(), 1);
    EXPECT_EQ(folder_opened.at(0).at(1).toString(), "Opened folder: " + folder);
    EXPECT_EQ(opened, QStringList{folder});
    result = false;
    w->open_mount_folder();
    EXPECT_EQ(folder_opened.last().at(1).toString(), "Error opening folder: Failed to open folder: " + folder);
    // After this there is no folder to open, so the next call stays silent and the count remains
    // two.
    w->unmount();
    w->open_mount_folder();
    EXPECT_EQ(folder_opened.size(), 2);
}

// These functions need no process: they take the mounted state held before, the result and its
// message, and return what to show and store.
TEST(MountState, EngineSlotsFollowTheAnswers)
{
    using crv::rclone::on_mount_started;
    using crv::rclone::on_mount_stopped;
    auto c = on_mount_started(false, true, "Mount started at /m");
    EXPECT_FALSE(c.ignored);
    EXPECT_TRUE(c.mounted);
    EXPECT_EQ(c.store, true);
    EXPECT_EQ(c.text, "Mount started at /m");
    c = on_mount_started(false, false, "Error starting mount: x");
    EXPECT_FALSE(c.mounted);
    // store is optional. A failed start leaves it unset, while a success sets it to true.
    EXPECT_FALSE(c.store.has_value());
    EXPECT_EQ(c.text, "Error starting mount: x");
    EXPECT_EQ(on_mount_started(false, true, "").text, "Mounted");
    EXPECT_EQ(on_mount_started(false, false, "").text, "Failed to mount");
    EXPECT_TRUE(on_mount_started(true, true, "Mount already running at /m").ignored);

    c = on_mount_stopped(true, true, "Mount stopped successfully");
    EXPECT_FALSE(c.ignored);
    EXPECT_FALSE(c.mounted);
    EXPECT_EQ(c.store, false);
    EXPECT_EQ(c.text, "Unmounted");
    EXPECT_TRUE(on_mount_stopped(false, true, "x").ignored);
    // A failure is passed on whatever the state was, whereas the success above is ignored when
    // nothing was mounted.
    for (bool was : {true, false}) {
        c = on_mount_stopped(was, false, "No active mount to stop");
        EXPECT_FALSE(c.ignored);
        EXPECT_EQ(c.text, "No active mount to stop");
        EXPECT_EQ(c.store, false);
    }
    EXPECT_EQ(on_mount_stopped(true, false, "").text, "Mount stopped unexpectedly");
}

// Where this machine can mount, one real FUSE mount of the fixture folder through Debian's rclone.
TEST_F(ShimTest, RealFuseMountIsReadableAndUnmountsCleanly)
{
    if (!QFileInfo::exists("/dev/fuse") || QStandardPaths::findExecutable("fusermount3").isEmpty())
        GTEST_SKIP() << "no FUSE on this machine";
    ASSERT_TRUE(sign_in());
    QFile inside(root + "/Docs/hello.txt");
    ASSERT_TRUE(QDir(root).mkpath("Docs") && inside.open(QIODevice::WriteOnly));
    inside.write("through the mount");
    inside.close();
    qputenv("CRV_SHIM_MOUNT_REAL", "1");
    QSignalSpy started(w.get(), &RCloneWrapper::mountStarted);
    QSignalSpy stopped(w.get(), &RCloneWrapper::mountStopped);
    const QString folder = tmp.filePath("drive");
    w->mount(folder);
    // mount() has started its child by now, and a child has its own copy of the environment, so
    // this affects later runs only.
    qunsetenv("CRV_SHIM_MOUNT_REAL");
    ASSERT_TRUE(started.at(0).at(0).toBool()) << started.at(0).at(1).toString().toStdString();

    const auto mounted = [&] { return crv::platform::mounted_points().contains(folder); };
    // Also stops when rclone has ended, since the mount can then no longer appear. The assertion
    // after it tells the two outcomes apart.
    QTRY_VERIFY_WITH_TIMEOUT(mounted() || !w->is_mounted(), 15000);
    ASSERT_TRUE(mounted()) << log_text().toStdString();
    QFile through(folder + "/Docs/hello.txt");
    ASSERT_TRUE(through.open(QIODevice::ReadOnly));
    EXPECT_EQ(through.readAll(), "through the mount");
    // An open file would keep the mount busy and could make the unmount fail.
    through.close();
    // Unless the engine knows the account has no Vault, the drive takes no writes:
    // nothing written through it reaches the storage.
    EXPECT_TRUE(RCloneWrapperTestAccess::_mount_args(*w, folder).contains("--read-only"));
    QFile written(folder + "/Docs/new.txt");
    // Whether the open succeeds is not asserted. What counts is that no file turns up in the
    // storage or the mount after the pause below.
    if (written.open(QIODevice::WriteOnly)) {
        written.write("plain bytes");
        written.close();
    }
    EXPECT_FALSE(QDir(folder).mkdir("Docs/newdir"));
    QTest::qWait(500);
    EXPECT_FALSE(QFileInfo::exists(root + "/Docs/new.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/Docs/newdir"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/Docs/new.txt"));

    w->unmount();
    if (stopped.isEmpty()) {
        ASSERT_TRUE(stopped.wait(15000));
    }
    EXPECT_TRUE(stopped.at(0).at(0).toBool());
    EXPECT_FALSE(mounted());
    EXPECT_FALSE(w->is_mounted());
}

// SIGTERM (a logout) to the process, SIGINT (Ctrl+C) and SIGHUP (a closed terminal) to its whole
// group, rclone included, while a real mount runs: the process ends as Quit ends it, and neither
// the mount nor its rclone is left.
TEST_F(ShimTest, SignalsEndARunningMountWithNothingLeft)
{
    if (!QFileInfo::exists("/dev/fuse") || QStandardPaths::findExecutable("fusermount3").isEmpty())
        GTEST_SKIP() << "no FUSE on this machine";
    // Has to match this test's suite and name: run_signalled() runs the same test again in a child
    // process, which takes the branch below.
    const QString self = "ShimTest.SignalsEndARunningMountWithNothingLeft";
    if (crvtest::signalled_situation() == "mount") {
        ASSERT_TRUE(sign_in());
        qputenv("CRV_SHIM_MOUNT_REAL", "1");
        // Must be the path the parent calls folder, or the parent would look for a leftover mount
        // in the wrong place.
        const QString folder = qEnvironmentVariable("CRV_TEST_SIGNAL_DIR") + "/drive";
        w->mount(folder);
        ASSERT_TRUE(w->is_mounted());
        QTRY_VERIFY_WITH_TIMEOUT(crv::platform::mounted_points().contains(folder), 15000);
        // Passes on rclone's pid, which the parent reads as run.started[0].
        crvtest::wait_for_signal_as_the_app_does({w->parts().drive.process()->processId()});
        return;  // the wrapper goes as the engine's does: after the event loop
    }
    const std::tuple<int, bool> cases[] = {{SIGTERM, false}, {SIGINT, true}, {SIGHUP, true}};
    for (const auto& [sig, to_group] : cases) {
        SCOPED_TRACE(sig);
        QTemporaryDir place;
        const QString folder = place.filePath("drive");
        const auto run = crvtest::run_signalled(self, "mount", sig, to_group, {"CRV_TEST_SIGNAL_DIR=" + place.path()});
        ASSERT_TRUE(run.ready) << run.output.toStdString();
        EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();
        ASSERT_EQ(run.started.size(), 1);
        EXPECT_TRUE(gone_within(run.started[0], 5000));
        const bool mounted = crv::platform::mounted_points().contains(folder);
        EXPECT_FALSE(mounted) << run.output.toStdString();
        // Frees a leftover mount before place goes out of scope and removes its folder.
        if (mounted)
            crv::platform::unmount(folder, 10000);
    }
}
