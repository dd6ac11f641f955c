// No rclone child outlives the program, however the program ends.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

bool alive(pid_t pid)
{
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() || line[close + 2] != 'Z';
}

template <class F>
bool wait_until(F done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}

}  // namespace

TEST(RcloneChildren, EndWhenTheProgramIsKilled)
{
    for (const char* mode : {"transfer", "mount"}) {
        SCOPED_TRACE(mode);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        for (const char* d : {"home", "remote", "src", "mnt"})
            QDir().mkpath(tmp.filePath(d));
        QFile(tmp.filePath("src/a.txt")).open(QIODevice::WriteOnly);
        const QString pidfile = tmp.filePath("child.pid");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", tmp.filePath("home"));
        env.insert("CRV_SHIM_ROOT", tmp.filePath("remote"));
        env.remove("CRV_SHIM_LOG");
        env.insert("PIDFILE", pidfile);
        env.insert("CRV_SHIM_SLOW", "120");
        env.insert("CRV_SHIM_BEFORE_TRANSFER", R"(echo $$ >"$PIDFILE")");
        env.insert("CRV_SHIM_MOUNT_PIDFILE", pidfile);
        QProcess parent;
        parent.setProcessEnvironment(env);
        parent.start(QStringLiteral(CRV_CHILD_PARENT), {mode, tmp.path()});
        ASSERT_TRUE(parent.waitForStarted(30000));
        pid_t child = 0;
        ASSERT_TRUE(wait_until(
            [&] {
                QFile f(pidfile);
                child = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
                return child > 0;
            },
            60000));
        ASSERT_TRUE(alive(child));
        ::kill(static_cast<pid_t>(parent.processId()), SIGKILL);
        ASSERT_TRUE(parent.waitForFinished(30000));
        EXPECT_TRUE(wait_until([&] { return !alive(child); }, 30000)) << "rclone outlived the program";
        if (alive(child))
            ::kill(child, SIGKILL);
    }
}
