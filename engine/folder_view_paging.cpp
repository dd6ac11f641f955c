/*
 * Tracks one listing's pages: restart or ask_next starts a wait, and taken, failed, whole or clear
 * ends it.
 */
#include "engine/folder_view_paging.h"

namespace crv::engine {

void FolderPaging::restart(const QString& key)
{
    _ready = false;
    _page = 1;
    _has_more = false;
    _loading = true;
    _total = 0;
    _active_key = key;
    emit pagingChanged();
}

bool FolderPaging::ask_next(const QString& key)
{
    if (!_has_more || _loading)
        return false;
    _loading = true;
    _active_key = key;
    emit pagingChanged();
    return true;
}

void FolderPaging::taken(int page, bool has_more, int total)
{
    _page = page;
    _has_more = has_more;
    _total = total;
    // Only page 1 clears the unreadable mark; restart leaves it standing until an answer comes.
    if (page <= 1)
        _unreadable = false;
    _loading = false;
    _ready = true;
    emit pagingChanged();
}

void FolderPaging::failed(bool first)
{
    // The page number and _has_more stay, so after page 2 fails, ask_next can ask for page 2
    // again.
    _unreadable = first;
    _loading = false;
    _ready = true;
    emit pagingChanged();
}

void FolderPaging::whole()
{
    _loading = false;
    _ready = true;
    emit pagingChanged();
}

void FolderPaging::clear()
{
    _active_key.clear();
    _ready = false;
    _unreadable = false;
    _loading = false;
    _has_more = false;
    _page = 1;
    _total = 0;
    emit pagingChanged();
}

}  // namespace crv::engine
