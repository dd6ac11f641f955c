#pragma once
// The engine as the host of the window-side controllers (sharing, link
// expiry, versions): small classes that reach the engine's account, Vault,
// tray and signals.
#include "controllers/sharing_host.h"
#include "controllers/versions_controller.h"

#include <memory>

class FTPEngine;

namespace crv::engine {

std::unique_ptr<cor_folder_settings::SharingHost> make_sharing_host(FTPEngine* engine);
std::unique_ptr<crv::versions::VersionsHost> make_versions_host(FTPEngine* engine);

}  // namespace crv::engine
