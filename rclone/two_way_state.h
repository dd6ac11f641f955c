#pragma once
// The two-way baseline file: what both sides held after the last good run.
#include "rclone/file_tree.h"

#include <optional>
#include <string_view>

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
// The baseline a file's text holds, read with the JSON reader; damaged where it is none.
Baseline baseline_of_text(std::string_view text);
// The same read straight from the text, as `write_baseline` writes it (its members in its
// order, its separators): a large folder's baseline is read without the JSON reader's work
// for each entry. None where the text is in any other form; the JSON reader then reads it.
std::optional<Baseline> plain_baseline_of_text(std::string_view text);
// Replaces the file as a whole, unless it holds these entries as they would be
// written already; whether it wrote. Throws with a text that names it when it cannot.
bool write_baseline(const QString& path, const FileTree& items);

}  // namespace crv::rclone
