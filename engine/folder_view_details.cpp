/*
 * Merges arriving folder counts over the held ones, key by key, and signals a thumbnail reload by
 * raising a counter.
 */
#include "engine/folder_view_details.h"

namespace crv::engine {

void FolderDetails::take_counts(const QVariantMap& counts)
{
    if (counts.isEmpty())
        return;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        _counts.insert(it.key(), it.value());
    emit folderCountsChanged();
}

void FolderDetails::reload_thumbnails()
{
    ++_thumb_token;
    emit thumbnailTokenChanged();
}

}  // namespace crv::engine
