/*
 * An empty CRV_SITE_ROOT counts as unset, and callers can append a path that starts with a slash.
 */
#include "base/site.h"

#include <cstdlib>

namespace crv {
std::string site_root()
{
    const char* env = std::getenv("CRV_SITE_ROOT");
    std::string root = (env && *env) ? env : CRV_DEFAULT_SITE_ROOT;
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}
}  // namespace crv
