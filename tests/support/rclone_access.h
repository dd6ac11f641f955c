/*
 * Gives tests static entry points that forward to the wrapper's parts: the mount, remote trees,
 * transfers, processes, two-way sync and settings. It keeps no state, so calls act directly on the
 * wrapper passed in, and config() returns a reference through which a test changes that wrapper's
 * own settings.
 */
#pragma once
// The rclone wrapper's parts, their private command builders and runners, for its tests.
#include "rclone/baseline_places.h"
#include "rclone/drive_mount.h"
#include "rclone/rclone_wrapper.h"
#include "rclone/remote_trees.h"
#include "rclone/transfer_runner.h"
#include "rclone/upload_download.h"
#include "rclone/wrapper_config.h"

#include <utility>

struct RCloneWrapperTestAccess {
    static QStringList _mount_args(const RCloneWrapper& w, const QString& mount_point)
    {
        return w._drive->mount_args(mount_point);
    }
    // The wrapper parameter is unnamed because the path is worked out from source and destination
    // alone.
    static QString _local_mirror_state_path(const RCloneWrapper&, const QString& source, const QString& destination)
    {
        return crv::rclone::local_mirror_state_path(source, destination);
    }
    // Only the arguments given are forwarded, so the defaults of remote_tree() still apply. The
    // plain auto return type hands the result back by value, and a braced list cannot be passed
    // because its type is not deducible.
    template <class... A>
    static auto _remote_tree(RCloneWrapper& w, A&&... a)
    {
        return w._trees->remote_tree(std::forward<A>(a)...);
    }
    static bool run_transfer(RCloneWrapper& w, const QString& title, const QStringList& arguments)
    {
        return w._transfers->run(title, arguments);
    }
    // Both defaults are spelled out here and always passed on, so run_simple() never falls back on
    // its own; a change to its defaults would not reach tests that call this.
    static crv::rclone::RunOutcome _run_simple(RCloneWrapper& w, const QStringList& args, int timeout = -1,
                                               bool emit_output = true)
    {
        return w._processes->run_simple(args, timeout, emit_output);
    }
    static crv::rclone::RunOutcome _run_transfer_silent(RCloneWrapper& w, const QStringList& arguments,
                                                        int timeout = -1)
    {
        return w._processes->run_silent(arguments, timeout);
    }
    static QStringList base_args(const RCloneWrapper& w, bool fast_list = true)
    {
        return w._config->base_args(fast_list);
    }
    // Needs no wrapper, as local_tree() is a static member; arguments are forwarded as in
    // _remote_tree().
    template <class... A>
    static auto _local_tree(A&&... a)
    {
        return crv::rclone::RemoteTrees::local_tree(std::forward<A>(a)...);
    }
    static QString _flatten_file_download_target(const QString& target)
    {
        return crv::rclone::UploadsDownloads::flatten_file_download_target(target);
    }
    static bool _is_macos_package_bundle(const QString& path)
    {
        return crv::rclone::UploadsDownloads::is_macos_package_bundle(path);
    }
    // A two-way run as a sync job runs it, its baseline and the person's leave past its guard.
    static bool two_way_sync(RCloneWrapper& w, const QString& local_folder, const QString& remote_folder)
    {
        return w._two_way->sync(local_folder, remote_folder);
    }
    // Takes the folder pair in the same order as two_way_sync(), local first; both are QString, so
    // the compiler would not notice a swap.
    static QString two_way_state_path(const RCloneWrapper& w, const QString& local_folder, const QString& remote_folder)
    {
        return w._two_way->state_path(local_folder, remote_folder);
    }
    static void allow_mass_delete(RCloneWrapper& w, const QString& local_folder, const QString& remote_folder,
                                  int count)
    {
        w._two_way->allow_mass_delete(local_folder, remote_folder, count);
    }
    // The settings as the wrapper keeps them.
    static crv::rclone::WrapperConfig& config(RCloneWrapper& w) { return *w._config; }
};
