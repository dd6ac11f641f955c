#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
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

// A path below a local root that runs through a symbolic link or a non-folder: it is
// never followed, and the entry is skipped.
struct LinkedPath : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An open folder below a local root, reached without following any link below the root.
class FolderBelow {
public:
    // `rel` is "/"-separated below `root` ("" is the root itself, whose own links are the
    // person's choice and are followed). Missing folders are made when `create` is set;
    // otherwise a missing one gives an invalid handle. Throws LinkedPath or
    // std::system_error.
    FolderBelow(const std::string& root, const std::string& rel, bool create);
    ~FolderBelow();
    FolderBelow(const FolderBelow&) = delete;
    FolderBelow& operator=(const FolderBelow&) = delete;
    bool valid() const { return _fd >= 0; }
    int fd() const { return _fd; }
    // Type of the entry `name` in this folder, links not followed; -1 when it is missing.
    int entry_type(const std::string& name, std::int64_t* size = nullptr) const;

private:
    int _fd = -1;
};

// Splits a "/"-separated relative path into its folder ("" for none) and its last name.
std::pair<std::string, std::string> split_last(const std::string& rel);

}  // namespace crv::ftp
