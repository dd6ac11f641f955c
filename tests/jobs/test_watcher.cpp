#include "jobs/observer.h"
#include "support/one_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace crv::jobs;

namespace {

QCoreApplication* app() { return one_app<QCoreApplication>("jobs_tests"); }

void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// The payloads, received on the test thread: the watch thread emits them, so they come
// through the event loop and the list is only ever touched here.
struct Events {
    QObject ctx;
    QList<QVariantMap> got;
    qsizetype seen = 0;  // what the waits have gone past
    explicit Events(FSMonitor& mon)
    {
        QObject::connect(
            &mon, &FSMonitor::fsEvent, &ctx, [this](const QVariantMap& p) { got.append(p); }, Qt::QueuedConnection);
    }
    qsizetype count() const { return got.size(); }
};

// Waits for a payload matching kind and directory flag that came after the one the
// previous wait matched, so an earlier event never answers for a later change.
bool wait_for(Events& events, const QString& base, const QString& kind, bool is_dir, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        while (events.seen < events.count()) {
            const QVariantMap& p = events.got[events.seen++];
            const QVariantList k = p.value("event_key").toList();
            if (p.value("base_dir").toString() == base && k.size() == 3 && k[0].toString() == kind &&
                k[1].toString().isEmpty() && k[2].toBool() == is_dir)
                return true;
        }
        QTest::qWait(20);
    }
    return false;
}

// Starts a watch and waits until its whole tree is watched.
bool start_and_wait(FSMonitor& mon, const QString& folder)
{
    QSignalSpy ready(&mon, &FSMonitor::watchReady);
    mon.start_monitoring(folder);
    return (!ready.isEmpty() || ready.wait(10000)) && ready.last().at(0).toString() == folder;
}

}  // namespace

TEST(FolderWatcher, ReportsDeepChangesWithTheWatchedFolderText)
{
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("a/b/c"));
    const QString base = dir.path() + "/a/../a";  // kept exactly as given
    FSMonitor mon;
    Events events(mon);
    ASSERT_TRUE(start_and_wait(mon, base));
    const FSHandler* first = mon.handler_for(base);
    mon.start_monitoring(base);
    EXPECT_EQ(mon.watch_count(), 1u);
    EXPECT_EQ(mon.handler_for(base), first);

    touch(dir.path() + "/a/b/c/deep.txt");
    EXPECT_TRUE(wait_for(events, base, "created", false));
    ASSERT_TRUE(QDir(dir.path()).mkpath("a/new"));
    EXPECT_TRUE(wait_for(events, base, "created", true));
    // A folder made after the start is watched too.
    touch(dir.path() + "/a/new/inner.txt");
    EXPECT_TRUE(wait_for(events, base, "created", false));
    ASSERT_TRUE(QFile::rename(dir.path() + "/a/new/inner.txt", dir.path() + "/a/b/moved.txt"));
    EXPECT_TRUE(wait_for(events, base, "moved", false));
    ASSERT_TRUE(QFile::remove(dir.path() + "/a/b/moved.txt"));
    EXPECT_TRUE(wait_for(events, base, "deleted", false));

    // Stopped: no further signals, and a new start gets a new watch.
    mon.stop_monitoring(base);
    EXPECT_FALSE(mon.is_watching(base));
    // Events read before the stop may still be on their way; let them land first.
    for (qsizetype n = -1; n != events.count();) {
        n = events.count();
        QTest::qWait(200);
    }
    const qsizetype before = events.count();
    events.seen = before;
    touch(dir.path() + "/a/after.txt");
    QTest::qWait(300);
    EXPECT_EQ(events.count(), before);
    ASSERT_TRUE(start_and_wait(mon, base));
    touch(dir.path() + "/a/again.txt");
    EXPECT_TRUE(wait_for(events, base, "created", false));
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

TEST(FolderWatcher, RepointingWhileTheTreeIsWalkedKeepsOnlyTheNewWatch)
{
    app();
    QTemporaryDir dir;
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(QDir(dir.path()).mkpath(QString("t/%1/x/y").arg(i)));
    const QString base = dir.filePath("t");
    FSMonitor mon;
    Events events(mon);
    // Stopped before its walk is done, started again at once: one watch, and deep changes still seen.
    mon.start_monitoring(base);
    mon.stop_monitoring(base);
    EXPECT_FALSE(mon.is_watching(base));
    ASSERT_TRUE(start_and_wait(mon, base));
    EXPECT_EQ(mon.watch_count(), 1u);
    touch(dir.filePath("t/299/x/y/deep.txt"));
    EXPECT_TRUE(wait_for(events, base, "created", false));
    QTest::qWait(200);
    // Only the live watch reports it.
    qsizetype created = 0;
    for (const QVariantMap& p : events.got)
        created += p.value("event_key").toList().value(0).toString() == "created";
    EXPECT_EQ(created, 1);
    mon.close();
    EXPECT_EQ(mon.watch_count(), 0u);
}
