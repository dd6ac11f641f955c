#pragma once
// The MD5s a two-way plan asks of local files, made by a few threads at once.
#include "rclone/two_way_plan.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace crv::rclone {

class HashPool {
public:
    using DiskPath = std::function<QByteArray(const QString& rel)>;
    using Plan = std::function<std::vector<TwoWayStep>(const LocalHash& hash)>;

    // `root` is the local folder: its disk decides how many files are read at once.
    HashPool(const QByteArray& root, DiskPath disk);

    // Runs `plan` once to learn which files it reads. When it reads any, they are hashed
    // together and `plan` runs again with their MD5s; a file it asks for beyond those is
    // read on the spot.
    std::vector<TwoWayStep> plan(const Plan& plan);

    unsigned threads() const { return _threads; }

    // A spinning disk reads one file at a time best; elsewhere a few readers overlap.
    static unsigned threads_for(const QByteArray& root);

private:
    void _hash_all();

    DiskPath _disk;
    unsigned _threads;
    // The files read, sorted, and their MD5s (none: unreadable) at the same places.
    std::vector<QString> _rels;
    std::vector<std::optional<Md5>> _made;
};

}  // namespace crv::rclone
