// The MD5s a two-way plan needs, made by several threads, decide as one reader would.
#include "rclone/hash_pool.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

using namespace crv::rclone;

namespace {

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
        local[rel] = make_tree_item(now.size(), 2000.0);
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
    // Untouched since the baseline: never read.
    p.local["same"] = make_tree_item(3, 1000.0);
    p.base["same"] = p.local["same"];
    p.base["same"].hash = md5_of("abc");
    const FileTree remote = p.base;

    auto plan = [&](const LocalHash& hash) { return plan_two_way(p.local, remote, p.base, false, hash); };
    const std::vector<TwoWayStep> serial = plan([&](const QString& rel) -> std::optional<Md5> {
        const Md5 h = local_md5(p.disk(rel));
        return h.empty() ? std::nullopt : std::optional<Md5>(h);
    });
    int planned = 0;
    const std::vector<TwoWayStep> pooled = HashPool(QFile::encodeName(p.dir.path()), [&](const QString& rel) {
                                               return p.disk(rel);
                                           }).plan([&](const LocalHash& hash) {
        ++planned;
        return plan(hash);
    });

    EXPECT_EQ(planned, 2);
    ASSERT_EQ(pooled.size(), serial.size());
    int uploads = 0;
    for (std::size_t i = 0; i < serial.size(); ++i) {
        SCOPED_TRACE(serial[i].path.toStdString());
        EXPECT_EQ(pooled[i].path, serial[i].path);
        EXPECT_EQ(pooled[i].action, serial[i].action);
        EXPECT_EQ(pooled[i].unreadable, serial[i].unreadable);
        uploads += pooled[i].action == TwoWayAction::Upload;
    }
    EXPECT_EQ(uploads, 20);
    EXPECT_TRUE(
        std::find_if(pooled.begin(), pooled.end(), [](const TwoWayStep& s) { return s.path == "gone"; })->unreadable);
}

TEST(HashPool, PlansOnceWhenNoFileIsRead)
{
    FileTree local{{"a", make_tree_item(1, 5.0)}};
    int planned = 0;
    const std::vector<TwoWayStep> steps =
        HashPool(QByteArray("/"), [](const QString& rel) { return rel.toUtf8(); }).plan([&](const LocalHash& hash) {
            ++planned;
            return plan_two_way(local, {}, {}, false, hash);
        });
    EXPECT_EQ(planned, 1);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].action, TwoWayAction::Upload);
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
    const std::vector<TwoWayStep> steps =
        plan_two_way(local, remote, base, false, [](const QString&) { return std::optional<Md5>(); });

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
