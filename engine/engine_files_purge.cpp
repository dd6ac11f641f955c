// Removing items for good: the trash's own rows, and files that a delete cannot send to the trash.
#include "engine/engine_files.h"
#include "engine/ftp_engine.h"

namespace files = crv::engine::files;

void FTPEngine::remove_remote_item_for_good(const QString& remote_path, bool is_folder, const QString& file_code)
{
    const QString path = files::normalize_api_path(remote_path);
    // In order with the page's deletes and restores, so a bulk removal answers row by row.
    run_api_action_in_order("Delete for good", [=, this] {
        if (is_folder)
            return files::outcome(api_get("folder/delete", {{"folder_path", path}, {"remove", 1}}), {200, 202},
                                  "Deleted for good", "Could not delete folder");
        const auto a = file_code.isEmpty() ? api_get("file/remove", {{"file_path", path}})
                                           : api_get("file/remove", {{"file_code", file_code}});
        return files::outcome(a, {200}, "Deleted for good", "Could not delete file");
    });
}
