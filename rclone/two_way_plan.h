#pragma once
// What a two-way run does with each path, decided from the trees listed at its
// start and the baseline alone; carrying the decisions out is the caller's.
#include "rclone/file_tree.h"

#include <QDateTime>

#include <functional>
#include <optional>
#include <vector>

namespace crv::rclone {

// Compare: the Corvane copy is fetched and its bytes decide between nothing and
// a conflict (both sides hold a file of one size that nothing else tells apart).
// MoveRemote and MoveLocal carry a rename made on the other side to `to`.
enum class TwoWayAction { None, Upload, Download, DeleteLocal, DeleteRemote, Compare, MoveRemote, MoveLocal };

struct TwoWayStep {
    QString path;
    TwoWayAction action = TwoWayAction::None;
    // Changed on both sides: the copy that loses is kept under a conflict name.
    bool conflict = false;
    // The decision needed the local content and it could not be read: nothing is done.
    bool unreadable = false;
    // A file on one side only, where the other side has a folder of its name.
    bool clash = false;
    // A Compare that also asks whether the Corvane copy is still the one the baseline
    // recorded: the delete or overwrite planned on it waits for the answer.
    bool against_base = false;
    // A rename: where the move takes the file.
    QString to;
    std::optional<TreeItem> local, remote, base;
};

// MD5 of a local file by relative path; no value when it cannot be read.
using LocalHash = std::function<std::optional<Md5>(const QString& rel)>;

// One step per path of the three trees, sorted by code point. With `size_only`
// remote copies are compared by size and fingerprint: their times mean nothing.
// Equal status is not taken for equal content where either side changed since
// the baseline: MD5 fingerprints decide where the remote has one, and the local
// file is read for them only then. An entry without a fingerprint facing a
// remote with one may have changed there. Where neither times nor fingerprints
// can tell two copies of one size apart, the step is a Compare; so is a delete or
// overwrite of a Corvane copy the baseline cannot vouch for. An edit never loses
// to a deletion. A file deleted on one side beside a new file there of its size
// and fingerprint is a rename: the other side moves its copy, and the new path
// is then decided as the old one, so an edit made there goes with the move.
// The trees are taken apart as their entries go into the steps; `freed`, when
// given, hears now and then that a good part of them is gone.
std::vector<TwoWayStep> plan_two_way(FileTree local, FileTree remote, FileTree base, bool size_only,
                                     const LocalHash& local_hash, const std::function<void()>& freed = nullptr);

// Code point order of two texts, the order of the steps.
bool code_point_less(const QString& a, const QString& b);

// "dir/report.txt" -> "dir/report (conflict 2026-12-16 1042).txt", numbered while
// taken; the stem is shortened where the name would outgrow a file name.
QString conflict_name(const QString& rel, const QDateTime& when, const std::function<bool(const QString&)>& taken);

}  // namespace crv::rclone
