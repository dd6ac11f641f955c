#pragma once
// The edit sessions: one record per working copy, kept in the order they
// were added, safe to read and change from any thread.
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace crv::edit {

class SessionTable {
public:
    using Record = nlohmann::ordered_json;  // fields in the order they were first set

    // Stores the record; an existing one of the path is replaced in place.
    void put(const QString& path, Record record);
    std::optional<Record> get(const QString& path) const;
    bool contains(const QString& path) const;
    // Changes the record under the lock; false when there is none.
    bool update(const QString& path, const std::function<void(Record&)>& change);
    bool remove(const QString& path);
    QStringList paths() const;
    // The sessions as a JSON array: "localPath" first, then each record's fields.
    QString json_text() const;

private:
    mutable std::mutex _mutex;
    std::vector<std::pair<QString, Record>> _items;
};

}  // namespace crv::edit
