#include "ftp/fs_walk.h"

#include <filesystem>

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
    while (b.size() > 1 && b.back() == '/')
        b.pop_back();
    std::string rel = full;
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
            if (!e.is_symlink(ec))
                enter.push_back(name);
        } else {
            d.files.push_back(name);
        }
    }
    visit(d);
    for (const auto& name : enter)
        walk_one(join_path(root, name), visit);
}

void walk(const std::string& top, const std::function<void(const WalkDir&)>& visit)
{
    walk_one(top, visit);
}

}  // namespace crv::ftp
