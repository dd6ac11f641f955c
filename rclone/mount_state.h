#pragma once
// What the engine's mount slots do with the wrapper's mount answers: the new
// `mounted` state, the saved setting and the status for the window.
#include <QString>

#include <optional>

namespace crv::rclone {

struct MountStatusChange {
    bool ignored = true;        // nothing changes, no status is sent
    bool mounted = false;       // the engine's new `mounted`
    std::optional<bool> store;  // new value of the setting `mounted`, when it changes
    QString text;               // status text for qmlMountStatus(mounted, text)
};

// For the engine's `mountStarted` slot.
MountStatusChange on_mount_started(bool engine_mounted, bool success, const QString& msg);
// For the engine's `mountStopped` slot.
MountStatusChange on_mount_stopped(bool engine_mounted, bool success, const QString& msg);

}  // namespace crv::rclone
