#pragma once
// Saving a plain (not encrypted) file from its direct link by ranged HTTPS
// reads, and choosing a free local name for it.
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

// Bytes a cleaned name may take: a Linux name holds 255, and " (n)" and ".part" must still fit.
inline constexpr std::size_t kMaxNameBytes = 255 - 16;

// The name made safe for the local disk (at most 120 characters and kMaxNameBytes bytes).
std::string safe_file_name(const std::string& name);
// A path in folder where neither the file nor its ".part" file exists; creates nothing.
std::filesystem::path unique_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace crv::versions
