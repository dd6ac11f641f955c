/*
 * Shows the rows a FileRowList holds through a filter: _shown lists the held positions that match,
 * in rising order, and _shown_folders says how many at its head are folders. The list's model
 * signals are translated from held to shown positions before they go on to the views. A new order
 * goes to the list, which sorts and resets, while a new filter only rebuilds _shown. FileSelection
 * keeps its ticks by key, so they outlast sorting and filtering, and FileRowsPart offers either
 * the folders or the files of a source as a model of its own.
 */
#include "engine/file_rows.h"

#include "base/remote_path.h"

#include <algorithm>

namespace crv::engine {

// ---- the rows shown ----

FileRows::FileRows(QObject* parent) : QAbstractListModel(parent), _selection(*this)
{
    // A reset list may have moved or dropped any row, so the old positions in _shown are worthless
    // and are worked out afresh.
    connect(&_list, &QAbstractItemModel::modelReset, this, [this] {
        beginResetModel();
        _refilter();
        endResetModel();
        emit countChanged();
    });
    connect(&_list, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { _inserted(first, last); });
    connect(&_list, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& a, const QModelIndex& b) { _held_changed(a.row(), b.row()); });
    connect(&_list, &FileRowList::busyChanged, this, &FileRows::busyChanged);
    connect(&_list, &FileRowList::pageTaken, this, &FileRows::pageTaken);
    connect(&_list, &FileRowList::quietMerged, this, &FileRows::quietMerged);
    connect(&_selection, &FileSelection::changed, this, &FileRows::selectionChanged);
    connect(&_selection, &FileSelection::keysChanged, this, &FileRows::_ticks_changed);
    // The rows come back through the list's modelReset, at once or after the worker is done.
    connect(&_order, &FileRowsOrder::orderChanged, this,
            [this] { _list.reorder(_order.sort_key(), _order.sort_ascending()); });
    connect(&_order, &FileRowsOrder::filterChanged, this, &FileRows::_filter_changed);
}

FileRows::~FileRows() = default;

int FileRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant FileRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return QVariant();
    // An index counts shown rows; _shown turns it into the held position.
    const FileRow& r = _list.at(_shown[index.row()]);
    switch (role) {
    case RowRole:
        return row_rules::window_map(*r.row);
    case KeyRole:
        return row_rules::key_of(r);
    case IsDirRole:
        return r.row->is_dir;
    case SelectedRole:
        return _selection.has(row_rules::key_of(r));
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> FileRows::role_names()
{
    return {{RowRole, "fileRow"}, {KeyRole, "key"}, {IsDirRole, "isDir"}, {SelectedRole, "selected"}};
}

void FileRows::set_base_path(const QString& path)
{
    const QString c = crv::remote_path::clean_path(path);
    // Compared after cleaning, so another spelling of the same folder is no change. Rows already
    // held keep the paths they were made with.
    if (c == _list.base())
        return;
    _list.set_base(c);
    emit basePathChanged();
}

// Shown folders lead the shown rows; the grid's folder part counts them.
void FileRows::_refilter()
{
    // Callers wrap this in a model reset. Walking the held rows upwards keeps _shown sorted, which
    // _shown_at needs, and keeps folders ahead of files.
    const QString needle = _order.filter().toLower();
    _shown.clear();
    _shown.reserve(_list.count());
    for (int i = 0; i < _list.count(); ++i)
        if (row_rules::matches(_list.at(i), needle))
            _shown.append(i);
    _shown_folders = 0;
    while (_shown_folders < _shown.size() && _list.at(_shown[_shown_folders]).row->is_dir)
        ++_shown_folders;
}

// The list adds folders after its folders and files at its end, one block each.
void FileRows::_inserted(int first, int last)
{
    const int n = last - first + 1;
    const QString needle = _order.filter().toLower();
    QList<int> add;
    for (int i = first; i <= last; ++i)
        if (row_rules::matches(_list.at(i), needle))
            add.append(i);
    // A block is all folders or all files, so its first row speaks for it.
    const bool dirs = _list.at(first).row->is_dir;
    const int at = dirs ? _shown_folders : count();
    // Held rows behind the new block have moved by n, even if the filter hides the whole block.
    // With _shown 0, 1, 3 and two folders joining at 2, the 3 becomes 5 and the result is 0, 1, 2,
    // 3, 5. For files nothing lies behind.
    for (int i = at; i < _shown.size(); ++i)
        _shown[i] += n;
    if (!add.isEmpty()) {
        beginInsertRows(QModelIndex(), at, at + static_cast<int>(add.size()) - 1);
        _shown.insert(at, add.size(), 0);
        std::copy(add.begin(), add.end(), _shown.begin() + at);
        // Counted before endInsertRows, because a FileRowsPart asks for the folder count as soon
        // as the signal comes.
        if (dirs)
            _shown_folders += static_cast<int>(add.size());
        endInsertRows();
    }
    emit countChanged();
}

// A binary search, right only while _shown rises. -1 means the row is held but filtered out.
int FileRows::_shown_at(int held) const
{
    const auto it = std::lower_bound(_shown.begin(), _shown.end(), held);
    return it != _shown.end() && *it == held ? static_cast<int>(it - _shown.begin()) : -1;
}

void FileRows::_held_changed(int first, int last)
{
    for (int held = first; held <= last; ++held) {
        const int i = _shown_at(held);
        if (i >= 0)
            emit dataChanged(index(i), index(i), {RowRole, SelectedRole});
    }
}

// The tick may belong to a row that is filtered out or no longer held; then there is nothing to
// redraw. `all` stands for a change of many ticks and redraws the whole range.
void FileRows::_ticks_changed(const QString& key, bool all)
{
    if (all) {
        if (count() > 0)
            emit dataChanged(index(0), index(count() - 1), {SelectedRole});
        return;
    }
    const int held = _list.index_of_key(key);
    const int i = held < 0 ? -1 : _shown_at(held);
    if (i >= 0)
        emit dataChanged(index(i), index(i), {RowRole, SelectedRole});
}

void FileRows::take_page(const QString& json, bool replace)
{
    _list.take(nullptr, json, replace);
}

void FileRows::take_listed(const ListedPage& page, bool replace)
{
    // The text is passed on only when there are no typed rows.
    _list.take(page.rows, page.rows ? QString() : page.json, replace);
}

void FileRows::take_made(const ListedPage& page, const FileRowList::MadePage* made)
{
    // A page made for another base or order, or one that meets queued work, is taken again from
    // its listing, which is sorted for the list as it is then.
    if (!made || !_list.take_made(*made))
        take_listed(page, true);
}

void FileRows::merge_quiet(const QString& json)
{
    _list.merge(nullptr, json);
}

void FileRows::merge_listed(const ListedPage& page)
{
    _list.merge(page.rows, page.rows ? QString() : page.json);
}

void FileRows::clear()
{
    // The rows go first, so clearing the ticks finds no shown row to announce.
    _list.clear();
    _selection.clear();
}

void FileRows::_filter_changed()
{
    beginResetModel();
    _refilter();
    endResetModel();
    emit countChanged();
}

QVariant FileRows::get(int i) const
{
    // Out of range gives a null value, which QML sees as null, instead of an empty row.
    if (i < 0 || i >= count())
        return QVariant::fromValue(nullptr);
    return row_rules::window_map(*_list.at(_shown[i]).row);
}

QVariant FileRows::find(const QString& path) const
{
    // Looks through all held rows, filtered out or not, and wants the exact case.
    const int at = _list.find(crv::remote_path::clean_path(path), true);
    return at < 0 ? QVariant::fromValue(nullptr) : QVariant(row_rules::window_map(*_list.at(at).row));
}

QVariant FileRows::findNamed(const QString& name) const
{
    const int at = _list.find_named(name);
    return at < 0 ? QVariant::fromValue(nullptr) : QVariant(row_rules::window_map(*_list.at(at).row));
}

int FileRows::indexOf(const QString& path) const
{
    // Case does not matter here, and a row that is held but filtered out gives -1, unlike find.
    const int at = _list.find(crv::remote_path::clean_path(path), false);
    return at < 0 ? -1 : _shown_at(at);
}

int FileRows::indexOfRow(const QVariant& row) const
{
    const int at = _list.index_of_key(keyOf(row));
    return at < 0 ? -1 : _shown_at(at);
}

bool FileRows::store(const QVariant& row)
{
    const QVariantMap m = row_rules::map_of(row);
    // An empty map is refused before a row is made of it.
    return !m.isEmpty() && _list.store(row_rules::row_of_map(m));
}

QVariantList FileRows::rows() const
{
    QVariantList out;
    out.reserve(count());
    for (int held : _shown)
        out.append(row_rules::window_map(*_list.at(held).row));
    return out;
}

QString FileRows::keyOf(const QVariant& row) const
{
    return row_paths::key_of(row_rules::map_of(row), base_path());
}

QString FileRows::pathOf(const QVariant& row) const
{
    const QVariantMap m = row_rules::map_of(row);
    // No value at all stands for the root; an empty map that was really passed still goes through
    // of_row.
    return m.isEmpty() && !row.isValid() ? QStringLiteral("/") : row_paths::of_row(m, base_path());
}

bool FileRows::canDropInto(const QVariant& folder, const QVariantList& rows) const
{
    return row_rules::can_drop_into(row_rules::map_of(folder), rows, base_path());
}

// ---- ticks ----

FileSelection::FileSelection(FileRows& rows) : QObject(&rows), _rows(rows) {}

bool FileSelection::isSelected(const QVariant& row) const
{
    return has(_rows.keyOf(row));
}

void FileSelection::setSelected(const QVariant& row, bool on)
{
    const QString key = _rows.keyOf(row);
    // A key is held once, so an unchanged size means the tick was already as asked and no signal
    // is due.
    const qsizetype before = _keys.size();
    if (on)
        _keys.insert(key);
    else
        _keys.remove(key);
    if (_keys.size() == before)
        return;
    emit keysChanged(key, false);
    emit changed();
}

void FileSelection::clear()
{
    if (_keys.isEmpty())
        return;
    _keys.clear();
    emit keysChanged(QString(), true);
    emit changed();
}

void FileSelection::selectAllShown()
{
    // Keys are only added here, so the same size means nothing new. Ticks on rows the filter hides
    // are kept.
    const qsizetype before = _keys.size();
    for (int i = 0; i < _rows.count(); ++i)
        _keys.insert(_rows.key_at(i));
    if (_keys.size() == before)
        return;
    emit keysChanged(QString(), true);
    emit changed();
}

QVariantList FileSelection::selectedRows() const
{
    QVariantList out;
    if (_keys.isEmpty())
        return out;
    // Walks the shown rows, so the result has their order, not the order of ticking, and leaves
    // out ticked rows that are hidden.
    for (int i = 0; i < _rows.count(); ++i)
        if (_keys.contains(_rows.key_at(i)))
            out.append(_rows.get(i));
    return out;
}

bool FileSelection::allShownSelected() const
{
    // Fewer ticks than rows settles it early. Enough ticks prove nothing, as some may belong to
    // hidden rows: 5 ticks with 3 rows shown still need the check by key.
    if (_rows.count() == 0 || _keys.size() < _rows.count())
        return false;
    for (int i = 0; i < _rows.count(); ++i)
        if (!_keys.contains(_rows.key_at(i)))
            return false;
    return true;
}

// ---- a part of the rows ----

void FileRowsPart::set_source(FileRows* s)
{
    if (s == _source)
        return;
    // Otherwise the old source would go on changing this part's count.
    if (_source)
        disconnect(_source, nullptr, this, nullptr);
    _source = s;
    if (_source) {
        connect(_source, &QAbstractItemModel::modelReset, this, &FileRowsPart::_reset);
        connect(_source, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
            // Read after the insertion, so new folders are already counted: 2 more behind 2 start
            // at 2, below 4, and are known as folders.
            const int folders = _source->folder_count();
            // The source adds folders and files in separate blocks.
            const bool dirs = first < folders;
            if (dirs != _folders)
                return;
            // With 4 folders, files that join at source row 7 start at 3 in the file part.
            const int at = dirs ? first : first - folders;
            const int n = last - first + 1;
            beginInsertRows(QModelIndex(), at, at + n - 1);
            _count += n;
            endInsertRows();
            emit countChanged();
        });
        connect(_source, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& tl, const QModelIndex& br, const QList<int>& roles) {
                    const int folders = _source->folder_count();
                    // Cuts the source's range down to this part. With 4 folders and 3 files, rows
                    // 2 to 5 become 2 to 3 for folders and 0 to 1 for files; a range wholly in the
                    // other part ends up with a > b and sends nothing.
                    int a = tl.row(), b = br.row();
                    if (_folders)
                        b = std::min(b, folders - 1);
                    else
                        a = std::max(a, folders) - folders, b -= folders;
                    if (a <= b && b >= 0 && a < _count)
                        emit dataChanged(index(a), index(std::min(b, _count - 1)), roles);
                });
    }
    _reset();
    emit sourceChanged();
}

void FileRowsPart::set_folders(bool on)
{
    if (on == _folders)
        return;
    _folders = on;
    _reset();
    emit sourceChanged();
}

void FileRowsPart::_reset()
{
    beginResetModel();
    // Kept as an own count, because the source has already grown when its signal arrives, while
    // views must see the old count until this part announces its rows.
    _count = !_source ? 0 : (_folders ? _source->folder_count() : _source->count() - _source->folder_count());
    endResetModel();
    emit countChanged();
}

int FileRowsPart::count() const
{
    return _count;
}

int FileRowsPart::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : _count;
}

QVariant FileRowsPart::data(const QModelIndex& index, int role) const
{
    if (!_source || !index.isValid() || index.row() >= _count)
        return QVariant();
    return _source->data(_source->index(sourceIndex(index.row())), role);
}

QHash<int, QByteArray> FileRowsPart::roleNames() const
{
    return FileRows::role_names();
}

}  // namespace crv::engine
