// Entry point of every test binary: sets the environment every test expects
// (no display, no dialogs, plus the target's own variables) before any test runs.
// ctest cannot carry a list of variables through discovered tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#ifndef CRV_TEST_ENV
#define CRV_TEST_ENV ""
#endif

namespace {

// This process's private "CorvaneSync…-<pid>-…" folders in the shared temp folder.
std::set<std::string> own_private_folders()
{
    std::string mark(1, '-');
    mark.append(std::to_string(::getpid())).push_back('-');
    std::set<std::string> found;
    std::error_code ec;
    const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec)
        return found;
    for (std::filesystem::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("CorvaneSync", 0) == 0 && name.find(mark) != std::string::npos)
            found.insert(it->path().string());
    }
    return found;
}

// Folders of an earlier process that had the same id are not this one's.
std::set<std::string>& there_at_start()
{
    static std::set<std::string> s;
    return s;
}

// Runs after every object of the process has gone (it is registered before any of them is
// made): a private folder this process made and still left in the shared temp folder was
// left behind, and the run fails.
void no_private_folders_left()
{
    int left = 0;
    for (const std::string& path : own_private_folders()) {
        if (there_at_start().count(path))
            continue;
        std::fprintf(stderr, "A private temporary folder was left behind: %s\n", path.c_str());
        ++left;
    }
    if (left > 0)
        std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    there_at_start() = own_private_folders();
    std::atexit(no_private_folders_left);
    std::string env = std::string("QT_QPA_PLATFORM=offscreen|CRV_NO_DIALOGS=1|") + CRV_TEST_ENV;
    size_t pos = 0;
    while (pos < env.size()) {
        size_t end = env.find('|', pos);
        if (end == std::string::npos)
            end = env.size();
        const std::string item = env.substr(pos, end - pos);
        const size_t eq = item.find('=');
        if (eq != std::string::npos && eq > 0)
            ::setenv(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 0);
        pos = end + 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
