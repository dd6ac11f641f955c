// Language files read on a thread of their own while start-up goes on: reading and parsing them
// is the longest step of the window before its first frame.
#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <future>
#include <optional>
#include <utility>

namespace crv::engine {

// One value read in the background for a key (the folders, and the language when there is one).
template <typename Key, typename Value>
class ReadAhead {
public:
    template <typename Read>
    void start(Key key, Read read)
    {
        _key = key;
        _value = std::async(std::launch::async, [key = std::move(key), read] { return read(key); });
    }
    // The value read ahead, once, when asked for with the same key; otherwise none.
    std::optional<Value> take(const Key& key)
    {
        if (!_value.valid())
            return std::nullopt;
        std::future<Value> value = std::move(_value);
        if (key != _key)
            return std::nullopt;
        try {
            return value.get();
        } catch (...) {
            // Read again where it is asked for, and fail there as before.
            return std::nullopt;
        }
    }

private:
    Key _key;
    // Joined at destruction at the latest: the thread reads only its own copy of the key.
    std::future<Value> _value;
};

// The window's list of languages (crv::ui::language_rows) of these folders.
using LanguagesAhead = ReadAhead<QStringList, QJsonArray>;
// The texts of one language (crv::ui::language_strings) from these folders.
using LanguageStringsAhead = ReadAhead<std::pair<QStringList, QString>, QString>;

}  // namespace crv::engine
