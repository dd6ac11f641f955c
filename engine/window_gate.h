#pragma once
// What the engine tells the window before the window exists: held, in order,
// and told once it is there. Open unless something said the window comes later.
#include <functional>
#include <utility>
#include <vector>

namespace crv::engine {

class WindowGate {
public:
    // The window is not there yet: steps wait from now on.
    void hold() { _open = false; }
    // The window is there: the held steps run in the order they came.
    void open()
    {
        _open = true;
        auto steps = std::move(_held);
        _held.clear();
        for (auto& step : steps)
            step();
    }
    bool is_open() const { return _open; }
    void run(std::function<void()> step)
    {
        if (_open)
            step();
        else
            _held.push_back(std::move(step));
    }

private:
    bool _open = true;
    std::vector<std::function<void()>> _held;
};

}  // namespace crv::engine
