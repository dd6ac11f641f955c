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

QString md5_of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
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
    const std::vector<TwoWayStep> serial = plan([&](const QString& rel) -> std::optional<QString> {
        const QString h = local_md5(p.disk(rel));
        return h.isEmpty() ? std::nullopt : std::optional<QString>(h);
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
