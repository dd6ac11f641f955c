// Sign-in, sign-out, the connection state and the API session.
#include "base/platform.h"
#include "engine/app_links.h"
#include "engine/ftp_engine.h"

#include <QTimer>
#include <QtDebug>

using crv::engine::Json;

namespace {

QString stored_text(const QVariant& v)
{
    if (!v.isValid() || crv::engine::is_settings_null(v))
        return QString();
    return v.toString();
}

bool stored_true(const QVariant& v)
{
    return v.typeId() == QMetaType::Bool && v.toBool();
}

// The answer's number as the service wrote it ("None" when missing).
QString status_text(const Json& answer)
{
    if (!answer.is_object() || !answer.contains("status") || answer["status"].is_null())
        return QStringLiteral("None");
    const Json& s = answer["status"];
    if (s.is_string())
        return QString::fromStdString(s.get<std::string>());
    return QString::fromStdString(s.dump());
}

QString msg_of(const Json& answer)
{
    if (!answer.is_object() || !answer.contains("msg"))
        return QString();
    const Json& m = answer["msg"];
    if (m.is_null())
        return QString();
    if (m.is_string())
        return QString::fromStdString(m.get<std::string>()).trimmed();
    return QString::fromStdString(m.dump()).trimmed();
}

QString sess_id_of(const Json& answer)
{
    if (!answer.is_object() || !answer.contains("sess_id") || !answer["sess_id"].is_string())
        return QString();
    return QString::fromStdString(answer["sess_id"].get<std::string>());
}

}  // namespace

void FTPEngine::load_defaults()
{
    const QString username = stored_text(db->read("username"));
    QString password;
    if (!username.isEmpty()) {
        if (auto kept = credentials->read_password(username))
            password = *kept;
    }
    if (password.isEmpty()) {
        const QString legacy = stored_text(db->read("password"));
        if (!legacy.isEmpty())
            password = crv::engine::app_links().legacy_unscramble(legacy);
    }
    {
        QMutexLocker lock(&_stat_lock);
        stat.username = username;
        stat.password = password;
    }
    emit qmlDataReady(stat.username, QString());

    const QString corkey = stored_text(db->read("corkey"));
    key_path = corkey.isEmpty() ? QUrl() : QUrl::fromLocalFile(corkey);

    try_connect();
}

void FTPEngine::try_connect(const QString& username, const QString& password)
{
    {
        QMutexLocker lock(&_stat_lock);
        if (!username.isEmpty())
            stat.username = username;
        if (!password.isEmpty())
            stat.password = password;
    }
    const QString user = stat.username.trimmed();
    const QString pass = stat.password;
    if (user.isEmpty() && pass.isEmpty())
        return;
    if (user.isEmpty() || pass.isEmpty()) {
        emit qmlUserAuthState(user, QString(), false, QStringLiteral("Enter both your username and password."));
        return;
    }
    emit qmlLoginBusy(true);
    _workers.start("CorvaneLogin", [this, user, pass] {
        const auto [ok, message] = _verify_credentials(user, pass);
        emit _credentialsChecked(ok, message, user, pass);
    });
}

std::pair<bool, QString> FTPEngine::_verify_credentials(const QString& username, const QString& password)
{
    const QString host = crv::engine::api_host();
    const crv::http::Response r = crv::engine::login_request(username, password);
    if (!r.ok()) {
        if (crv::engine::is_connect_failure(r))
            return {false, "Couldn't reach " + host + ". Check your internet connection and try again."};
        if (r.timed_out)
            return {false, host + " took too long to respond. Try again in a moment."};
        return {false, "Sign-in failed: " + crv::engine::safe_error_text(r)};
    }
    const auto parsed = crv::engine::parse_json(r.body);
    if (!parsed)
        return {false,
                host + " returned an unexpected response (HTTP " + QString::number(r.status) + "). Try again later."};
    const Json& answer = *parsed;
    if (!answer.is_object())
        return {false,
                host + " returned an unexpected response (HTTP " + QString::number(r.status) + "). Try again later."};

    const Json status = answer.contains("status") ? answer["status"] : Json();
    const QString sess = sess_id_of(answer);
    if (crv::engine::json_number_is(status, 200) && !sess.isEmpty()) {
        set_api_session_id(sess);
        return {true, QString()};
    }
    const QString msg = msg_of(answer);
    const QString lowered = msg.toLower();
    const auto is = [&](long n) { return crv::engine::json_number_is(status, n); };
    if (is(401) || is(403) || lowered.contains("password") || lowered.contains("login") ||
        lowered.contains("invalid")) {
        QString text = QStringLiteral("Incorrect username or password.");
        if (!msg.isEmpty() && lowered != "invalid password" && lowered != "invalid login" && lowered != "login failed")
            text += " (" + msg + ")";
        return {false, text};
    }
    if (is(429) || lowered.contains("too many") || lowered.contains("locked"))
        return {false,
                msg.isEmpty() ? QStringLiteral("Too many sign-in attempts. Wait a few minutes and try again.") : msg};
    return {false, msg.isEmpty() ? "Sign-in failed (status " + status_text(answer) + ")." : msg};
}

