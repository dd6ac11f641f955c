// The wrapper's rclone configuration: the account's remote and the encrypted one.
#include "rclone/rclone_config.h"
#include "rclone/rclone_wrapper.h"
#include "rclone/wrapper_parts.h"

#include <QMutexLocker>

using namespace crv::rclone::parts;

bool RCloneWrapper::_obscure(const QString& secret, QString& obscured, QString& error)
{
    // rclone reads one line from standard input, so the secret stays off argv.
    const CommandResult r = _run_command({"obscure", "-"}, one_shot_ms, secret.toUtf8() + '\n');
    if (!r.ok()) {
        error = r.error_text();
        return false;
    }
    obscured = decode(r.out).trimmed();
    if (obscured.isEmpty()) {
        error = QStringLiteral("rclone gave no obscured password");
        return false;
    }
    return true;
}

// ---- configuration ----

void RCloneWrapper::create_config(const QString& username, const QString& password, const QString& config_path)
{
    {
        QMutexLocker l(&_account_lock);
        _username = username;
        _config_path = config_path;
    }
    const QString problem = crv::rclone::config_user_name_problem(username);
    if (!problem.isEmpty()) {
        emit configCreated(false, "Error creating config: " + problem);
        return;
    }
    if (password.contains('\n') || password.contains('\r')) {
        emit configCreated(
            false, QStringLiteral("Error creating config: the password holds a line break, which rclone cannot take."));
        return;
    }
    const QString entry = crv::rclone::remote_section_name(QStringLiteral("corvane_sync_"), username);
    emit progressUpdate("Creating config with remote name: " + entry);
    // Run to its end on this thread: the requests queued behind it (the file page may ask for an
    // upload while the window already lists through the service) find the remote written. Standard
    // output is the obscured password: kept, never shown. The bound of one-shot commands answers
    // even a hanging rclone.
    const CommandResult r = _run_command({"obscure", "-"}, one_shot_ms, password.toUtf8() + '\n');
    const QString err = decode(r.err).trimmed();
    if (!err.isEmpty())
        emit progressUpdate(err);
    if (!r.started) {
        emit configCreated(false, "Error creating config: " + r.start_error);
        return;
    }
    if (r.timed_out) {
        emit configCreated(false,
                           QStringLiteral("Failed to create config: rclone did not finish in time and was stopped"));
        return;
    }
    if (!r.finished || r.crashed || r.exit_code != 0) {
        emit configCreated(false,
                           "Failed to create config: " +
                               (r.finished ? (err.isEmpty() ? QStringLiteral("Unknown error") : err) : r.error_text()));
        return;
    }
    const QString obscured = decode(r.out).trimmed();
    if (obscured.isEmpty()) {
        emit configCreated(false, QStringLiteral("Failed to create config: rclone gave no obscured password"));
        return;
    }
    QString write_error;
    if (!crv::rclone::write_config_section(
            config_path, entry, {{"type", "corvanesync"}, {"user", username}, {"pass", obscured}}, write_error)) {
        emit configCreated(false, "Failed to create config: " + write_error);
        return;
    }
    emit configCreated(true, "Config successfully created at " + config_path);
}

void RCloneWrapper::set_use_crypt(bool enabled)
{
    {
        QMutexLocker l(&_account_lock);
        _use_crypt = enabled;
    }
    emit fileActionFinished("Crypt", true, enabled ? "Crypt remote enabled" : "Crypt remote disabled");
}

void RCloneWrapper::create_crypt_config(const QString& password, const QString& password2)
{
    if (!_has_account()) {
        emit cryptConfigured(false, kNoConfig);
        return;
    }
    if (password.isEmpty()) {
        emit cryptConfigured(false, "Crypt password is required.");
        return;
    }
    if (password.contains('\n') || password.contains('\r') || password2.contains('\n') || password2.contains('\r')) {
        emit cryptConfigured(false, "A crypt password may not hold a line break.");
        return;
    }
    const QString entry = _remote_name(true);
    QString obscured, obscured2, error;
    if (!_obscure(password, obscured, error) || (!password2.isEmpty() && !_obscure(password2, obscured2, error))) {
        emit cryptConfigured(false, error);
        return;
    }
    crv::rclone::ConfigValues values{{"type", "crypt"},
                                     {"remote", _base_remote_name() + ':'},
                                     {"filename_encryption", "standard"},
                                     {"directory_name_encryption", "true"},
                                     {"password", obscured}};
    if (!password2.isEmpty())
        values.append({"password2", obscured2});
    if (!crv::rclone::write_config_section(config_path(), entry, values, error)) {
        emit cryptConfigured(false, error);
        return;
    }
    {
        QMutexLocker l(&_account_lock);
        _use_crypt = true;
    }
    emit cryptConfigured(true, "Crypt remote configured");
}
