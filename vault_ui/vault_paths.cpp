/*
 * Answers the window's questions about paths: whether a folder is in a Vault, whether a file is
 * encrypted, and whether a plain action must be refused. Listings feed the map through
 * note_listing, and the other answers read that map without asking further, except ask_first,
 * which looks up an unknown folder on a worker. What counts for a caller is how "not known yet" is
 * read: the simple queries take it as no, while the block reasons take it as a refusal. An empty
 * reason means that the action may go ahead.
 */
#include "vault_ui/vault_paths.h"

#include "base/remote_path.h"
#include "vault_ui/cor_vault_controller.h"
#include "vault_ui/qt_text.h"
#include "vault_ui/vault_texts.h"

#include <QJsonDocument>

namespace cor_vault_qt {

namespace cv = cor_vault;

bool VaultPaths::note_listing(const QString& path, int page, const crv::ServiceRows& rows)
{
    // Page 0 counts as the first page too, and a first page drops the old child folders from the
    // map.
    const bool first = page <= 1;
    const std::string p = path.toStdString();
    const auto m = _cx.map_now();
    m->note_folders(p, rows, first);
    m->note_files(rows);
    bool answer = false;
    try {
        answer = _cx.in_vault(path);
    } catch (const cv::CorVaultError&) {
        // When the folder cannot be checked, the recorded state is used, and an unknown one is
        // reported as plain.
        answer = m->cached(p).value_or(false);
    }
    const std::string n = _norm(p);
    // The top folder is empty text in the Vault form, but the signal names it as a slash.
    emit _cx.ctl().folderVaultState(n.empty() ? QStringLiteral("/") : q(n), answer);
    return answer;
}

bool VaultPaths::is_vault_path(const QString& path) const
{
    return _cx.map_now()->cached(path.toStdString()).value_or(false);
}

bool VaultPaths::is_encrypted_code(const QString& code) const
{
    return !code.isEmpty() && _cx.map_now()->row_for_code(code.toStdString()).has_value();
}

bool VaultPaths::is_encrypted_path(const QString& path) const
{
    return _cx.map_now()->code_for_path(path.toStdString()).has_value();
}

// Rows listed without the service (rclone) carry no Vault markers. A folder known
// to be a Vault, or a file known to be encrypted, takes the markers recorded from
// the service's listings; a row whose state is not known is marked `vault_unknown`,
// so that the window offers it no plain road (fail closed).
void VaultPaths::shield_unlisted_rows(const QString& folder, crv::ServiceRows& rows) const
{
    const auto map = _cx.map_now();
    const std::optional<bool> here = map->cached(folder.toStdString());
    for (crv::ServiceRow& row : rows) {
        const std::string path = _row_path(row);
        if (row.is_dir) {
            const std::optional<bool> in = map->cached(path);
            if (!in.has_value())
                row.vault_unknown = true;
            else if (*in && here == false)
                row.in_vault = true;
            continue;
        }
        if (const auto code = map->code_for_path(path)) {
            if (const auto listed = map->row_for_code(*code)) {
                row.file_code = listed->file_code;
                row.wrapped_key = listed->wrapped_key;
            }
            continue;
        }
        // True both for a Vault and for an unknown folder. An unrecorded file is left unmarked
        // only when its folder is known to be plain.
        if (here != false)
            row.vault_unknown = true;
    }
}

QVariantMap VaultPaths::row_for_code(const QString& code) const
{
    const auto row = _cx.map_now()->row_for_code(code.toStdString());
    return row ? QJsonDocument::fromJson(QByteArray::fromStdString(crv::window_row(*row).dump())).toVariant().toMap()
               : QVariantMap();
}

QString VaultPaths::code_for_path(const QString& path) const
{
    const auto code = _cx.map_now()->code_for_path(path.toStdString());
    return code ? q(*code) : QString();
}

bool VaultPaths::ask_first(const QString& folder, VaultContext::Fn retry, std::function<void(const QString&)> refuse)
{
    // False tells the caller to go on by itself, as the answer is already recorded. True means
    // that the caller must stop, because retry or refuse follows later.
    if (_cx.map_now()->cached(folder.toStdString()).has_value())
        return false;
    _cx.spawn(
        [this, folder, retry = std::move(retry), refuse = std::move(refuse)] {
            bool known = false;
            try {
                // The returned state is not needed, only the fact that the check did not fail;
                // retry reads the state for itself.
                _cx.in_vault(folder);
                known = true;
            } catch (const cv::CorVaultError&) {
            }
            // The map now knows, so the retry goes straight on; without an answer nothing runs.
            _cx.gui([known, retry, refuse] {
                if (known)
                    retry();
                else
                    refuse(T_NOT_CHECKED);
            });
        },
        "CorVaultFolderCheck");
    return true;
}

QString VaultPaths::download_block_reason(const QString& remote_path, bool is_folder) const
{
    const auto m = _cx.map_now();
    // An unknown folder is refused like a Vault. The file test below does the same with the
    // parent, so docs/a.txt is free only if it has no recorded code and docs is known to be plain.
    if (is_folder)
        return m->cached(remote_path.toStdString()).value_or(true) ? T_VAULT_FOLDER : QString();
    if (m->code_for_path(remote_path.toStdString()))
        return T_USE_SAVE_COPY;
    // A file of a Vault folder that no listing showed as encrypted is still not saved plain.
    return m->cached(crv::remote_path::parent_of(remote_path).toStdString()).value_or(true) ? T_USE_SAVE_COPY
                                                                                            : QString();
}

QString VaultPaths::edit_block_reason(const QString& remote_path, const QString& file_code) const
{
    const auto m = _cx.map_now();
    // The code is tried first, since it can settle the matter without a path. With neither a known
    // code nor a path, nothing speaks against editing.
    if (!file_code.isEmpty() && m->row_for_code(file_code.toStdString()))
        return T_NO_EDIT;
    if (remote_path.isEmpty())
        return {};
    if (m->code_for_path(remote_path.toStdString()))
        return T_NO_EDIT;
    return m->cached(crv::remote_path::parent_of(remote_path).toStdString()).value_or(true) ? T_NO_EDIT : QString();
}

QString VaultPaths::upload_block_reason(const QString& remote_path) const
{
    // Asks about the given path itself, not its parent, and refuses while it is unknown.
    return _cx.map_now()->cached(remote_path.toStdString()).value_or(true) ? T_VAULT_FOLDER : QString();
}

QString VaultPaths::move_block_reason(const QString& folder) const
{
    // The test is the other way round here: the target must be known to be in a Vault, so both a
    // plain and an unknown folder are refused.
    return _cx.map_now()->cached(folder.toStdString()).value_or(false) ? QString() : T_STAYS_IN_VAULT;
}

}  // namespace cor_vault_qt
