#pragma once
// Sanitizer builds run several times slower; CRV_TEST_TIME_SCALE stretches the
// tests' short time-outs and waits alike so they keep their meaning there.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace crvtest {

inline int time_scale()
{
    static const int scale = [] {
        const char* v = std::getenv("CRV_TEST_TIME_SCALE");
        if (!v)
            return 1;
        try {
            const int n = std::stoi(v);
            return n < 1 ? 1 : (n > 20 ? 20 : n);
        } catch (...) {
            return 1;
        }
    }();
    return scale;
}

// Polls `done` every `poll_ms` until it holds or `seconds` (stretched) have passed.
inline bool wait_for(const std::function<bool()>& done, int seconds, int poll_ms = 50)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds * time_scale());
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return true;
}

}  // namespace crvtest
