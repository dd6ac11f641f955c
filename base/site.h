#pragma once
#include <string>

namespace crv {
// The service's web site root without a trailing slash: CRV_SITE_ROOT from the
// environment when set, else the compiled default.
std::string site_root();
}  // namespace crv
