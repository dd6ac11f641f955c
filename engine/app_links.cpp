/*
 * Keeps one process-wide set of replaceable path and unscrambling functions, filled with the app's
 * own helpers on first use.
 */
#include "engine/app_links.h"

#include "base/file_utils.h"
#include "base/paths.h"

namespace crv::engine {
namespace {

AppLinks defaults()
{
    AppLinks l;
    l.rclone_path = [] { return crv::get_rclone_path(); };
    l.rclone_config_path = [] { return crv::get_rclone_config_path(); };
    l.legacy_unscramble = [](const QString& text) { return crv::xor_encdec(text); };
    return l;
}

}  // namespace

AppLinks& app_links()
{
    static AppLinks links = defaults();
    return links;
}

void reset_app_links()
{
    // Assigns into the same object, so references handed out earlier see the defaults again.
    app_links() = defaults();
}

}  // namespace crv::engine
