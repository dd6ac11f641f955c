#pragma once
// What the file browser's parts need from the engine, and the few readers of a
// service answer they share.
#include "base/service_row.h"
#include "engine/api.h"

#include <QString>

#include <functional>
#include <optional>

namespace crv::engine {

struct BrowserServices {
    // One call of the service API; nothing when no readable answer came. Any thread.
    std::function<std::optional<Json>(const QString&, const ApiParams&)> api_get;
    // The folder that holds the caches (the account picture, thumbnails).
    std::function<QString()> cache_root;
    // Told of each listed page with its rows; optional.
    std::function<void(const QString& path, int page, const crv::ServiceRows& rows)> note_listing;
    // Whether anyone hears the listings as JSON text (the engine's signals named for it);
    // without it they are always written.
    std::function<bool()> text_wanted;
};

// The parameters of one page of `path`'s listing.
inline ApiParams listing_params(const QString& path, int page, int per_page)
{
    return {{"folder_path", path}, {"skip_error", 1}, {"page", page}, {"per_page", per_page}};
}

inline bool answered_ok(const std::optional<Json>& answer)
{
    return answer && answer->contains("status") && json_number_is((*answer)["status"], 200);
}

}  // namespace crv::engine
