#pragma once
// Key/value settings in one SQLite table. Each value keeps its type (text,
// boolean or null) through a small versioned byte encoding.
#include <QSet>
#include <QString>
#include <QVariant>

#include <mutex>
#include <stdexcept>

struct sqlite3;

namespace crv::engine {

// One encoding version for the whole process; every write uses it.
inline constexpr int SETTINGS_VALUE_ENCODING_VERSION = 4;

struct SettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The null value as stored and read back (distinct from "no value").
QVariant settings_null();
bool is_settings_null(const QVariant& v);
// A stored value as text; no value and the null value give the empty text.
QString stored_text(const QVariant& v);

// Byte form of a value; throws SettingsError for a type the store does not keep.
QByteArray encode_setting(const QVariant& value);
// Throws SettingsError when the bytes are not a value of this encoding.
QVariant decode_setting(const QByteArray& bytes);

class SettingsStore {
public:
    // Opens or creates the database and its table; throws SettingsError when that fails.
    // A file that cannot be read as a database (not one at all, truncated, damaged) is
    // moved aside under a dated name and a new one is started, so the settings begin from
    // their defaults; nothing is deleted.
    explicit SettingsStore(const QString& path);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The stored value with its type, or `fallback` when the key has no row. A value
    // that cannot be read or decoded also gives `fallback`, with one warning per key
    // that names the key only; its row stays as it is until the key is written again.
    QVariant read(const QString& key, const QVariant& fallback = QVariant()) const;
    void write(const QString& key, const QVariant& value);
    void remove(const QString& key);
    bool contains(const QString& key) const;
    QString path() const { return _path; }
    // Where a damaged file went at opening; empty when none was moved.
    QString moved_aside() const { return _moved_aside; }

private:
    void warn_once(const QString& key, const char* what) const;

    QString _path;
    QString _moved_aside;
    sqlite3* _db = nullptr;
    mutable std::mutex _warn_mutex;
    mutable QSet<QString> _warned;
};

}  // namespace crv::engine
