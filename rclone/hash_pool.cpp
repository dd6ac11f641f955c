#include "rclone/hash_pool.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

namespace crv::rclone {

namespace {

constexpr unsigned kMostThreads = 4;
// Below this many files a thread costs more than it saves.
constexpr std::size_t kFewFiles = 8;

// "1" or "0" from the block device's queue, or nothing where the kernel does not say.
std::optional<bool> rotational(dev_t dev)
{
    const QString base = QStringLiteral("/sys/dev/block/%1:%2/").arg(major(dev)).arg(minor(dev));
    // A partition keeps its queue in its disk's folder.
    for (const QString& where : {base + "queue/rotational", base + "../queue/rotational"}) {
        QFile f(where);
        if (f.open(QIODevice::ReadOnly))
            return f.readAll().trimmed() == "1";
    }
    return std::nullopt;
}

}  // namespace

HashPool::HashPool(const QByteArray& root, DiskPath disk) : _disk(std::move(disk)), _threads(threads_for(root)) {}

unsigned HashPool::threads_for(const QByteArray& root)
{
    struct stat st {};
    if (::stat(root.constData(), &st) == 0 && rotational(st.st_dev).value_or(false))
        return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
}

std::vector<TwoWayStep> HashPool::plan(const Plan& plan)
{
    std::set<QString> asked;
    {
        std::vector<TwoWayStep> first = plan([&](const QString& rel) -> std::optional<Md5> {
            asked.insert(rel);
            return Md5();
        });
        if (asked.empty())
            return first;
        // Gone before the second plan is made: a step per path is the run's largest part.
    }
    _hash_all(std::vector<QString>(asked.begin(), asked.end()));
    return plan([&](const QString& rel) {
        const auto it = _made.find(rel);
        if (it != _made.end())
            return it->second;
        const Md5 h = local_md5(_disk(rel));
        return h.empty() ? std::nullopt : std::optional<Md5>(h);
    });
}

void HashPool::_hash_all(const std::vector<QString>& rels)
{
    std::vector<QByteArray> paths;
    paths.reserve(rels.size());
    for (const QString& rel : rels)
        paths.push_back(_disk(rel));
    std::vector<Md5> hashes(rels.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < paths.size();)
            hashes[i] = local_md5(paths[i]);
    };
    const unsigned n = rels.size() < kFewFiles ? 1 : _threads;
    {
        std::vector<std::jthread> helpers;
        for (unsigned t = 1; t < n; ++t)
            helpers.emplace_back(work);
        work();
    }
    for (std::size_t i = 0; i < rels.size(); ++i)
        _made[rels[i]] = hashes[i].empty() ? std::nullopt : std::optional<Md5>(hashes[i]);
}

}  // namespace crv::rclone
