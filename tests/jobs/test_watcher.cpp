#include "jobs/observer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace crv::jobs;

namespace {

QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "jobs_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return a;
}

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Waits for a payload matching kind and directory flag.
bool wait_for(QSignalSpy& spy, const QString& base, const QString& kind, bool is_dir, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    int seen = 0;
    while (t.elapsed() < ms) {
        for (; seen < spy.count(); ++seen) {
            const QVariantMap p = spy[seen][0].toMap();
            const QVariantList k = p.value("event_key").toList();
            if (p.value("base_dir").toString() == base && k.size() == 3 && k[0].toString() == kind &&
                k[1].toString().isEmpty() && k[2].toBool() == is_dir)
                return true;
        }
        spy.wait(50);
    }
    return false;
}

}  // namespace

TEST(FolderWatcher, ReportsDeepChangesWithTheWatchedFolderText)
{
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("a/b/c"));
    const QString base = dir.path() + "/a/../a";  // kept exactly as given
    FSMonitor mon;
    QSignalSpy spy(&mon, &FSMonitor::fsEvent);
    mon.start_monitoring(base);
    const FSHandler* first = mon.handler_for(base);
    mon.start_monitoring(base);
    EXPECT_EQ(mon.watch_count(), 1u);
    EXPECT_EQ(mon.handler_for(base), first);

    touch(dir.path() + "/a/b/c/deep.txt");
    EXPECT_TRUE(wait_for(spy, base, "created", false));
    ASSERT_TRUE(QDir(dir.path()).mkpath("a/new"));
    EXPECT_TRUE(wait_for(spy, base, "created", true));
    // A folder made after the start is watched too.
    touch(dir.path() + "/a/new/inner.txt");
    EXPECT_TRUE(wait_for(spy, base, "created", false));
    ASSERT_TRUE(QFile::rename(dir.path() + "/a/new/inner.txt", dir.path() + "/a/b/moved.txt"));
    EXPECT_TRUE(wait_for(spy, base, "moved", false));
    ASSERT_TRUE(QFile::remove(dir.path() + "/a/b/moved.txt"));
    EXPECT_TRUE(wait_for(spy, base, "deleted", false));

    // Stopped: no further signals, and a new start gets a new watch.
    mon.stop_monitoring(base);
    EXPECT_FALSE(mon.is_watching(base));
    QCoreApplication::processEvents();
    const int before = spy.count();
    touch(dir.path() + "/a/after.txt");
    QTest::qWait(300);
    EXPECT_EQ(spy.count(), before);
    mon.start_monitoring(base);
    touch(dir.path() + "/a/again.txt");
    EXPECT_TRUE(wait_for(spy, base, "created", false));
    mon.close();
    EXPECT_EQ(mon.watch_count(), 0u);
}

TEST(FolderWatcher, MissingFolderFailsAndIsNotRecorded)
{
    app();
    QTemporaryDir dir;
    FSMonitor mon;
    const QString missing = dir.filePath("nope");
    EXPECT_THROW(mon.start_monitoring(missing), std::runtime_error);
    EXPECT_FALSE(mon.is_watching(missing));
    EXPECT_EQ(mon.handler_for(missing), nullptr);
    mon.stop_monitoring(missing);  // never watched: no effect
    ASSERT_TRUE(QDir(dir.path()).mkdir("nope"));
    mon.start_monitoring(missing);
    EXPECT_TRUE(mon.is_watching(missing));
}
