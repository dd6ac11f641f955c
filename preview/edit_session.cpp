/*
 * Keeps the records in a vector of path and record pairs, searched from the front, so the order of
 * adding survives. Each method takes the one mutex for its whole access to the vector and hands
 * out copies, so no reference into the table outlives the lock.
 */
#include "preview/edit_session.h"

#include "base/json_text.h"

#include <algorithm>

namespace crv::edit {

namespace {

template <typename Items>
auto find_path(Items& items, const QString& path)
{
    return std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.first == path; });
}

}  // namespace

void SessionTable::put(const QString& path, Record record)
{
    std::lock_guard l(_mutex);
    // Replacing in place keeps the path's position; a new path goes to the end.
    if (auto it = find_path(_items, path); it != _items.end())
        it->second = std::move(record);
    else
        _items.emplace_back(path, std::move(record));
}

std::optional<SessionTable::Record> SessionTable::get(const QString& path) const
{
    std::lock_guard l(_mutex);
    if (auto it = find_path(_items, path); it != _items.end())
        return it->second;
    return std::nullopt;
}

bool SessionTable::contains(const QString& path) const
{
    std::lock_guard l(_mutex);
    return find_path(_items, path) != _items.end();
}

bool SessionTable::update(const QString& path, const std::function<void(Record&)>& change)
{
    std::lock_guard l(_mutex);
    auto it = find_path(_items, path);
    if (it == _items.end())
        return false;
    // The callback runs with the mutex held, and the mutex is not recursive: calling this table
    // from inside it would deadlock.
    change(it->second);
    return true;
}

bool SessionTable::remove(const QString& path)
{
    std::lock_guard l(_mutex);
    auto it = find_path(_items, path);
    if (it == _items.end())
        return false;
    _items.erase(it);
    return true;
}

QStringList SessionTable::paths() const
{
    std::lock_guard l(_mutex);
    QStringList out;
    for (const auto& item : _items)
        out << item.first;
    return out;
}

QString SessionTable::json_text() const
{
    Record list = Record::array();
    {
        std::lock_guard l(_mutex);
        for (const auto& [path, record] : _items) {
            Record entry = {{"localPath", path.toStdString()}};
            // A "localPath" field in the record would overwrite the value set above but keep its
            // first place.
            for (const auto& [key, value] : record.items())
                entry[key] = value;
            list.push_back(std::move(entry));
        }
    }
    // The text is made from the local list after the lock is released, so other threads need not
    // wait for it.
    return QString::fromStdString(crv::compact_json(list));
}

}  // namespace crv::edit
