// New Vaults, switching a folder to a Vault, and the sync popup's question
// whether a remote folder lies in one. Each runs on a worker of its own.

#include "vault_ui/cor_vault_controller.h"

#include "vault/folders.h"

namespace cor_vault_qt {

namespace cv = cor_vault;

namespace {

const QString T_VAULT_CREATED = QStringLiteral("Vault '%1' created");
const QString T_NOW_VAULT = QStringLiteral("'%1' is now a Vault folder");

QString last_segment(const std::string& norm)
{
    const auto slash = norm.rfind('/');
    return QString::fromStdString(slash == std::string::npos ? norm : norm.substr(slash + 1));
}

}  // namespace

void CorVaultController::create_vault(const QString& path)
{
    _spawn(
        [this, p = path.toStdString()] {
            cv::FolderResult r;
            try {
                vault->load_keys();
                r = vault->folders().create_vault_folder(p);
            } catch (const cv::CorVaultError& e) {
                _say_error(e);
                return;
            }
            // Made inside a Vault: the folder is no Vault itself, but one above it still counts.
            if (r.is_vault)
                map_now()->mark_vault(p);
            else
                map_now()->mark_plain_chain(p);
            _folder_now_vault(p, T_VAULT_CREATED);
        },
        "CorVaultCreate");
}

void CorVaultController::encrypt_folder(const QString& fld_id, const QString& path)
{
    _spawn(
        [this, id = fld_id.toStdString(), p = path.toStdString()] {
            try {
                vault->load_keys();
                vault->folders().encrypt_existing_folder(id, p);
            } catch (const cv::CorVaultError& e) {
                _say_error(e);
                return;
            }
            map_now()->mark_vault(p);
            _folder_now_vault(p, T_NOW_VAULT);
        },
        "CorVaultEncrypt");
}

void CorVaultController::_folder_now_vault(const std::string& path, const QString& text)
{
    jobs->forget();
    const std::string norm = _norm(path);
    _say(QStringLiteral("info"), text, last_segment(norm));
    emit folderVaultChanged(QString::fromStdString(norm));
}

void CorVaultController::check_folder(const QString& path)
{
    _spawn(
        [this, path] {
            const QString norm = QString::fromStdString(_norm(path.toStdString()));
            bool inside = false, device = true;
            try {
                inside = in_vault(path);
                if (inside) {
                    std::optional<cv::VaultKeys> keys = vault->keys();
                    if (!keys)
                        keys = vault->load_keys();
                    device = keys->device_upload();
                }
            } catch (const cv::CorVaultError&) {
                emit pathChecked(norm, false, false, false);
                return;
            }
            emit pathChecked(norm, inside, device, true);
        },
        "CorVaultFolderCheck");
}

}  // namespace cor_vault_qt
