#pragma once
// What rclone said of a remote's kind (whether it keeps modification times), kept
// for later runs of the same remote: every rclone start costs a good part of a
// second. An answer is kept under what could change it: the configuration sections
// that make the remote, rclone's own environment settings and the rclone program.
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

namespace crv::rclone {

class RemoteFeatures {
public:
    explicit RemoteFeatures(const QString& exe_path) : _exe_path(exe_path) {}

    // Thread-safe. No value when nothing is kept for the remote `spec` ("name:path")
    // as the configuration at `config_path` now makes it.
    std::optional<bool> keeps_times(const QString& config_path, const QString& spec) const;
    void remember(const QString& config_path, const QString& spec, bool keeps);

    // The sections of `config` that make the remote `name`, in the order met: its own,
    // then those it stands on through a `remote = other:path` (an alias, an encrypted
    // remote). Empty when `name` has no section.
    static QByteArray sections_of(const QByteArray& config, const QByteArray& name);

private:
    // Empty when the configuration cannot be read: then nothing is kept.
    QByteArray _key(const QString& config_path, const QString& spec) const;

    const QString _exe_path;
    mutable QMutex _lock;
    QHash<QByteArray, bool> _keeps_times;
};

}  // namespace crv::rclone
