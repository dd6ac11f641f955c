// The crypt-remote switch: rclone's own encrypted remote layered on the
// account's remote. The passwords only travel in the request to the worker.
#include "engine/ftp_engine.h"

#include "engine/settings_store.h"

void FTPEngine::configure_crypt(const QString& password, const QString& password2)
{
    emit rclone_request_crypt_config(password, password2);
}

void FTPEngine::set_use_crypt(bool enabled)
{
    _use_crypt = enabled;
    _db->write("use_crypt", enabled);
    emit rclone_request_use_crypt(enabled);
    emit rclone_request_list_files("/", 0);
}

bool FTPEngine::get_use_crypt()
{
    return _use_crypt;
}

void FTPEngine::crypt_configured(bool success, const QString& message)
{
    if (success) {
        _use_crypt = true;
        _db->write("use_crypt", true);
    }
    emit qmlCryptConfigured(success, message);
}
