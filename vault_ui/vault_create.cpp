/*
 * Turns folders into Vaults and answers whether a path lies in one, with each request on its own
 * worker because the calls may block. The two changing requests load the keys, do the folder work,
 * mark the shared map and then share _folder_now_vault to tell the rest of the app. A
 * CorVaultError stops a request before the map is marked.
 */
#include "vault_ui/vault_create.h"

#include "vault/folders.h"
#include "vault/vault_jobs.h"
#include "vault_ui/cor_vault_controller.h"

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

void VaultCreation::create_vault(const QString& path)
{
    _cx.spawn(
        [this, p = path.toStdString()] {
            cv::FolderResult r;
            try {
                _cx.vault().load_keys();
                r = _cx.vault().folders().create_vault_folder(p);
            } catch (const cv::CorVaultError& e) {
                _cx.say_error(e);
                return;
            }
            // Made inside a Vault: the folder is no Vault itself, but one above it still counts.
            if (r.is_vault)
                _cx.map_now()->mark_vault(p);
            else
                _cx.map_now()->mark_plain_chain(p);
            _folder_now_vault(p, T_VAULT_CREATED);
        },
        "CorVaultCreate");
}

void VaultCreation::encrypt_folder(const QString& fld_id, const QString& path)
{
    _cx.spawn(
        [this, id = fld_id.toStdString(), p = path.toStdString()] {
            try {
                _cx.vault().load_keys();
                _cx.vault().folders().encrypt_existing_folder(id, p);
            } catch (const cv::CorVaultError& e) {
                _cx.say_error(e);
                return;
            }
            // Reached only when encrypt_existing_folder returned without an error, so a failed
            // switch leaves the map as it was.
            _cx.map_now()->mark_vault(p);
            _folder_now_vault(p, T_NOW_VAULT);
        },
        "CorVaultEncrypt");
}

void VaultCreation::_folder_now_vault(const std::string& path, const QString& text)
{
    // Done before folderVaultChanged goes out, so whoever reacts to the signal finds the job
    // router already reset.
    _jobs.forget();
    const std::string norm = _norm(path);
    _cx.say(QStringLiteral("info"), text, last_segment(norm));
    emit _cx.ctl().folderVaultChanged(QString::fromStdString(norm));
}

void VaultCreation::check_folder(const QString& path)
{
    _cx.spawn(
        [this, path] {
            const QString norm = QString::fromStdString(_norm(path.toStdString()));
            // A path outside a Vault keeps device true and loads no keys, so it is reported as
            // false, true, true.
            bool inside = false, device = true;
            try {
                inside = _cx.in_vault(path);
                if (inside) {
                    std::optional<cv::VaultKeys> keys = _cx.vault().keys();
                    if (!keys)
                        keys = _cx.vault().load_keys();
                    device = keys->device_upload();
                }
            } catch (const cv::CorVaultError&) {
                // The last argument tells a failed check from a real answer: here false for inside
                // means unknown, not plain.
                emit _cx.ctl().pathChecked(norm, false, false, false);
                return;
            }
            emit _cx.ctl().pathChecked(norm, inside, device, true);
        },
        "CorVaultFolderCheck");
}

}  // namespace cor_vault_qt
