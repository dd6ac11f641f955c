#include "engine/workers.h"

#include <QtDebug>

#include <pthread.h>

namespace crv::engine {

void Workers::start(const std::string& name, std::function<void()> fn)
{
    std::lock_guard lock(_mutex);
    reap_locked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([name, fn = std::move(fn), done] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        try {
            fn();
        } catch (const std::exception& e) {
            qWarning().noquote() << QString::fromStdString(name) + " worker failed: " + e.what();
        } catch (...) {
            qWarning().noquote() << QString::fromStdString(name) + " worker failed";
        }
        *done = true;
    });
    _items.push_back({std::move(t), std::move(done)});
}

void Workers::reap_locked()
{
    for (auto it = _items.begin(); it != _items.end();) {
        if (*it->done) {
            it->thread.join();
            it = _items.erase(it);
        } else {
            ++it;
        }
    }
}

void Workers::join_all()
{
    std::list<Item> items;
    {
        std::lock_guard lock(_mutex);
        items.swap(_items);
    }
    for (Item& i : items)
        if (i.thread.joinable())
            i.thread.join();
}

size_t Workers::running() const
{
    std::lock_guard lock(_mutex);
    size_t n = 0;
    for (const Item& i : _items)
        n += *i.done ? 0 : 1;
    return n;
}

}  // namespace crv::engine
