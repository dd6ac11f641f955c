#pragma once
// Sanitizer builds run several times slower; CRV_TEST_TIME_SCALE stretches the
// tests' short time-outs and waits alike so they keep their meaning there.
#include <cstdlib>
#include <string>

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

}  // namespace crvtest
