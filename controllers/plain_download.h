#pragma once
// Saving a plain (not encrypted) file from its direct link by ranged HTTPS
// reads, and choosing a free local name for it.
#include "controllers/versions_controller.h"

#include <filesystem>
#include <string>

namespace crv::versions {

struct PlainReadOptions {
    double retry_delay = 0.6;          // seconds; doubled for each busy answer
    bool allow_loopback_http = false;  // tests only
};

// Writes target + ".part" and gives it the target name when complete; resumes
// after broken connections; renews an expired link once per request. Throws
// cor_vault::CorVaultError, or std::filesystem::filesystem_error for the disk.
void download_plain_file(const VersionLink& link, const std::filesystem::path& target, const Progress& progress,
                         const Cancelled& cancelled, const PlainReadOptions& options = {});

// Bytes a cleaned name may take: a Linux name holds 255, and " (n)" and ".part" must still fit.
inline constexpr std::size_t kMaxNameBytes = 255 - 16;

// The name made safe for the local disk (at most 120 characters and kMaxNameBytes bytes).
std::string safe_file_name(const std::string& name);
// A path in folder where neither the file nor its ".part" file exists; creates nothing.
std::filesystem::path unique_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace crv::versions
