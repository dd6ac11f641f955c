#pragma once
// Where the paths of a two-way run are on this computer: on disk, in the run's
// staging folder, and as rclone spells them.
#include <QByteArray>
#include <QString>

namespace crv::rclone {

class TwoWayNames {
public:
    TwoWayNames() = default;
    // Makes the local folder where it is missing; throws where its path holds a
    // name rclone cannot use.
    static TwoWayNames of_local_folder(const QString& local_folder);

    const QString& local_root() const { return _local_root; }
    const QByteArray& root() const { return _root; }
    const QString& rclone_root() const { return _rclone_root; }
    // Empty until the names are made.
    const QByteArray& staging() const { return _staging; }

    QByteArray disk(const QString& rel) const;
    QByteArray staged(const QString& rel) const;
    QString rclone_local(const QString& rel) const { return _rclone_root + '/' + rel; }

private:
    QString _local_root;
    QByteArray _root;      // the local folder on disk
    QString _rclone_root;  // the same as rclone spells it
    QByteArray _staging;
};

}  // namespace crv::rclone
