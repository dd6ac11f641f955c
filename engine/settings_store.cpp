/*
 * Keeps settings as rows of one SQLite table, each value stored as a version byte, a tag byte and,
 * for text, its UTF-8. write() encodes and read() decodes, and each call prepares a statement of
 * its own that Stmt finalizes on leaving. read() answers failures with the caller's fallback and a
 * warning, while write() and remove() throw SettingsError. The set of warned keys is guarded by a
 * mutex and links the two sides: a successful write() lets its key warn again.
 */
#include "engine/settings_store.h"

#include "base/sqlite_store.h"

#include <QDebug>
#include <QStringDecoder>

#include <sqlite3.h>

namespace crv::engine {
namespace {

// These letters are stored in the database, so changing one makes existing rows undecodable.
enum Tag : char { TagNull = 'N', TagTrue = 'T', TagFalse = 'F', TagText = 'S' };

// Owns one prepared statement and must end before the connection is closed. It must not be copied,
// or the same statement would be finalized twice.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            throw SettingsError(std::string("Settings database error: ") + sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(s); }
};

void bind_key(sqlite3_stmt* s, const QString& key)
{
    const QByteArray k = key.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because `k` is gone before
    // the statement is stepped.
    sqlite3_bind_text(s, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
}

}  // namespace

QVariant settings_null()
{
    // A QVariant holding nullptr is valid, which sets it apart from a default QVariant().
    return QVariant::fromValue(nullptr);
}

bool is_settings_null(const QVariant& v)
{
    return v.metaType() == QMetaType::fromType<std::nullptr_t>();
}

QString stored_text(const QVariant& v)
{
    if (!v.isValid() || is_settings_null(v))
        return QString();
    return v.toString();
}

// With version 4, true becomes the bytes 4 'T' and "ab" becomes 4 'S' 'a' 'b'. Types are not
// converted: an int throws.
QByteArray encode_setting(const QVariant& value)
{
    QByteArray out;
    out.append(char(SETTINGS_VALUE_ENCODING_VERSION));
    if (is_settings_null(value)) {
        out.append(TagNull);
    } else if (value.typeId() == QMetaType::Bool) {
        out.append(value.toBool() ? TagTrue : TagFalse);
    } else if (value.typeId() == QMetaType::QString) {
        out.append(TagText);
        out.append(value.toString().toUtf8());
    } else {
        throw SettingsError(std::string("A setting cannot hold a value of type ") +
                            (value.isValid() ? value.metaType().name() : "none"));
    }
    return out;
}

QVariant decode_setting(const QByteArray& bytes)
{
    // The length test also covers a NULL column, which read() passes on as an empty array.
    if (bytes.size() < 2 || bytes[0] != char(SETTINGS_VALUE_ENCODING_VERSION))
        throw SettingsError("A stored setting could not be decoded");
    switch (bytes[1]) {
    case TagNull:
        // Null and the two booleans carry nothing after the tag, so extra bytes mean the row is
        // not of this encoding.
        if (bytes.size() == 2)
            return settings_null();
        break;
    case TagTrue:
    case TagFalse:
        if (bytes.size() == 2)
            return QVariant(bytes[1] == TagTrue);
        break;
    case TagText: {
        // A decoder object is used because it reports invalid UTF-8; QString::fromUtf8 would put
        // replacement characters in silently.
        auto decoder = QStringDecoder(QStringDecoder::Utf8);
        QString text = decoder(bytes.mid(2));
        if (!decoder.hasError())
            return QVariant(text);
        break;
    }
    default:
        break;
    }
    throw SettingsError("A stored setting could not be decoded");
}

SettingsStore::SettingsStore(const QString& path) : _path(path)
{
    crv::base::OpenedStore opened;
    try {
        opened = crv::base::open_rebuildable_store(path.toStdString(), [](sqlite3* db) {
            if (sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK ||
                sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS data (key TEXT PRIMARY KEY, value BLOB)", nullptr, nullptr,
                             nullptr) != SQLITE_OK)
                throw SettingsError(sqlite3_errmsg(db));
        });
    } catch (const std::exception& e) {
        // Every standard exception from opening or from the setup callback leaves as a
        // SettingsError that names the path.
        throw SettingsError("Could not open the settings database " + path.toStdString() + ": " + e.what());
    }
    _db = opened.db;
    _moved_aside = QString::fromStdString(opened.moved_aside);
    if (!_moved_aside.isEmpty())
        qWarning().noquote() << "The settings database" << path << "could not be read; it was moved to" << _moved_aside
                             << "and the settings start from their defaults";
}

SettingsStore::~SettingsStore()
{
    sqlite3_close(_db);
}

void SettingsStore::warn_once(const QString& key, const char* what) const
{
    {
        // The lock ends with this block, so the warning is logged without holding the mutex.
        std::lock_guard lock(_warn_mutex);
        if (_warned.contains(key))
            return;
        _warned.insert(key);
    }
    qWarning().noquote() << "The stored setting" << key << what << "- its default is used until it is set again";
}

QVariant SettingsStore::read(const QString& key, const QVariant& fallback) const
{
    try {
        Stmt st(_db, "SELECT value FROM data WHERE key = ?1");
        bind_key(st.s, key);
        const int rc = sqlite3_step(st.s);
        // No row is the ordinary case of a setting never stored, so it gives the fallback without
        // a warning.
        if (rc == SQLITE_DONE)
            return fallback;
        if (rc != SQLITE_ROW) {
            warn_once(key, "could not be read");
            return fallback;
        }
        // The pointer belongs to the statement and ends with it; the QByteArray below copies the
        // bytes before that.
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(st.s, 0));
        const int size = sqlite3_column_bytes(st.s, 0);
        try {
            return decode_setting(QByteArray(blob, size));
        } catch (const SettingsError&) {
            warn_once(key, "could not be decoded");
        }
    } catch (const SettingsError&) {
        warn_once(key, "could not be read");
    }
    return fallback;
}

bool SettingsStore::contains(const QString& key) const
{
    Stmt st(_db, "SELECT 1 FROM data WHERE key = ?1");
    bind_key(st.s, key);
    // Only the row's presence counts: a value that read() cannot decode is still contained.
    return sqlite3_step(st.s) == SQLITE_ROW;
}

void SettingsStore::write(const QString& key, const QVariant& value)
{
    // Encoding comes first, so a type that cannot be stored throws before the database is touched.
    const QByteArray bytes = encode_setting(value);
    Stmt st(_db, "INSERT OR REPLACE INTO data (key, value) VALUES (?1, ?2)");
    bind_key(st.s, key);
    sqlite3_bind_blob(st.s, 2, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_DONE)
        throw SettingsError(std::string("Could not store a setting: ") + sqlite3_errmsg(_db));
    // Reached only after the row is stored; a failed write leaves the key marked as warned.
    std::lock_guard lock(_warn_mutex);
    _warned.remove(key);
}

void SettingsStore::remove(const QString& key)
{
    Stmt st(_db, "DELETE FROM data WHERE key = ?1");
    bind_key(st.s, key);
    // Deleting a key that has no row also ends in SQLITE_DONE, so it is no error.
    if (sqlite3_step(st.s) != SQLITE_DONE)
        throw SettingsError(std::string("Could not remove a setting: ") + sqlite3_errmsg(_db));
}

}  // namespace crv::engine
