#pragma once
// What a two-way run does with each path, decided from the trees listed at its
// start and the baseline alone; carrying the decisions out is the caller's.
#include "rclone/file_tree.h"

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace crv::rclone {

// Compare: the Corvane copy is fetched and its bytes decide between nothing and
// a conflict (both sides hold a file of one size that nothing else tells apart).
// MoveRemote and MoveLocal carry a rename made on the other side to `to`.
enum class TwoWayAction { None, Upload, Download, DeleteLocal, DeleteRemote, Compare, MoveRemote, MoveLocal };

// A tree entry a step holds, or none: the entry itself is in its steps' store
// (`TwoWaySteps::hold`), so that a step has room for its entries only where a side has one.
// Moved, never copied: each entry is its step's own.
class StepItem {
public:
    StepItem() = default;
    StepItem(StepItem&& o) noexcept;
    StepItem& operator=(StepItem&& o) noexcept;
    StepItem(const StepItem&) = delete;
    StepItem& operator=(const StepItem&) = delete;

    bool has_value() const { return _item != nullptr; }
    explicit operator bool() const { return _item != nullptr; }
    TreeItem& operator*() { return *_item; }
    const TreeItem& operator*() const { return *_item; }
    TreeItem* operator->() { return _item; }
    const TreeItem* operator->() const { return _item; }
    // The entry's room stays in the store until the steps go.
    void reset() { _item = nullptr; }

private:
    friend class TwoWaySteps;
    TreeItem* _item = nullptr;
};

inline constexpr std::size_t NO_STEP = SIZE_MAX;

struct TwoWayStep {
    QString path;
    StepItem local, remote, base;
    // A rename: the step of the path the move takes the file to.
    std::size_t to = NO_STEP;
    TwoWayAction action = TwoWayAction::None;
    // Changed on both sides: the copy that loses is kept under a conflict name.
    bool conflict = false;
    // The decision needed the local content and it could not be read: nothing is done.
    bool unreadable = false;
    // The decision needed the local content and the file changed since the walk: nothing is
    // done, the next run decides.
    bool changed = false;
    // A file on one side only, where the other side has a folder of its name.
    bool clash = false;
    // A Compare that also asks whether the Corvane copy is still the one the baseline
    // recorded: the delete or overwrite planned on it waits for the answer.
    bool against_base = false;
};

// The steps of a plan, one a path, and the tree entries they hold: a step is a path's
// text, three places and flags, and an entry takes room only where a side has one (a
// path on one side only is a third of three entries).
class TwoWaySteps {
public:
    TwoWaySteps() = default;
    TwoWaySteps(TwoWaySteps&&) = default;
    TwoWaySteps& operator=(TwoWaySteps&&) = default;

    std::size_t size() const { return _steps.size(); }
    bool empty() const { return _steps.empty(); }
    TwoWayStep& operator[](std::size_t i) { return _steps[i]; }
    const TwoWayStep& operator[](std::size_t i) const { return _steps[i]; }
    std::vector<TwoWayStep>::iterator begin() { return _steps.begin(); }
    std::vector<TwoWayStep>::iterator end() { return _steps.end(); }
    std::vector<TwoWayStep>::const_iterator begin() const { return _steps.begin(); }
    std::vector<TwoWayStep>::const_iterator end() const { return _steps.end(); }
    const TwoWayStep* data() const { return _steps.data(); }

    void reserve(std::size_t n) { _steps.reserve(n); }
    void push_back(TwoWayStep&& s) { _steps.push_back(std::move(s)); }
    // `at` holds `item` from now on: its own entry overwritten, or one new in the store.
    void hold(StepItem& at, const TreeItem& item);
    // The steps and every entry go, their memory too.
    void clear();

private:
    std::vector<TwoWayStep> _steps;
    // Entries in blocks that never move, so that a step's place stays good.
    std::vector<std::unique_ptr<TreeItem[]>> _blocks;
    std::size_t _used = 0;  // of the last block
};

// MD5 of a local file by relative path, where it still is what the walk saw (`seen`).
using LocalHash = std::function<LocalRead(const QString& rel, const TreeItem& seen)>;

// The text a path left for the next run is reported with, changed since it was listed.
inline constexpr const char* CHANGED_DURING_RUN = "changed during the run";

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
TwoWaySteps plan_two_way(FileTree local, FileTree remote, FileTree base, bool size_only, const LocalHash& local_hash,
                         const std::function<void()>& freed = nullptr);

// Code point order of two texts, the order of the steps.
bool code_point_less(const QString& a, const QString& b);

// "dir/report.txt" -> "dir/report (conflict 2026-12-16 1042).txt", numbered while
// taken; the stem is shortened where the name would outgrow a file name.
QString conflict_name(const QString& rel, const QDateTime& when, const std::function<bool(const QString&)>& taken);

}  // namespace crv::rclone
