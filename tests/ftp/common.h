/*
 * Gives the FTP tests a Qt application object, throwaway folders, small file helpers and a polling
 * wait. The application is registered as a global test environment, so it exists before the first
 * test runs and wait_until can process events. Files made under a TempDir vanish with it, so it
 * has to outlive whatever uses its paths.
 */
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/ftps_server/ftps_server.h"
#include "support/time_scale.h"

namespace fs = std::filesystem;

namespace crv::test {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QCoreApplication keeps referring to argc and argv after its constructor, so they must
        // outlive this call.
        static int argc = 1;
        static char name[] = "ftp_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app = new QCoreApplication(argc, argv);
    }
    QCoreApplication* app = nullptr;
};

// One for the whole test binary, whichever of its files come first.
inline ::testing::Environment* const qt_env = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

inline QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// mkdtemp replaces the X's in place, so `t` must be a writable string and gives a fresh folder for
// each object.
struct TempDir {
    TempDir()
    {
        std::string t = (fs::temp_directory_path() / "crv-ftp-test-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of a destructor.
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& rel) const { return path + "/" + rel; }
    std::string path;
};

inline void write_file(const std::string& p, const std::string& content)
{
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_file(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Moves a file's time forward so a change is seen even within one clock tick.
inline void bump_mtime(const std::string& p, int seconds = 5)
{
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(seconds));
}

// Runs the event loop until cond holds or the time is up.
inline bool wait_until(const std::function<bool()>& cond, int ms = 15000)
{
    ms *= crvtest::time_scale();
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        // Queued signals are delivered here; without it a condition fed by them would not come
        // true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Counts overlapping matches too, as the search moves on by one character: "aa" occurs twice in
// "aaa".
inline int count_of(const std::string& hay, const std::string& needle)
{
    int n = 0;
    for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        ++n;
    return n;
}

}  // namespace crv::test
