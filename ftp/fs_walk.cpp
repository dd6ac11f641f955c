/*
 * Builds and splits "/"-separated paths, walks a local tree top-down, and opens a folder below a
 * root one path part at a time. The walk follows the names that the directory listing gives, while
 * FolderBelow holds an open descriptor and looks up its next part relative to that, so a link
 * below the root stops it. The descriptor stays open for the object's lifetime, and entry_type
 * looks names up through it.
 */
#include "ftp/fs_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace crv::ftp {

std::string join_path(const std::string& a, const std::string& b)
{
    if (a.empty())
        return b;
    if (a.back() == '/')
        return a + b;
    return a + "/" + b;
}

std::string relative_path(const std::string& full, const std::string& base)
{
    std::string b = base;
    // Size 1 is the limit so that a base of "/" survives; "/data/" becomes "/data".
    while (b.size() > 1 && b.back() == '/')
        b.pop_back();
    std::string rel = full;
    // The character after the prefix must be a "/", or "/database" would count as lying below
    // "/data". With base "/data", "/data/x/y" leaves "/x/y", then "x/y".
    if (full.compare(0, b.size(), b) == 0 && (full.size() == b.size() || full[b.size()] == '/' || b == "/"))
        rel = full.substr(b.size());
    while (!rel.empty() && rel.front() == '/')
        rel.erase(0, 1);
    return rel;
}

static void walk_one(const std::string& root, const std::function<void(const WalkDir&)>& visit)
{
    WalkDir d;
    d.root = root;
    std::vector<std::string> enter;
    for (const auto& e : fs::directory_iterator(root)) {
        std::string name = e.path().filename().string();
        std::error_code ec;
        if (e.is_directory(ec)) {
            d.dirs.push_back(name);
            // is_directory follows a link and is_symlink does not, so a linked folder is listed
            // but not entered, which keeps link loops out of the recursion. A dangling link lands
            // in files.
            if (!e.is_symlink(ec))
                enter.push_back(name);
        } else {
            d.files.push_back(name);
        }
    }
    // The listing is complete before the visitor runs, and the visitor runs before any sub-folder
    // is opened. A visitor that removes a listed folder makes the later descent throw.
    visit(d);
    for (const auto& name : enter)
        walk_one(join_path(root, name), visit);
}

void walk(const std::string& top, const std::function<void(const WalkDir&)>& visit)
{
    walk_one(top, visit);
}

FolderBelow::FolderBelow(const std::string& root, const std::string& rel, bool create)
{
    _fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (_fd < 0) {
        if (errno == ENOENT && !create)
            return;
        throw std::system_error(errno, std::generic_category(), "cannot open " + root);
    }
    std::size_t start = 0;
    while (start < rel.size()) {
        std::size_t slash = rel.find('/', start);
        const std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Step past the slash before the skips below; "a//b" gives "a", "" and "b", and the empty
        // part is ignored.
        start = slash == std::string::npos ? rel.size() : slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            throw LinkedPath("a path below " + root + " leaves it: " + rel);
        // An existing entry is accepted here whatever its type; the openat below decides whether
        // it is a real folder.
        if (create && ::mkdirat(_fd, part.c_str(), 0777) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "cannot create " + join_path(root, rel));
        // O_NOFOLLOW refuses a link in place of the folder, O_DIRECTORY a file.
        const int next = ::openat(_fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may overwrite errno, so it is kept for the checks below.
        const int err = errno;
        ::close(_fd);
        _fd = next;
        if (next >= 0)
            continue;
        // With both flags set, a link can be reported as ENOTDIR as well as ELOOP.
        if (err == ELOOP || err == ENOTDIR)
            throw LinkedPath("a symbolic link or a file stands in the way of " + join_path(root, rel));
        if (err == ENOENT && !create)
            return;
        throw std::system_error(err, std::generic_category(), "cannot open " + join_path(root, rel));
    }
}

FolderBelow::~FolderBelow()
{
    if (_fd >= 0)
        ::close(_fd);
}

int FolderBelow::entry_type(const std::string& name, std::int64_t* size) const
{
    struct stat st {};
    // An invalid handle and any fstatat failure give -1 and leave size untouched.
    if (_fd < 0 || ::fstatat(_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (size)
        *size = static_cast<std::int64_t>(st.st_size);
    return static_cast<int>(st.st_mode & S_IFMT);
}

// "a/b/c" gives "a/b" and "c"; "c" gives "" and "c"; "a/" gives "a" and "".
std::pair<std::string, std::string> split_last(const std::string& rel)
{
    const std::size_t slash = rel.find_last_of('/');
    if (slash == std::string::npos)
        return {std::string(), rel};
    return {rel.substr(0, slash), rel.substr(slash + 1)};
}

}  // namespace crv::ftp
