#pragma once
// One row of the file page as the models hold it, and the plain rules about rows:
// their path and key, their order and the search, where dragged rows may go, and
// how a shared link runs out. No Qt model here: the rules are tested alone.
#include "base/service_row.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace crv::engine {

// The typed row and the few values the order and the search need, worked out once. The
// row is shared and never changed in place (a change makes a new one), so the lists that
// hold it copy and detach at the cost of a count.
struct FileRow {
    std::shared_ptr<const crv::ServiceRow> row;
    QString path;   // its own path (the window's form)
    QString lower;  // its name, lower-cased
    qint64 time = 0;
    bool shared = false;
};

namespace row_paths {
// A row's own path: its FullPath, else its Name under `base`.
QString of_row(const QVariantMap& row, const QString& base);
// "d:" or "f:" and the lower-cased path: one key per shown item.
QString key_of(const QVariantMap& row, const QString& base);
}  // namespace row_paths

namespace row_rules {

// The held form of a row; its path is its own, else its name under `base`.
FileRow make_row(crv::ServiceRow row, const QString& base);
// The key of a held row (as row_paths::key_of).
QString key_of(const FileRow& r);
// The row as the window reads it: the keys of crv::window_row, as a map.
QVariantMap window_map(const crv::ServiceRow& row);
// A row the window hands back (a map from window_map, changed or not).
crv::ServiceRow row_of_map(const QVariantMap& m);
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
// The row once its link ran out: private, without an end.
crv::ServiceRow made_private(crv::ServiceRow row);
// When the next shared link of `rows` ends, in ms from `now_ms` (a little after,
// so the end has come), or -1 when none does.
double next_expiry_in(const QList<FileRow>& rows, double now_ms);
// A held row brought up to date by a fresh listing's row: the sharing and link end
// fields only.
crv::ServiceRow quiet_update(crv::ServiceRow held, const crv::ServiceRow& fresh);

}  // namespace row_rules

}  // namespace crv::engine
