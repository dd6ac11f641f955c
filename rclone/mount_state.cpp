/*
 * Turns the outcome of a mount or unmount, together with whether the engine is already mounted,
 * into a status change for the caller to apply; neither function keeps state.
 */
#include "rclone/mount_state.h"

namespace crv::rclone {

MountStatusChange on_mount_started(bool engine_mounted, bool success, const QString& msg)
{
    MountStatusChange c;
    // A late answer to a mount that is already up changes nothing.
    if (engine_mounted) {
        c.mounted = true;
        return c;
    }
    c.ignored = false;
    c.mounted = success;
    if (success) {
        c.text = msg.isEmpty() ? QStringLiteral("Mounted") : msg;
        c.store = true;
    } else {
        c.text = msg.isEmpty() ? QStringLiteral("Failed to mount") : msg;
    }
    return c;
}

MountStatusChange on_mount_stopped(bool engine_mounted, bool success, const QString& msg)
{
    MountStatusChange c;
    // Only a successful stop is dropped here: a failure with nothing mounted still goes on to be
    // reported.
    if (!engine_mounted && success)
        return c;
    c.ignored = false;
    c.mounted = false;
    c.store = false;
    // On success `msg` is discarded, whatever it holds.
    c.text =
        success ? QStringLiteral("Unmounted") : (msg.isEmpty() ? QStringLiteral("Mount stopped unexpectedly") : msg);
    return c;
}

}  // namespace crv::rclone
