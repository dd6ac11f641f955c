/*
 * Holds the rows as a list of maps and answers a view's questions from them: the column number
 * picks a key, and the key picks the value from the row's map. Changes to the row list happen
 * inside a model reset, so views drop their old indexes and read again.
 */
#include "jobs/synctablemodel.h"

namespace crv::jobs {

SyncTableModel::SyncTableModel(const QVariantList& rows, QObject* parent) : QAbstractTableModel(parent), _data(rows) {}

void SyncTableModel::add_data(const QVariantList& rows)
{
    beginResetModel();
    _data = rows;
    endResetModel();
}

void SyncTableModel::reset()
{
    beginResetModel();
    _data.clear();
    endResetModel();
}

void SyncTableModel::update_index(const QVariant&, int row, int column)
{
    // The value passed in is not stored; the signal makes views read this one cell again.
    const QModelIndex i = index(row, column);
    emit dataChanged(i, i);
}

void SyncTableModel::refresh()
{
    beginResetModel();
    endResetModel();
}

int SyncTableModel::rowCount(const QModelIndex&) const
{
    return static_cast<int>(_data.size());
}

int SyncTableModel::columnCount(const QModelIndex&) const
{
    return static_cast<int>(_headers.size());
}

QVariant SyncTableModel::data(const QModelIndex& index, int role) const
{
    // A row map that lacks the key also gives an invalid QVariant.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= _data.size() || index.column() >= _headers.size())
        return QVariant();
    return _data.at(index.row()).toMap().value(_headers.at(index.column()));
}

QVariant SyncTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= _headers.size())
        return QVariant();
    return _headers.at(section);
}

}  // namespace crv::jobs
