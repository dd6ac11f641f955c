// The MD5s a two-way plan needs, made by several threads while Corvane is listed, decide as one
// reader would, and a file the baseline vouches for is never read.
#include "rclone/hash_pool.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <sys/stat.h>

using namespace crv::rclone;

namespace {

// The names of the files read, from the readers' threads, until stop().
struct ReadsSeen {
    QMutex reading;
    QStringList names;
    ReadsSeen()
    {
        set_refusal_for_tests([this](const QByteArray& path) {
            const QMutexLocker lock(&reading);
            names << QFile::decodeName(path).section('/', -1);
            return false;
        });
    }
    ~ReadsSeen() { stop(); }
    void stop() { set_refusal_for_tests({}); }
};

Md5 md5_of(const QByteArray& bytes)
{
    return Md5::from_bytes(QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
}

struct Pair {
    QTemporaryDir dir;
    FileTree local, base;

    // A file of the same size as its baseline entry but a later time: only its bytes tell.
    void touched(const QString& rel, const QByteArray& now, const QByteArray& then)
    {
        ASSERT_EQ(now.size(), then.size());
        QFile f(dir.filePath(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(now);
        f.close();
        // As the walk saw it.
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(f.fileName()).constData(), &st), 0);
        local[rel] = make_tree_item(now.size(), 2000.0);
        local[rel].stamp = local_stamp(st);
        base[rel] = make_tree_item(then.size(), 1000.0);
        base[rel].hash = md5_of(then);
    }
    QByteArray disk(const QString& rel) const { return QFile::encodeName(dir.filePath(rel)); }
};

}  // namespace

TEST(HashPool, DecidesAsTheOneByOnePlan)
{
    Pair p;
    ASSERT_TRUE(p.dir.isValid());
    // More files than threads, half of them edited: a hash given to the wrong file shows.
    for (int i = 0; i < 40; ++i) {
        const QByteArray then = "content " + QByteArray::number(100 + i);
        p.touched(QStringLiteral("f%1").arg(i), i % 2 ? "CONTENT " + QByteArray::number(100 + i) : then, then);
    }
    // Listed but gone before it is read: the plan must not act on it.
    p.local["gone"] = make_tree_item(4, 2000.0);
    p.base["gone"] = make_tree_item(4, 1000.0);
    p.base["gone"].hash = md5_of("gone");
    // Untouched since the baseline: its stamp and fingerprint vouch for it, and it is never read.
    p.local["same"] = make_tree_item(3, 1000.0);
    p.local["same"].stamp = {1, 1, 7};
    p.base["same"] = p.local["same"];
    p.base["same"].hash = md5_of("abc");
    // Its stamp is not the one the walk saw: the bytes are not the walk's, and the plan leaves it alone.
    {
        QFile f(p.dir.filePath("moved"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("moved");
    }
    p.local["moved"] = make_tree_item(5, 2000.0);
    p.local["moved"].stamp = {1, 1, 8};
    p.base["moved"] = make_tree_item(5, 1000.0);
    p.base["moved"].hash = md5_of("MOVED");
    const FileTree remote = p.base;

    auto plan = [&](const LocalHash& hash) { return plan_two_way(p.local, remote, p.base, false, hash); };
    const TwoWaySteps serial = plan([&](const QString& rel, const TreeItem& seen) {
        return local_md5_as_seen(p.disk(rel), seen.size, seen.stamp);
    });
    // Asked from the readers' threads.
    ReadsSeen read;
    TwoWaySteps pooled;
    {
        HashPool pool(QFile::encodeName(p.dir.path()), [&](const QString& rel) { return p.disk(rel); });
        pool.start(p.local, p.base);
        pooled = plan(pool.asker());
    }
    read.stop();

    ASSERT_EQ(pooled.size(), serial.size());
    int uploads = 0;
    for (std::size_t i = 0; i < serial.size(); ++i) {
        SCOPED_TRACE(serial[i].path.toStdString());
        EXPECT_EQ(pooled[i].path, serial[i].path);
        EXPECT_EQ(pooled[i].action, serial[i].action);
        EXPECT_EQ(pooled[i].unreadable, serial[i].unreadable);
        EXPECT_EQ(pooled[i].changed, serial[i].changed);
        uploads += pooled[i].action == TwoWayAction::Upload;
    }
    EXPECT_EQ(uploads, 20);
    auto step = [&](const char* rel) -> const TwoWayStep& {
        return *std::find_if(pooled.begin(), pooled.end(), [&](const TwoWayStep& s) { return s.path == rel; });
    };
    EXPECT_TRUE(step("gone").unreadable);
    EXPECT_TRUE(step("moved").changed);
    EXPECT_FALSE(step("moved").unreadable);
    EXPECT_EQ(step("moved").action, TwoWayAction::None);
    EXPECT_FALSE(read.names.contains("same"));
    EXPECT_EQ(read.names.count("moved"), 1);
    EXPECT_EQ(read.names.count("f7"), 1);
}

TEST(HashPool, ReadsNothingTheBaselineVouchesFor)
{
    QTemporaryDir dir;
    TreeItem item = make_tree_item(1, 5.0);
    item.stamp = {5, 5, 9};
    FileTree local{{"a", item}}, base{{"a", item}};
    base["a"].hash = md5_of("a");
    HashPool pool(QFile::encodeName(dir.path()),
                  [&](const QString& rel) { return QFile::encodeName(dir.filePath(rel)); });
    pool.start(local, base);
    const TwoWaySteps steps = plan_two_way(local, base, base, false, pool.asker());
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].action, TwoWayAction::None);
    EXPECT_FALSE(steps[0].unreadable);
    // A file the pool was never asked to read is read on the spot, here missing.
    const LocalRead a = pool.hash("a", item);
    EXPECT_TRUE(a.md5.empty());
    EXPECT_FALSE(a.changed);
}

// A file saved again after the walk saw it, same size, is never vouched for by the bytes read,
// whichever read answers: a reader's, one made again once the pool let go of what it read, or
// one on the spot for a file the pool was not given.
TEST(HashPool, AFileSavedSinceTheWalkIsNeverVouchedFor)
{
    enum class Road { Reader, LetGo, OnTheSpot };
    for (const Road road : {Road::Reader, Road::LetGo, Road::OnTheSpot}) {
        SCOPED_TRACE(static_cast<int>(road));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("doc");
        auto save = [&](const QByteArray& data, qint64 mtime) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(data);
            ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(mtime), QFileDevice::FileModificationTime));
        };
        save("walked", 1000);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        TreeItem item = make_tree_item(st.st_size, 1000.0);
        item.stamp = local_stamp(st);
        FileTree local{{"doc", item}};
        std::atomic<bool> saved{false};
        if (road == Road::Reader)
            set_refusal_for_tests([&](const QByteArray&) {
                if (!saved.exchange(true))
                    save("edited", 2000);
                return false;
            });
        HashPool pool(QFile::encodeName(dir.path()),
                      [&](const QString& rel) { return QFile::encodeName(dir.filePath(rel)); });
        if (road != Road::OnTheSpot)
            pool.start(local, {});
        if (road == Road::LetGo) {
            EXPECT_EQ(pool.hash("doc", item).md5, md5_of("walked"));
            pool.close();
        }
        if (road != Road::Reader)
            save("edited", 2000);
        const LocalRead r = pool.hash("doc", item);
        set_refusal_for_tests({});
        EXPECT_TRUE(r.changed);
        EXPECT_TRUE(r.md5.empty());
    }
}

