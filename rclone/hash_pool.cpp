#include "rclone/hash_pool.h"

#include <QFile>

#include <algorithm>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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

// What the plan reads of a local file without its content: a baseline entry of the same
// size and stamp, taken long enough after the file's last change, with its fingerprint.
bool vouched(const TreeItem& local, const FileTree& base, const QString& rel)
{
    const auto b = base.find(rel);
    return b != base.end() && known(b->second.stamp) && b->second.size == local.size &&
           b->second.stamp == local.stamp && !b->second.recheck && !b->second.hash.empty();
}

}  // namespace

HashPool::HashPool(const QByteArray& root, DiskPath disk) : _disk(std::move(disk)), _threads(threads_for(root)) {}

HashPool::~HashPool()
{
    close();
}

unsigned HashPool::threads_for(const QByteArray& root)
{
    struct stat st {};
    if (::stat(root.constData(), &st) == 0 && rotational(st.st_dev).value_or(false))
        return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
}

void HashPool::start(const FileTree& local, const FileTree& base)
{
    // Each block's room counted first: grown as they come, the lists would hold up to twice it.
    std::vector<std::pair<std::size_t, qsizetype>> sizes;
    for (const auto& [rel, item] : local)
        if (!vouched(item, base, rel)) {
            if (sizes.empty() || sizes.back().first == BLOCK)
                sizes.emplace_back(0, 0);
            ++sizes.back().first;
            sizes.back().second += rel.size();
        }
    if (sizes.empty())
        return;
    _blocks.reserve(sizes.size());
    for (const auto& [count, length] : sizes) {
        auto b = std::make_unique<Block>();
        b->wanted.reserve(count + 1);
        b->paths.reserve(length);
        b->results = std::make_unique<Slot[]>(count);
        b->unasked = count;
        b->unread = count;
        _blocks.push_back(std::move(b));
        _count += count;
    }
    auto block = _blocks.begin();
    for (const auto& [rel, item] : local)
        if (!vouched(item, base, rel)) {
            Block& b = **block;
            if (b.wanted.empty())
                b.first = QString(rel.constData(), rel.size());
            b.wanted.push_back({b.paths.size(), item.size, item.stamp});
            b.paths += rel;
            // Where the last path ends.
            if (b.wanted.size() == b.unasked) {
                b.wanted.push_back({b.paths.size(), 0, {}});
                ++block;
            }
        }
    const unsigned n = _count < kFewFiles ? 1 : _threads;
    for (unsigned t = 0; t < n; ++t)
        _readers.emplace_back([this] { _read(); });
}

void HashPool::_read()
{
    for (std::size_t i; !_stop.load(std::memory_order_relaxed) && (i = _next.fetch_add(1)) < _count;) {
        Block& b = *_blocks[i / BLOCK];
        const std::size_t k = i % BLOCK;
        const Wanted& w = b.wanted[k];
        Slot& slot = b.results[k];
        // Read after the walk saw it: the content is the one the walk's stamp stands for
        // only while the stamp is still that one.
        const LocalRead r = local_md5_as_seen(_disk(_path_in(b, k).toString()), w.size, w.stamp);
        slot.md5 = r.md5;
        const State state = r.changed ? Moved : r.md5.empty() ? Unreadable : Made;
        slot.state.store(state, std::memory_order_release);
        slot.state.notify_all();
        // The last this reader does with the block: once none is left, it may go.
        b.unread.fetch_sub(1, std::memory_order_release);
    }
}

QStringView HashPool::_path_in(const Block& b, std::size_t k)
{
    return QStringView(b.paths).mid(b.wanted[k].at, b.wanted[k + 1].at - b.wanted[k].at);
}

std::optional<std::pair<HashPool::Block*, std::size_t>> HashPool::_find(const QString& rel)
{
    // The last block that starts at or before `rel`, then the place in it.
    const auto after = std::upper_bound(_blocks.begin(), _blocks.end(), rel,
                                        [](const QString& r, const auto& b) { return r < b->first; });
    if (after == _blocks.begin())
        return std::nullopt;
    Block& b = **std::prev(after);
    std::size_t lo = 0, hi = _count_of(b);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (_path_in(b, mid) < rel)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == _count_of(b) || _path_in(b, lo) != rel)
        return std::nullopt;
    return std::pair{&b, lo};
}

LocalRead HashPool::hash(const QString& rel, const TreeItem& seen)
{
    if (const auto found = _find(rel)) {
        auto [b, k] = *found;
        Slot& slot = b->results[k];
        slot.state.wait(Waiting, std::memory_order_acquire);
        const unsigned char asked = slot.state.load(std::memory_order_acquire);
        const State state = State(asked & ~Asked);
        // A reader's answer stands for the status it was given, which the step may no longer hold.
        const bool as_given = b->wanted[k].size == seen.size && b->wanted[k].stamp == seen.stamp;
        LocalRead made;
        made.md5 = state == Made ? slot.md5 : Md5();
        made.changed = state == Moved;
        // The first question of each file is counted: a block all asked for goes.
        if (!(asked & Asked)) {
            slot.state.store(asked | Asked, std::memory_order_relaxed);
            if (--b->unasked == 0 && b->unread.load(std::memory_order_acquire) == 0) {
                b->paths = QString();
                std::vector<Wanted>().swap(b->wanted);
                b->results.reset();
            }
        }
        if (as_given)
            return made;
    }
    return local_md5_as_seen(_disk(rel), seen.size, seen.stamp);
}

void HashPool::close()
{
    _stop = true;
    _readers.clear();
    // Whatever no reader took stays waiting: nothing may wait for it any more.
    std::vector<std::unique_ptr<Block>>().swap(_blocks);
    _count = 0;
}

}  // namespace crv::rclone
