#pragma once
// Owned worker threads for blocking requests. Every thread is joined before
// its owner goes away; finished ones are reaped as new ones start.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace crv::engine {

class Workers {
public:
    Workers() = default;
    ~Workers() { join_all(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Runs `fn` on a new thread named `name` (at most 15 characters are kept).
    void start(const std::string& name, std::function<void()> fn);
    // Waits for every running worker.
    void join_all();
    size_t running() const;

private:
    struct Item {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap_locked();
    mutable std::mutex _mutex;
    std::list<Item> _items;
};

}  // namespace crv::engine
