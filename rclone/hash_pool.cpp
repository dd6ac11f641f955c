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
    // Counted first: grown as they come, the lists would hold up to twice the room.
    std::size_t count = 0;
    qsizetype length = 0;
    for (const auto& [rel, item] : local)
        if (!vouched(item, base, rel)) {
            ++count;
            length += rel.size();
        }
    if (count == 0)
        return;
    _wanted.reserve(count + 1);
    _paths.reserve(length);
    for (const auto& [rel, item] : local)
        if (!vouched(item, base, rel)) {
            _wanted.push_back({_paths.size(), item.size, item.stamp});
            _paths += rel;
        }
    // Where the last path ends.
    _wanted.push_back({_paths.size(), 0, {}});
    _slots = std::make_unique<Slot[]>(count);
    const unsigned n = count < kFewFiles ? 1 : _threads;
    for (unsigned t = 0; t < n; ++t)
        _readers.emplace_back([this] { _read(); });
}

void HashPool::_read()
{
    for (std::size_t i; !_stop.load(std::memory_order_relaxed) && (i = _next.fetch_add(1)) < _count();) {
        const Wanted& w = _wanted[i];
        Slot& slot = _slots[i];
        struct stat st {};
        slot.md5 = local_md5(_disk(_path_of(i).toString()), &st);
        // Read after the walk saw it: the content is the one the walk's stamp stands for
        // only while the stamp is still that one.
        const State state = slot.md5.empty()                                     ? Unreadable
                            : st.st_size == w.size && local_stamp(st) == w.stamp ? Made
                                                                                 : Moved;
        slot.state.store(state, std::memory_order_release);
        slot.state.notify_all();
    }
}

std::optional<Md5> HashPool::hash(const QString& rel)
{
    std::size_t lo = 0, hi = _count();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (_path_of(mid) < rel)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (_slots && lo < _count() && _path_of(lo) == rel) {
        Slot& slot = _slots[lo];
        slot.state.wait(Waiting, std::memory_order_acquire);
        const unsigned char state = slot.state.load(std::memory_order_acquire);
        if (state == Made)
            return slot.md5;
        if (state == Unreadable)
            return std::nullopt;
    }
    const Md5 h = local_md5(_disk(rel));
    return h.empty() ? std::nullopt : std::optional<Md5>(h);
}

void HashPool::close()
{
    _stop = true;
    _readers.clear();
    // Whatever no reader took stays waiting: nothing may wait for it any more.
    std::vector<Wanted>().swap(_wanted);
    _paths = QString();
    _slots.reset();
}

}  // namespace crv::rclone
