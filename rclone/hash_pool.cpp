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
    _rels.assign(asked.begin(), asked.end());
    std::set<QString>().swap(asked);
    _hash_all();
    return plan([&](const QString& rel) {
        const auto it = std::lower_bound(_rels.begin(), _rels.end(), rel);
        if (it != _rels.end() && *it == rel)
            return _made[static_cast<std::size_t>(it - _rels.begin())];
        const Md5 h = local_md5(_disk(rel));
        return h.empty() ? std::nullopt : std::optional<Md5>(h);
    });
}

void HashPool::_hash_all()
{
    _made.assign(_rels.size(), std::nullopt);
    std::atomic<std::size_t> next{0};
    // Each reader makes the disk path of the file it takes: a list of them all would
    // be as large as the paths themselves.
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < _rels.size();)
            if (const Md5 h = local_md5(_disk(_rels[i])); !h.empty())
                _made[i] = h;
    };
    const unsigned n = _rels.size() < kFewFiles ? 1 : _threads;
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < n; ++t)
        helpers.emplace_back(work);
    work();
}

}  // namespace crv::rclone
