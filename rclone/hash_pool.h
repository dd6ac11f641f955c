#pragma once
// The MD5s of the local files a two-way run will ask for, made by a few threads
// while rclone still lists Corvane.
#include "rclone/two_way_plan.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace crv::rclone {

class HashPool {
public:
    using DiskPath = std::function<QByteArray(const QString& rel)>;

    // `root` is the local folder: its disk decides how many files are read at once.
    HashPool(const QByteArray& root, DiskPath disk);
    // Stops the readers between two files and waits for them.
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // Starts reading, in the background and in path order, the files of `local` whose entry
    // in `base` cannot vouch for their content (new, changed, recorded too soon after a
    // change, or recorded without a fingerprint): those a plan compares or an upload
    // records. Neither tree is read once it returns. Once only.
    void start(const FileTree& local, const FileTree& base);

    // The MD5 of the local file `rel` where it still has the size and stamp the walk saw
    // (`seen`) before and after it is read: a reader's, waited for, or read now. Changed where
    // a read found another status; none when it cannot be read.
    LocalRead hash(const QString& rel, const TreeItem& seen);
    // As a plan asks for them.
    LocalHash asker()
    {
        return [this](const QString& rel, const TreeItem& seen) { return hash(rel, seen); };
    }

    // Stops the readers and lets go of what they made; later questions are read on the spot.
    void close();

    unsigned threads() const { return _threads; }

    // A spinning disk reads one file at a time best; elsewhere a few readers overlap.
    static unsigned threads_for(const QByteArray& root);

private:
    // A file to read: where its path starts in its block's paths (it ends where the next
    // one's starts), and the status the walk saw.
    struct Wanted {
        qsizetype at = 0;
        qint64 size = 0;
        LocalStamp stamp;
    };
    // What a reader made of a file (Moved: it is no longer what the walk saw), and whether the
    // run has asked for it yet.
    enum State : unsigned char { Waiting, Made, Moved, Unreadable, Asked = 0x80 };
    struct Slot {
        std::atomic<unsigned char> state{Waiting};
        Md5 md5;
    };
    // The files in blocks, each let go once the run has asked for all of its files: the
    // plan and the uploads ask in path order, so the pool shrinks as they go.
    struct Block {
        QString first;  // kept to search by once the rest is gone
        QString paths;
        std::vector<Wanted> wanted;  // one more, where the last path ends
        std::unique_ptr<Slot[]> results;
        std::size_t unasked = 0;             // touched by the asking thread alone
        std::atomic<std::size_t> unread{0};  // files no reader is done with
    };
    static constexpr std::size_t BLOCK = 4096;

    void _read();
    static std::size_t _count_of(const Block& b) { return b.wanted.empty() ? 0 : b.wanted.size() - 1; }
    static QStringView _path_in(const Block& b, std::size_t k);
    // The block and place of a file the pool holds, or none.
    std::optional<std::pair<Block*, std::size_t>> _find(const QString& rel);

    DiskPath _disk;
    unsigned _threads;
    // Sorted by path. The paths are copied into texts of their own: they are made on the
    // walk's thread, whose memory this thread cannot reuse, and sharing the walk's own texts
    // would keep its pool of memory from going back.
    std::vector<std::unique_ptr<Block>> _blocks;
    std::size_t _count = 0;
    std::atomic<std::size_t> _next{0};
    std::atomic<bool> _stop{false};
    std::vector<std::jthread> _readers;
};

}  // namespace crv::rclone