// More files than the pool keeps in one block: each answer is its own file's, and a block the
// run has asked for all of is let go, so that a file of it asked again is read again, while a
// block not all asked for still answers from what its readers made.
TEST(HashPool, AnswersAcrossBlocksAndLetsGoOfWhatWasAsked)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kFiles = 4096 + 40;
    FileTree local;
    for (int i = 0; i < kFiles; ++i) {
        const QString rel = QStringLiteral("f%1").arg(i, 5, 10, QChar('0'));
        QFile f(dir.filePath(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(rel.toUtf8());
        f.close();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(f.fileName()).constData(), &st), 0);
        local[rel] = make_tree_item(st.st_size, 1000.0);
        local[rel].stamp = local_stamp(st);
    }
    const QString first = local.begin()->first, last = std::prev(local.end())->first;
    const QString never = std::prev(local.end(), 2)->first;
    ReadsSeen read;
    {
        HashPool pool(QFile::encodeName(dir.path()),
                      [&](const QString& rel) { return QFile::encodeName(dir.filePath(rel)); });
        pool.start(local, {});
        // The last first, then the others in order but one of the last block's: every block
        // but the last is all asked for.
        EXPECT_EQ(pool.hash(last, local[last]).md5, md5_of(last.toUtf8()));
        for (const auto& [rel, item] : local)
            if (rel != last && rel != never) {
                ASSERT_EQ(pool.hash(rel, item).md5, md5_of(rel.toUtf8())) << rel.toStdString();
            }
        EXPECT_EQ(pool.hash(first, local[first]).md5, md5_of(first.toUtf8()));
        EXPECT_EQ(pool.hash(last, local[last]).md5, md5_of(last.toUtf8()));
        EXPECT_TRUE(pool.hash("missing", {}).md5.empty());
    }
    read.stop();
    EXPECT_EQ(read.names.count(first), 2);
    EXPECT_EQ(read.names.count(last), 1);
}

// One step a path of the three trees, in code point order: a character beyond
// U+FFFF sorts after one of the private use area, though its UTF-16 units do not.
TEST(TwoWayPlan, OneStepAPathInCodePointOrder)
{
    const QString emoji = QString::fromUcs4(U"\U0001F600.txt"), high = QString::fromUcs4(U"\uE000.txt");
    const FileTree local{
        {"a", make_tree_item(1, 5.0)}, {emoji, make_tree_item(1, 5.0)}, {"b/c", make_tree_item(1, 5.0)}};
    const FileTree remote{
        {high, make_tree_item(1, 5.0)}, {"a", make_tree_item(1, 5.0)}, {"a b", make_tree_item(2, 5.0)}};
    const FileTree base{{"a", make_tree_item(1, 5.0)}, {"b", make_tree_item(1, 5.0)}, {emoji, make_tree_item(1, 5.0)}};
    const TwoWaySteps steps =
        plan_two_way(local, remote, base, false, [](const QString&, const TreeItem&) { return LocalRead(); });

    QStringList expected;
    for (const FileTree* t : {&local, &remote, &base})
        for (const auto& kv : *t)
            if (!expected.contains(kv.first))
                expected << kv.first;
    std::sort(expected.begin(), expected.end(),
              [](const QString& x, const QString& y) { return x.toUcs4() < y.toUcs4(); });
    QStringList paths;
    for (const TwoWayStep& s : steps) {
        paths << s.path;
        EXPECT_EQ(s.local.has_value(), local.count(s.path) == 1) << s.path.toStdString();
        EXPECT_EQ(s.remote.has_value(), remote.count(s.path) == 1) << s.path.toStdString();
        EXPECT_EQ(s.base.has_value(), base.count(s.path) == 1) << s.path.toStdString();
    }
    EXPECT_EQ(paths, expected);
    EXPECT_LT(paths.indexOf(high), paths.indexOf(emoji));
}
