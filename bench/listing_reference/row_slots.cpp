/*
 * Keeps a flat list model whose slots each hold a change counter, read by views through the role
 * "rev". Slots may also carry paths: the path list is then as long as the counter list, and a hash
 * maps each path to its slot. Inserting shifts later slots, so their hash entries are rewritten
 * before the insertion is announced as ended. Claimed keys are a separate set that resets leave
 * alone.
 */
#include "listing_reference/row_slots.h"

#include <algorithm>

namespace crv::bench {

namespace {
constexpr int kRevRole = Qt::UserRole + 1;
}

FileRowSlots::FileRowSlots(QObject* parent) : QAbstractListModel(parent) {}

int FileRowSlots::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant FileRowSlots::data(const QModelIndex& index, int role) const
{
    if (role != kRevRole || !index.isValid() || index.row() >= count())
        return QVariant();
    return _revs[index.row()];
}

QHash<int, QByteArray> FileRowSlots::roleNames() const
{
    return {{kRevRole, "rev"}};
}

void FileRowSlots::reset(int n)
{
    // Kept to compare afterwards: a reset to the same size emits no countChanged.
    const int before = count();
    beginResetModel();
    _revs.fill(0, std::max(0, n));
    _paths.clear();
    _index.clear();
    endResetModel();
    if (count() != before)
        emit countChanged();
}

void FileRowSlots::add(int at, int n)
{
    if (n <= 0)
        return;
    // beginInsertRows needs a range that fits the model: with 200 slots, at 500 and n 3 give rows
    // 200 to 202.
    at = std::clamp(at, 0, count());
    beginInsertRows(QModelIndex(), at, at + n - 1);
    _revs.insert(at, n, 0);
    // Slots without paths keep the list empty; otherwise blanks go in so both lists stay aligned.
    if (!_paths.isEmpty()) {
        _paths.insert(at, n, QString());
        _index_from(at);
    }
    endInsertRows();
    emit countChanged();
}

void FileRowSlots::resetNamed(const QStringList& paths)
{
    const int before = count();
    beginResetModel();
    _revs.fill(0, static_cast<int>(paths.size()));
    _paths = QVector<QString>(paths.begin(), paths.end());
    _index.clear();
    _index.reserve(_paths.size());
    _index_from(0);
    endResetModel();
    if (count() != before)
        emit countChanged();
}

void FileRowSlots::addNamed(int at, const QStringList& paths)
{
    const int n = static_cast<int>(paths.size());
    if (n <= 0)
        return;
    // Slots made by reset have no paths yet. After reset(3), blanks pad the list from 0 to 3, so
    // inserting at 3 is in range.
    if (_paths.size() != _revs.size())
        _paths.resize(_revs.size());
    at = std::clamp(at, 0, count());
    beginInsertRows(QModelIndex(), at, at + n - 1);
    _revs.insert(at, n, 0);
    _paths.insert(at, n, QString());
    std::copy(paths.begin(), paths.end(), _paths.begin() + at);
    _index_from(at);
    endInsertRows();
    emit countChanged();
}

// Slots from `at` on moved or are new: their paths point at their places again.
void FileRowSlots::_index_from(int at)
{
    // Blank paths are skipped, as they would all share one key. For a path held twice, the highest
    // slot wins.
    for (int i = at; i < _paths.size(); ++i)
        if (!_paths[i].isEmpty())
            _index.insert(_paths[i], i);
}

QList<int> FileRowSlots::claim(const QStringList& keys)
{
    QList<int> fresh;
    fresh.reserve(keys.size());
    for (int i = 0; i < keys.size(); ++i) {
        // Inserting a known key leaves the set's size unchanged: a, b, a with b already claimed
        // gives [0].
        const qsizetype before = _claimed.size();
        _claimed.insert(keys[i]);
        if (_claimed.size() != before)
            fresh.append(i);
    }
    return fresh;
}

void FileRowSlots::bump(int i)
{
    if (i < 0 || i >= count())
        return;
    ++_revs[i];
    const QModelIndex at = index(i);
    emit dataChanged(at, at, {kRevRole});
}

}  // namespace crv::bench
