#pragma once
// One row of the file page as the models hold it, and the plain rules about rows:
// their path and key, their order and the search, where dragged rows may go, and
// how a shared link runs out. No Qt model here: the rules are tested alone.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace crv::engine {

struct FileRow {
    QByteArray cbor;  // the row's map
    QString path;     // its own path (the window's form)
    QString lower;    // its Name, lower-cased
    double size = 0;
    qint64 time = 0;
    double expires_in = 0;  // a shared link's seconds left when counted (NaN: no end)
    double expiry_t0 = 0;   // when they were counted (ms), 0 when not
    bool dir = false;
    bool shared = false;
    QString key() const;
    QVariantMap map() const;
};

namespace row_paths {
// A row's own path: its FullPath, else its Name under `base`.
QString of_row(const QVariantMap& row, const QString& base);
// "d:" or "f:" and the lower-cased path: one key per shown item.
QString key_of(const QVariantMap& row, const QString& base);
}  // namespace row_paths

namespace row_rules {

// A row of the listing's map, with the few keys kept beside it worked out once.
FileRow make_row(const QVariantMap& m, QByteArray cbor, const QString& base);
FileRow row_of_map(const QVariantMap& m, const QString& base);
// The map a QML value or a map stands for.
QVariantMap map_of(const QVariant& v);

// "name", "size" or "date"; folders first, ties by name upwards.
std::function<bool(const FileRow&, const FileRow&)> order_of(const QString& key, bool ascending);
// Whether the lower-cased name holds `needle` (already lower-cased; "" matches all).
bool matches(const FileRow& r, const QString& needle);

// Whether `rows` may be moved into `folder`: never into a file, into a dragged
// folder or a folder inside one.
bool can_drop_into(const QVariantMap& folder, const QVariantList& rows, const QString& base);

// Seconds left of a row's shared link at `now_ms`, or -1 when it has no end.
double seconds_left(const FileRow& r, double now_ms);
// The row's map once its link ran out: private, without an end.
QVariantMap made_private(QVariantMap m, bool dir);
// When the next shared link of `rows` ends, in ms from `now_ms` (a little after,
// so the end has come), or -1 when none does.
double next_expiry_in(const QList<FileRow>& rows, double now_ms);
// A held row's map brought up to date by a fresh listing's row: the sharing and
// link end fields only.
QVariantMap quiet_update(QVariantMap held, const QVariantMap& fresh, bool dir);

}  // namespace row_rules

}  // namespace crv::engine