void FTPEngine::_on_credentials_checked(bool ok, const QString& message, const QString& username,
                                        const QString& password)
{
    if (!ok) {
        {
            QMutexLocker lock(&_stat_lock);
            stat.is_connected = false;
        }
        emit qmlLoginBusy(false);
        emit qmlUserAuthState(username, QString(), false, message);
        return;
    }
    QString config_path;
    try {
        config_path = crv::engine::app_links().rclone_config_path();
    } catch (const std::exception& e) {
        ftp_connection_status(false, QStringLiteral("Signed in, but the sync engine could not be set up. ") +
                                         QString::fromUtf8(e.what()).trimmed());
        return;
    }
    emit rclone_create_config(username, password, config_path);
}

void FTPEngine::config_creation_status(bool success, const QString& msg)
{
    if (success) {
        ftp_connection_status(true, QString());
        return;
    }
    const QString detail = msg.trimmed();
    QString text = QStringLiteral("Signed in, but the sync engine could not be set up.");
    if (!detail.isEmpty())
        text += " " + detail;
    ftp_connection_status(false, text);
}

void FTPEngine::ftp_connection_status(bool connected, const QString& reason)
{
    emit qmlLoginBusy(false);
    {
        QMutexLocker lock(&_stat_lock);
        stat.is_connected = connected;
    }
    if (stat.is_connected) {
        save_data();
        load_sync_configs();
        if (stored_true(db->read("mounted", false)) && crv::fuse_installed)
            mount_webdav(true);
        api_login();
        refresh_account_info();
        emit rclone_request_about();
    }
    emit qmlUserAuthState(stat.username, QString(), stat.is_connected, reason);
}

void FTPEngine::save_data()
{
    db->write("username", stat.username);
    credentials->write_password(stat.username, stat.password);
    db->remove("password");
}

void FTPEngine::try_disconnect()
{
    vault_ui->sign_out();
    versions_ui->reset();
    _preview_sign_out();
    periodic_sync_timer->stop();
    _sign_out_jobs();
    if (mounted || stored_true(db->read("mounted", false)))
        emit rclone_request_unmount();
    sync_model->reset();
    sync_configs.clear();  // the rows stay stored for the next sign-in
    {
        QMutexLocker lock(&_stat_lock);
        stat.is_connected = false;
        stat.password.clear();
    }
    set_api_session_id(QString());
    mounted = false;
    if (!stat.username.isEmpty())
        credentials->delete_password(stat.username);
    db->remove("password");
    db->write("mounted", false);
    emit qmlUserAuthDisconnected();
    emit qmlDataReady(stat.username, QString());
}

bool FTPEngine::password_remembered()
{
    return credentials->remembers_passwords();
}

bool FTPEngine::api_login()
{
    const AppStatus s = stat_snapshot();
    if (s.username.isEmpty() || s.password.isEmpty())
        return false;
    const crv::http::Response r = crv::engine::login_request(s.username, s.password);
    if (!r.ok()) {
        qWarning().noquote() << "Corvane API login failed: " + crv::engine::safe_error_text(r);
        return false;
    }
    const auto answer = crv::engine::parse_json(r.body);
    if (!answer || !answer->is_object()) {
        qWarning().noquote() << "Corvane API login failed: the answer is not a JSON object (HTTP " +
                                    QString::number(r.status) + ")";
        return false;
    }
    const QString sess = sess_id_of(*answer);
    if (crv::engine::json_number_is(answer->contains("status") ? (*answer)["status"] : Json(), 200) &&
        !sess.isEmpty()) {
        set_api_session_id(sess);
        return true;
    }
    return false;
}
