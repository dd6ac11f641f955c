#pragma once
#include <functional>
#include <string>
#include <vector>

namespace crv::ftp {

// One visited folder of a top-down walk: its path, its sub-folders (links to folders
// included, never entered) and its other entries, in the order the file system lists them.
struct WalkDir {
    std::string root;
    std::vector<std::string> dirs;
    std::vector<std::string> files;
};

// Throws std::filesystem::filesystem_error when a folder cannot be read.
void walk(const std::string& top, const std::function<void(const WalkDir&)>& visit);
std::string join_path(const std::string& a, const std::string& b);
// Path of `full` below `base`, "/"-separated, no leading "/".
std::string relative_path(const std::string& full, const std::string& base);

}  // namespace crv::ftp
