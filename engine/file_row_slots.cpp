/*
 * Keeps one change counter per slot and tells views of it through the rev role. Rows are read
 * elsewhere by index, so the caller must repeat each reset, insertion or change here.
 */
#include "engine/file_row_slots.h"

#include <algorithm>

namespace crv::engine {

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
    const int before = count();
    beginResetModel();
    // A negative count is taken as none.
    _revs.fill(0, std::max(0, n));
    endResetModel();
    if (count() != before)
        emit countChanged();
}

void FileRowSlots::add(int at, int n)
{
    if (n <= 0)
        return;
    // With 4 slots, `at` 9 becomes 4.
    at = std::clamp(at, 0, count());
    beginInsertRows(QModelIndex(), at, at + n - 1);
    _revs.insert(at, n, 0);
    endInsertRows();
    emit countChanged();
}

void FileRowSlots::bump(int i)
{
    if (i < 0 || i >= count())
        return;
    // A new value makes bindings on rev run again.
    ++_revs[i];
    const QModelIndex at = index(i);
    emit dataChanged(at, at, {kRevRole});
}

}  // namespace crv::engine
