// Entry point of every test binary: sets the environment every test expects
// (no display, no dialogs, plus the target's own variables) before any test runs.
// ctest cannot carry a list of variables through discovered tests.
//
// Every test process also gets folders of its own for HOME, the XDG folders and TMPDIR, which its
// children inherit: nothing a test does reaches the person's own files, and what the app leaves
// in its private places, a child's included, is seen at the end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef CRV_TEST_ENV
#define CRV_TEST_ENV ""
#endif

namespace fs = std::filesystem;

namespace {

// The process's own folder and the places below it that the app keeps private folders in.
struct PrivatePlaces {
    std::string root, tmp, runtime;
};

PrivatePlaces& places()
{
    static PrivatePlaces p;
    return p;
}

std::string make_dir(const std::string& path, mode_t mode)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    ::chmod(path.c_str(), mode);
    return path;
}

// A test binary a test starts again (as its child) keeps the places and the environment its
// parent gave it; the parent's check at its end counts what the child left.
bool nested()
{
    const char* root = std::getenv("CRV_TEST_PRIVATE_ROOT");
    return root && *root;
}

void make_private_places()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/crv-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        std::_Exit(1);
    }
    PrivatePlaces& p = places();
    p.root = tmpl;
    // Others may pass through to the FTPS server's folders (its anonymous user), never list them.
    ::chmod(p.root.c_str(), 0711);
    const std::string home = make_dir(p.root + "/home", 0700);
    p.runtime = make_dir(p.root + "/runtime", 0700);
    p.tmp = make_dir(p.root + "/tmp", 0711);
    const std::pair<const char*, std::string> vars[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", make_dir(home + "/.config", 0700)},
        {"XDG_DATA_HOME", make_dir(home + "/.local/share", 0700)},
        {"XDG_STATE_HOME", make_dir(home + "/.local/state", 0700)},
        {"XDG_CACHE_HOME", make_dir(home + "/.cache", 0700)},
        {"XDG_RUNTIME_DIR", p.runtime},
        {"TMPDIR", p.tmp},
        {"CRV_TEST_PRIVATE_ROOT", p.root},
        // The window's QML files compiled once for every test process of this build, as an
        // installed app compiles them once: each private home would compile them all again.
        {"QML_DISK_CACHE_PATH", make_dir(CRV_BINARY_DIR "/tests/qml-cache", 0700)},
    };
    for (const auto& [name, value] : vars)
        ::setenv(name, value.c_str(), 1);
}

// The app's private folders ("CorvaneSync…") left in the places this process and its children use.
std::vector<std::string> private_folders_left()
{
    std::vector<std::string> found;
    for (const std::string& place : {places().tmp, places().runtime}) {
        std::error_code ec;
        for (fs::directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind("CorvaneSync", 0) == 0)
                found.push_back(it->path().string());
        }
    }
    return found;
}

// Mounts below the process's folder: removing the folder would reach into them.
std::vector<std::string> mounts_left()
{
    std::vector<std::string> found;
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, rest;
    while (mounts >> device >> point && std::getline(mounts, rest))
        if (point.rfind(places().root + "/", 0) == 0)
            found.push_back(point);
    return found;
}

// Runs after every object of the process has gone (it is registered before any of them is
// made): a private folder or a mount left behind fails the run.
void nothing_left()
{
    int left = 0;
    for (const std::string& path : private_folders_left()) {
        std::fprintf(stderr, "A private temporary folder was left behind: %s\n", path.c_str());
        ++left;
    }
    const std::vector<std::string> mounts = mounts_left();
    for (const std::string& point : mounts)
        std::fprintf(stderr, "A mount was left behind: %s\n", point.c_str());
    if (mounts.empty()) {
        std::error_code ec;
        fs::remove_all(places().root, ec);
    }
    if (left > 0 || !mounts.empty())
        std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!nested()) {
        make_private_places();
        std::atexit(nothing_left);
    }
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
