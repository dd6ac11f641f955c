/*
 * Holds the flags the page sets; a setter given the value already held returns early, so each
 * signal means a real change. Listeners of pageChanged must read both complete and shown.
 */
#include "engine/folder_view_page.h"

namespace crv::engine {

void FolderPageState::set_connected(bool on)
{
    if (on == _connected)
        return;
    _connected = on;
    emit connectedChanged();
}

void FolderPageState::set_page_complete(bool on)
{
    if (on == _complete)
        return;
    _complete = on;
    emit pageChanged();
}

void FolderPageState::set_shown(bool on)
{
    if (on == _shown)
        return;
    _shown = on;
    emit pageChanged();
}

void FolderPageState::set_uploading(bool on)
{
    if (on == _uploading)
        return;
    _uploading = on;
    emit uploadingChanged();
}

}  // namespace crv::engine
