/*
 * Saves a version's file by handing its link to the Vault's plain ranged download, with no Vault
 * behind it.
 */
#include "controllers/plain_download.h"

#include "vault/batch.h"

namespace crv::versions {

namespace fs = std::filesystem;

// An empty url and a missing or negative size are passed on as no value, so a size of -1 is not
// taken for a length.
void download_plain_file(const VersionLink& link, const fs::path& target, const Progress& progress,
                         const Cancelled& cancelled)
{
    // The Vault's ranged reader without a Vault: https only, default waits.
    auto plain =
        std::make_shared<cor_vault::_PlainLink>(nullptr, link.file_code, link.name, "", link.renew,
                                                link.url.empty() ? std::nullopt : std::optional<std::string>(link.url),
                                                nullptr, link.size && *link.size >= 0 ? link.size : std::nullopt);
    cor_vault::download_plain(nullptr, cor_vault::Json::object(), std::nullopt, target, progress, cancelled, plain);
}

}  // namespace crv::versions
