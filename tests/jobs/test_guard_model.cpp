/*
 * Checks that keep-awake holds share one inhibitor process which ends when it should, and checks
 * the rows and signals of the job table model. FakeInhibitor replaces the platform hooks and
 * starts no process, while FakeSystemdInhibit puts a script on PATH, so a real child runs and can
 * be watched through kill and /proc. Both change process-wide state and restore it in their
 * destructors, so a test declares the fake before its guard.
 */
#include "base/platform.h"
#include "jobs/sleepguard.h"
#include "jobs/synctablemodel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace crv::jobs;

namespace {

// Both hooks capture this, so the object must stay in place until the destructor resets them. A
// throw leaves started unchanged, while the missing case counts the start but returns 0 instead of
// a process id.
struct FakeInhibitor {
    FakeInhibitor()
    {
        auto& h = crv::platform::hooks();
        h.keep_awake_start = [this]() -> qint64 {
            if (fail_start)
                throw std::runtime_error("no inhibitor");
            ++started;
            return missing ? 0 : next_pid++;
        };
        h.keep_awake_stop = [this](qint64 pid) { stopped.push_back(pid); };
    }
    ~FakeInhibitor() { crv::platform::reset_hooks(); }
    int started = 0;
    qint64 next_pid = 4242;
    bool missing = false;
    bool fail_start = false;
    std::vector<qint64> stopped;
};

// A systemd-inhibit stand-in on the program path: it runs the held command in its place.
struct FakeSystemdInhibit {
    FakeSystemdInhibit()
    {
        const QString path = dir.filePath("systemd-inhibit");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // The loop drops leading arguments that begin with "--", and exec runs the rest under the
        // same process id. An ignored TERM survives exec, so the trap also holds for the command
        // that follows.
        f.write("#!/bin/sh\nwhile [ $# -gt 0 ] && [ \"${1#--}\" != \"$1\" ]; do shift; done\n"
                "[ -n \"$CRV_FAKE_IGNORE_TERM\" ] && trap '' TERM\nexec \"$@\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        old_path = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8() + ':' + old_path);
    }
    ~FakeSystemdInhibit()
    {
        qputenv("PATH", old_path);
        qunsetenv("CRV_FAKE_IGNORE_TERM");
    }
    QTemporaryDir dir;
    QByteArray old_path;
};

// Signal 0 only tests that the process exists. One that has ended but is not yet reaped still
// passes, so the state in /proc is read too: Z marks a zombie, which counts as gone.
bool alive(qint64 pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return !line.contains(") Z ");
}

bool gone_within(qint64 pid, int ms)
{
    QElapsedTimer t;
    t.start();
    while (alive(pid)) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Whether the stand-in has become the held command, which waits on its app.
bool holds_within(qint64 pid, int ms)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmd.open(QIODevice::ReadOnly) && cmd.readAll().startsWith("tail"))
            return true;
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
}

}  // namespace

TEST(SleepGuard, TheInhibitorEndsWithTheAppEvenWhenItIsKilled)
{
    FakeSystemdInhibit inhibit;
    QProcess app;
    app.start(QStringLiteral(CRV_KEEP_AWAKE_HELPER));
    ASSERT_TRUE(app.waitForReadyRead(10000));
    const qint64 pid = app.readLine().trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(holds_within(pid, 5000));
    ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
    // SIGKILL lets no destructor run in the app, so the inhibitor has to notice the end by itself.
    app.waitForFinished(5000);
    EXPECT_TRUE(gone_within(pid, 5000));
}

TEST(SleepGuard, AnInhibitorThatIgnoresTermIsKilledAfterThreeSeconds)
{
    FakeSystemdInhibit inhibit;
    // Set before acquire(), since the child takes its environment when it starts.
    qputenv("CRV_FAKE_IGNORE_TERM", "1");
    SleepGuard guard;
    guard.acquire();
    const qint64 pid = guard.process();
    ASSERT_GT(pid, 0);
    // Until the stand-in has become the held command, it would not yet ignore TERM.
    ASSERT_TRUE(holds_within(pid, 5000));
    QElapsedTimer t;
    t.start();
    guard.release();
    // release() blocks during the wait; 2900 leaves 100 ms of tolerance below three seconds.
    EXPECT_GE(t.elapsed(), 2900);
    EXPECT_TRUE(gone_within(pid, 1000));
    EXPECT_EQ(guard.process(), 0);
}

TEST(SleepGuard, CountsHoldsAndRunsOneInhibitor)
{
    FakeInhibitor f;
    SleepGuard g;
    g.release();  // nothing taken: nothing happens
    EXPECT_EQ(g.count(), 0);
    EXPECT_TRUE(f.stopped.empty());

    g.acquire();
    g.acquire();
    EXPECT_EQ(f.started, 1);
    EXPECT_EQ(g.process(), 4242);
    g.release();
    EXPECT_TRUE(f.stopped.empty());
    EXPECT_TRUE(g.active());
    g.release();
    EXPECT_EQ(f.stopped, std::vector<qint64>{4242});
    EXPECT_FALSE(g.active());
    EXPECT_EQ(g.process(), 0);

    g.acquire();  // a new hold starts a new inhibitor
    EXPECT_EQ(g.process(), 4243);
    g.release_all();
    EXPECT_EQ(g.count(), 0);
    EXPECT_EQ(f.stopped.back(), 4243);
    g.release_all();  // with nothing held it stops nothing
    EXPECT_EQ(f.stopped.size(), 2u);
}

TEST(SleepGuard, MissingOrFailingInhibitorStillCountsTheHold)
{
    FakeInhibitor f;
    for (bool fail : {false, true}) {
        // In the first round the start hook returns 0, in the second it throws. Neither gives a
        // process id, so release() has nothing to stop.
        f.missing = !fail;
        f.fail_start = fail;
        SleepGuard g;
        g.acquire();
        EXPECT_TRUE(g.active());
        EXPECT_EQ(g.process(), 0);
        g.release();
        EXPECT_FALSE(g.active());
        EXPECT_TRUE(f.stopped.empty());
    }
}

TEST(SyncTableModel, RowsHeadersAndResets)
{
    SyncTableModel m;
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_EQ(m.columnCount(), 4);
    const QVariantList rows = {QVariantMap{
        {"localFolder", "/a"}, {"remoteFolder", "r"}, {"syncType", "Two-Way Sync"}, {"running", "running"}}};
    m.add_data(rows);
    m.add_data(rows);
    // Two resets but one row: add_data replaces the rows instead of appending.
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.data(m.index(0, 2)).toString(), "Two-Way Sync");
    EXPECT_FALSE(m.data(m.index(0, 2), Qt::EditRole).isValid());
    EXPECT_EQ(m.headerData(3, Qt::Horizontal).toString(), "running");
    EXPECT_FALSE(m.headerData(0, Qt::Vertical).isValid());

    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.update_index("other", 0, 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), m.index(0, 1));
    EXPECT_EQ(m.data(m.index(0, 1)).toString(), "r");
    m.refresh();
    EXPECT_EQ(m.rowCount(), 1);

    m.reset();
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_EQ(m.columnCount(), 4);
    m.add_data();
    // refresh, reset and the empty add_data together add three to the two resets above.
    EXPECT_EQ(resets.count(), 5);
    EXPECT_EQ(m.rowCount(), 0);
}
