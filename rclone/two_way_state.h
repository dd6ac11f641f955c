#pragma once
// The two-way baseline file: what both sides held after the last good run.
#include "rclone/file_tree.h"

namespace crv::rclone {

struct Baseline {
    FileTree items;
    bool initialised = false;
    // A file was there but could not be read as a baseline (a missing one is a first run).
    bool damaged = false;
};

// A file that is missing or cannot be read is no baseline; an entry whose size no
// file can have is left out, so that its path reads as new.
Baseline read_baseline(const QString& path);
// Replaces the file as a whole, unless it holds these entries as they would be
// written already; whether it wrote. Throws with a text that names it when it cannot.
bool write_baseline(const QString& path, const FileTree& items);

}  // namespace crv::rclone
