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

    // The MD5 of the local file `rel`: a reader's, waited for, where the file still had the
    // size and stamp the walk saw when it was read; else read now. None when it cannot be read.
    std::optional<Md5> hash(const QString& rel);
    // As a plan asks for them.
    LocalHash asker()
    {
        return [this](const QString& rel) { return hash(rel); };
    }

    // Stops the readers and lets go of what they made; later questions are read on the spot.
    void close();

    unsigned threads() const { return _threads; }

    // A spinning disk reads one file at a time best; elsewhere a few readers overlap.
    static unsigned threads_for(const QByteArray& root);

private:
    // A file to read: where its path starts in `_paths` (it ends where the next one's
    // starts), and the status the walk saw.
    struct Wanted {
        qsizetype at = 0;
        qint64 size = 0;
        LocalStamp stamp;
    };
    enum State : unsigned char { Waiting, Made, Moved, Unreadable };
    struct Slot {
        std::atomic<unsigned char> state{Waiting};
        Md5 md5;
    };

    void _read();
    // The files to read; `_wanted` holds one more, where the last path ends.
    std::size_t _count() const { return _wanted.empty() ? 0 : _wanted.size() - 1; }
    QStringView _path_of(std::size_t i) const
    {
        return QStringView(_paths).mid(_wanted[i].at, _wanted[i + 1].at - _wanted[i].at);
    }

    DiskPath _disk;
    unsigned _threads;
    // Sorted by path, and their results at the same places. The paths are copied into one
    // text: they are made on the walk's thread, whose memory this thread cannot reuse, and
    // sharing the walk's own texts would keep its pool of memory from going back.
    QString _paths;
    std::vector<Wanted> _wanted;
    std::unique_ptr<Slot[]> _slots;
    std::atomic<std::size_t> _next{0};
    std::atomic<bool> _stop{false};
    std::vector<std::jthread> _readers;
};

}  // namespace crv::rclone
