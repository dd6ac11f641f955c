// The app's private state on disk: private folders go with the process that made them, also
// when it is ended by a signal or was killed before, and the working folder and its stores
// are the person's alone, also those an earlier version left open to others.
#include "base/private_folders.h"
#include "support/time_scale.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using crvtest::wait_for;

void make_file(const QString& path, QFileDevice::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    if (permissions)
        f.setPermissions(permissions);
}

int mode_of(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The id of a process that has ended.
qint64 ended_pid()
{
    QProcess p;
    p.start("true", {});
    p.waitForFinished(10000);
    return p.processId() > 0 ? p.processId() : 999999;
}

struct App {
    QTemporaryDir dir;
    QString home() const { return dir.path() + "/home"; }
    QString tmp() const { return dir.path() + "/tmp"; }
    QString runtime() const { return dir.path() + "/run"; }
    QProcess p;

    App()
    {
        QDir().mkpath(home());
        QDir().mkpath(tmp());
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    void start()
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* gone : {"crvconsole", "CRV_START_PAGE", "DISPLAY", "WAYLAND_DISPLAY"})
            e.remove(gone);
        e.insert("HOME", home());
        e.insert("TMPDIR", tmp());
        e.insert("XDG_RUNTIME_DIR", runtime());
        e.insert("QT_QPA_PLATFORM", "offscreen");
        // Should the signal never come, the app still ends on its own.
        e.insert("CRV_TEST_QUIT_MS", QString::number(120000 * crvtest::time_scale()));
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(home());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(CRV_APP_EXE, {});
        ASSERT_TRUE(p.waitForStarted(10000));
    }
    // The exit code, or -1 when the app did not end in time (it is killed then).
    int finish(int seconds)
    {
        if (p.waitForFinished(seconds * 1000 * crvtest::time_scale()))
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        p.kill();
        p.waitForFinished();
        return -1;
    }
};

}  // namespace

TEST(PrivateFolders, NamesCarryTheProcessThatMadeThem)
{
    const std::pair<const char*, pid_t> cases[] = {{"CorvaneSyncPreview-123-abcDEF", 123},
                                                   {"CorvaneSyncTwoWay-9-x", 9},
                                                   {"CorvaneSync-77-y", 77},
                                                   {"CorvaneSyncPreview", 0},
                                                   {"CorvaneSyncPreview-123", 0},
                                                   {"CorvaneSyncPreview-0-x", 0},
                                                   {"CorvaneSyncPreview-x1-y", 0},
                                                   {"OtherApp-123-x", 0},
                                                   {"CorvaneSyncBundleUpload_abc", 0},
                                                   {"CorvaneSyncPreview-99999999999-x", 0}};
    for (const auto& [name, pid] : cases)
        EXPECT_EQ(crv::private_folder_pid(name), pid) << name;
}

// SIGTERM (a session's logout), SIGHUP and SIGINT (Ctrl+C) end the app as its Quit does: the
// event loop ends, the engine shuts down, and the app's private folders go. At its start it
// removes the private folders of processes that no longer run, and no other.
TEST(PrivateFolders, EverySignalEndsTheAppAsQuitDoes)
{
    const qint64 gone = ended_pid();
    const QString mine = QString::number(::getpid());
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        App app;
        const QString dead = QString::number(gone);
        const QStringList stale = {app.tmp() + "/CorvaneSyncPreview-" + dead + "-a1b2c3",
                                   app.runtime() + "/CorvaneSyncTwoWay-" + dead + "-d4e5f6"};
        const QStringList kept = {app.tmp() + "/CorvaneSyncPreview-" + mine + "-g7h8i9",  // a running process's
                                  app.tmp() + "/OtherApp-" + dead + "-j1"};
        for (const QString& f : stale + kept)
            make_file(f + "/decrypted.bin");
        // A link of that form is no folder of ours: it and what it points to are left alone.
        const QString outside = app.dir.path() + "/outside";
        make_file(outside + "/keep.txt");
        ASSERT_TRUE(QFile::link(outside, app.tmp() + "/CorvaneSyncEdit-" + dead + "-k2"));

        app.start();
        // The clean-up runs once the signals are heard: from then on a signal takes the quit path.
        ASSERT_TRUE(wait_for([&] { return !QFileInfo::exists(stale[0]) && !QFileInfo::exists(stale[1]); }, 60));
        const QString own = app.runtime() + "/CorvaneSyncPreview-" + QString::number(app.p.processId()) + "-own1";
        make_file(own + "/decrypted.bin");
        QThread::msleep(300);
        ASSERT_EQ(::kill(static_cast<pid_t>(app.p.processId()), sig), 0);
        const int code = app.finish(60);
        EXPECT_EQ(code, 0) << app.p.readAll().toStdString();
        EXPECT_FALSE(QFileInfo::exists(own));
        for (const QString& f : kept)
            EXPECT_TRUE(QFileInfo::exists(f + "/decrypted.bin")) << f.toStdString();
        EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
        EXPECT_TRUE(QFileInfo(app.tmp() + "/CorvaneSyncEdit-" + dead + "-k2").isSymLink());
    }
}

// An installation an earlier version made open to other users is closed at the next start:
// the working folder 0700, its stores and log 0600, whatever lies below it closed to others.
TEST(PrivateFolders, WorkingFolderAndItsStoresAreClosedToOthers)
{
    App app;
    const QString work = app.home() + "/.CorvaneSync";
    const auto open_file =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    make_file(work + "/cache/thumbs/a.jpg", open_file);
    make_file(work + "/logs/app.log", open_file);
    make_file(work + "/twoway/base.json", open_file);
    for (const QString& folder : {work, work + "/logs", work + "/cache", work + "/cache/thumbs"})
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    app.start();
    ASSERT_TRUE(wait_for([&] { return QFileInfo::exists(work + "/data.db") && mode_of(work + "/logs") == 0700; }, 60));
    ASSERT_EQ(::kill(static_cast<pid_t>(app.p.processId()), SIGTERM), 0);
    EXPECT_EQ(app.finish(60), 0) << app.p.readAll().toStdString();
    for (const QString& folder : {work, work + "/logs", work + "/cache", work + "/cache/thumbs"})
        EXPECT_EQ(mode_of(folder), 0700) << folder.toStdString();
    for (const QString& file : {work + "/data.db", work + "/syncfiles.db", work + "/logs/app.log",
                                work + "/cache/thumbs/a.jpg", work + "/twoway/base.json"})
        EXPECT_EQ(mode_of(file), 0600) << file.toStdString();
}
