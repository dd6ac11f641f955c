// Entry point of every test binary: sets the environment every test expects
// (no display, no dialogs, plus the target's own variables) before any test runs.
// ctest cannot carry a list of variables through discovered tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifndef CRV_TEST_ENV
#define CRV_TEST_ENV ""
#endif

int main(int argc, char** argv)
{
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
