// No rclone child outlives the program, however the program ends.
#include <gtest/gtest.h>

#include "base/private_folders.h"
#include "support/time_scale.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

namespace {}  // namespace

// SIGKILL gives the parent no chance to run a destructor or handler, so the child's end cannot
// depend on the parent's own cleanup. Each mode starts rclone by a different road and gets fresh
// folders.
TEST(RcloneChildren, EndWhenTheProgramIsKilled)
{
    for (const char* mode : {"transfer", "mount", "two-way"}) {
        SCOPED_TRACE(mode);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        for (const char* d : {"home", "remote", "src", "mnt"})
            QDir().mkpath(tmp.filePath(d));
        // Creates an empty file, so that the folder to upload is not empty.
        QFile(tmp.filePath("src/a.txt")).open(QIODevice::WriteOnly);
        const QString pidfile = tmp.filePath("child.pid");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", tmp.filePath("home"));
        // A killed program leaves its private folders for the next start to wipe: not this test's.
        QDir().mkpath(tmp.filePath("runtime"));
        QFile::setPermissions(tmp.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", tmp.filePath("runtime"));
        env.insert("CRV_SHIM_ROOT", tmp.filePath("remote"));
        env.remove("CRV_SHIM_LOG");
        env.insert("PIDFILE", pidfile);
        env.insert("CRV_SHIM_SLOW", "120");
        // The raw string reaches the child unexpanded: there `$$` becomes the shell's own process
        // id. Mount mode reports through its own variable below, to the same file, so one wait
        // serves all three modes.
        env.insert("CRV_SHIM_BEFORE_TRANSFER", R"(echo $$ >"$PIDFILE")");
        env.insert("CRV_SHIM_MOUNT_PIDFILE", pidfile);
        QProcess parent;
        parent.setProcessEnvironment(env);
        parent.start(QStringLiteral(CRV_CHILD_PARENT), {mode, tmp.path()});
        ASSERT_TRUE(parent.waitForStarted(30000));
        pid_t child = 0;
        ASSERT_TRUE(crvtest::wait_for(
            [&] {
                QFile f(pidfile);
                // A file that is missing or still empty gives 0, and the wait goes on.
                child = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
                return child > 0;
            },
            60));
        // Without this, a child that had ended by itself would pass for one ended by the kill.
        ASSERT_TRUE(crv::process_alive(child));
        ::kill(static_cast<pid_t>(parent.processId()), SIGKILL);
        ASSERT_TRUE(parent.waitForFinished(30000));
        EXPECT_TRUE(crvtest::wait_for([&] { return !crv::process_alive(child); }, 30)) << "rclone outlived the program";
        // A survivor has already failed the test; it is ended here so that it does not linger.
        if (crv::process_alive(child))
            ::kill(child, SIGKILL);
    }
}
