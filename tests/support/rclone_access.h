#pragma once
// The rclone wrapper's private command builders and runners, for its tests.
#include "rclone/rclone_wrapper.h"

#include <utility>

struct RCloneWrapperTestAccess {
    template <class... A>
    static auto _mount_args(const RCloneWrapper& w, A&&... a)
    {
        return w._mount_args(std::forward<A>(a)...);
    }
    template <class... A>
    static auto _local_mirror_state_path(const RCloneWrapper& w, A&&... a)
    {
        return w._local_mirror_state_path(std::forward<A>(a)...);
    }
    template <class... A>
    static auto _remote_tree(RCloneWrapper& w, A&&... a)
    {
        return w._remote_tree(std::forward<A>(a)...);
    }
    static bool run_transfer(RCloneWrapper& w, const QString& title, const QStringList& arguments)
    {
        return w.run_transfer(title, arguments);
    }
    static RCloneWrapper::RunOutcome _run_simple(RCloneWrapper& w, const QStringList& args, int timeout = -1,
                                                 bool emit_output = true)
    {
        return w._run_simple(args, timeout, emit_output);
    }
    static RCloneWrapper::RunOutcome _run_transfer_silent(RCloneWrapper& w, const QStringList& arguments,
                                                          int timeout = -1)
    {
        return w._run_transfer_silent(arguments, timeout);
    }
    static QStringList base_args(const RCloneWrapper& w, bool fast_list = true) { return w.base_args(fast_list); }
    template <class... A>
    static auto _local_tree(A&&... a)
    {
        return RCloneWrapper::_local_tree(std::forward<A>(a)...);
    }
    static QString _flatten_file_download_target(const QString& target)
    {
        return RCloneWrapper::_flatten_file_download_target(target);
    }
    static bool _is_macos_package_bundle(const QString& path) { return RCloneWrapper::_is_macos_package_bundle(path); }
};
