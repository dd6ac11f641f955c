#pragma once
// Which folders and files are the Vault's, from the listings the engine hands
// in, and why a plain road (download, edit, upload) into or out of one is refused.

#include "base/service_row.h"
#include "vault_ui/vault_context.h"

#include <QVariantMap>

namespace cor_vault_qt {

class VaultPaths {
public:
    explicit VaultPaths(VaultContext& cx) : _cx(cx) {}

    bool note_listing(const QString& path, int page, const crv::ServiceRows& rows);
    bool is_vault_path(const QString& path) const;
    bool is_encrypted_code(const QString& code) const;
    bool is_encrypted_path(const QString& path) const;
    QVariantMap row_for_code(const QString& code) const;
    QString code_for_path(const QString& path) const;
    void shield_unlisted_rows(const QString& folder, crv::ServiceRows& rows) const;
    QString download_block_reason(const QString& remote_path, bool is_folder) const;
    QString edit_block_reason(const QString& remote_path, const QString& file_code) const;
    QString upload_block_reason(const QString& remote_path) const;
    QString move_block_reason(const QString& folder) const;
    bool ask_first(const QString& folder, VaultContext::Fn retry, std::function<void(const QString&)> refuse);

private:
    VaultContext& _cx;
};

}  // namespace cor_vault_qt
