// Values read on a thread of their own while start-up goes on: the language files (reading and
// parsing them is the longest step of the window before its first frame), and the stored
// password (Account::read_password_ahead).
#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace crv::engine {

// One value read in the background for a key (the folders, and the language when there is one).
// Whoever comes first reads it: the thread, or the first ask when the thread has not begun, as on
// a busy machine where it may not have had a core yet; a read under way is waited for.
template <typename Key, typename Value>
class ReadAhead {
public:
    template <typename Read>
    void start(Key key, Read read)
    {
        _key = key;
        _job = std::make_shared<Job>([key = std::move(key), read] { return read(key); });
        _thread = std::async(std::launch::async, [job = _job] { job->run(); });
    }
    // The value read ahead, once, when asked for with the same key; otherwise none.
    std::optional<Value> take(const Key& key)
    {
        if (!_job)
            return std::nullopt;
        const std::shared_ptr<Job> job = std::move(_job);
        if (key != _key)
            return std::nullopt;
        job->run();
        try {
            return job->get();
        } catch (...) {
            // Read again where it is asked for, and fail there as before.
            return std::nullopt;
        }
    }

private:
    class Job {
    public:
        explicit Job(std::function<Value()> read) : _read(std::move(read)), _value(_done.get_future()) {}
        // Reads unless another has begun to.
        void run()
        {
            if (_begun.exchange(true))
                return;
            try {
                _done.set_value(_read());
            } catch (...) {
                _done.set_exception(std::current_exception());
            }
        }
        // The value once read; a failure of the read is thrown here.
        Value get() { return _value.get(); }

    private:
        std::function<Value()> _read;
        std::atomic<bool> _begun{false};
        std::promise<Value> _done;
        std::future<Value> _value;
    };
    Key _key;
    std::shared_ptr<Job> _job;
    // Joined at destruction at the latest: the thread reads only its own copy of the key.
    std::future<void> _thread;
};

// The window's list of languages (crv::ui::language_rows) of these folders.
using LanguagesAhead = ReadAhead<QStringList, QJsonArray>;
// The texts of one language (crv::ui::language_strings) from these folders.
using LanguageStringsAhead = ReadAhead<std::pair<QStringList, QString>, QString>;

}  // namespace crv::engine
