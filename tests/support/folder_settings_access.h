#pragma once
// The folder settings controller's private service call, for its tests.
#include "controllers/folder_settings_controller.h"

struct FolderSettingsTestAccess {
    static void set_spawn_threads(cor_folder_settings::FolderSettingsController& c, bool on) { c._spawn_threads = on; }
    static void people_call(cor_folder_settings::FolderSettingsController& c, const QString& fld_id, const QString& op,
                            const cor_folder_settings::ApiParams& params)
    {
        c._people_call(fld_id, op, params);
    }
};
