/*
 * Stores the wanted sort and search and signals them: an unchanged search stays silent, an
 * unchanged sort is told again.
 */
#include "engine/file_rows_order.h"

namespace crv::engine {

void FileRowsOrder::setSort(const QString& key, bool ascending)
{
    _sort_key = key;
    _ascending = ascending;
    emit orderChanged();
}

void FileRowsOrder::setFilter(const QString& text)
{
    if (text == _filter)
        return;
    _filter = text;
    emit filterChanged();
}

}  // namespace crv::engine
