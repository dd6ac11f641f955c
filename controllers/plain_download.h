#pragma once
// Saving a plain (not encrypted) file from its direct link by ranged HTTPS
// reads, and choosing a free local name for it.
#include "base/local_names.h"
#include "controllers/versions_controller.h"

#include <filesystem>
#include <string>

namespace crv::versions {

// The Vault's plain ranged download (cor_vault::download_plain) over the
// version's link: target + ".part", renamed only when complete and never over
// an existing file. Throws cor_vault::CorVaultError, or
// std::filesystem::filesystem_error for the disk.
void download_plain_file(const VersionLink& link, const std::filesystem::path& target, const Progress& progress,
                         const Cancelled& cancelled);

using crv::kMaxNameBytes;
using crv::safe_file_name;
using crv::unique_path;

}  // namespace crv::versions
