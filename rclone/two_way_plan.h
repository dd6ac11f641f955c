#pragma once
// What a two-way run does with each path, decided from the trees listed at its
// start and the baseline alone; carrying the decisions out is the caller's.
#include "rclone/file_tree.h"

#include <functional>
#include <optional>
#include <vector>

namespace crv::rclone {

enum class TwoWayAction { None, Upload, Download, DeleteLocal, DeleteRemote };

struct TwoWayStep {
    QString path;
    TwoWayAction action = TwoWayAction::None;
    // Changed on both sides: the copy that loses is kept under a conflict name.
    bool conflict = false;
    std::optional<TreeItem> local, remote, base;
};

// One step per path of the three trees, sorted by code point. With
// `size_only` remote copies are compared by size: their times mean nothing.
// MD5 fingerprints decide where they can be had; `local_hash` reads one of a
// local file (by relative path) only where size and time cannot decide.
// An edit never loses to a deletion: the edited copy goes to the other side.
std::vector<TwoWayStep> plan_two_way(const FileTree& local, const FileTree& remote, const FileTree& base,
                                     bool size_only, const std::function<QString(const QString&)>& local_hash = {});

}  // namespace crv::rclone
