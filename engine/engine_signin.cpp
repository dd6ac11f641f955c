// Sign-in and sign-out: the account's answers wired to the rest of the engine.
#include "base/http_client.h"
#include "base/platform.h"
#include "engine/app_links.h"
#include "engine/first_listing.h"
#include "engine/ftp_engine.h"
#include "rclone/rclone_wrapper.h"

#include <QPointer>
#include <QTimer>
#include <QtDebug>

#include <future>
#include <optional>

namespace {

bool stored_true(const QVariant& v)
{
    return v.typeId() == QMetaType::Bool && v.toBool();
}

}  // namespace

bool FTPEngine::_read_stored_account()
{
    _stored_account_read = true;
    // A sign-in typed before this ran is already under way: it is neither
    // overwritten by the stored account nor started a second time.
    const bool stored = _account->load(*_db);
    const QString corkey = crv::engine::stored_text(_db->read("corkey"));
    _key_path = corkey.isEmpty() ? QUrl() : QUrl::fromLocalFile(corkey);
    return stored;
}

bool FTPEngine::sign_in_before_window()
{
    // The service's check and the listing ahead run while the window loads; what they tell the
    // window waits for it.
    _window_gate.hold();
    _answer_gate.hold();
    _stored_account_read = true;
    const QString corkey = crv::engine::stored_text(_db->read("corkey"));
    _key_path = corkey.isEmpty() ? QUrl() : QUrl::fromLocalFile(corkey);
    crv::engine::Account::Stored stored;
    if (!_account->load_name(*_db, stored))
        return false;
    // The keychain's answer takes a while: the window loads meanwhile, and the check follows
    // the read on the same worker. The window hears where the sign-in stands as before, when
    // it loads (load_defaults waits for the read then). A sign-in typed before the answer keeps
    // what was typed.
    auto read = std::make_shared<std::promise<std::optional<AppStatus>>>();
    _stored_read = read->get_future();
    const quint64 turn = _first_listing->expect();
    _workers.start("CorvaneLogin", [this, stored, read, turn] {
        if (!_account->take_stored_password(_account->read_stored_password(stored))) {
            read->set_value(std::nullopt);
            return;
        }
        const AppStatus held = _account->snapshot();
        read->set_value(held);
        if (!held.username.trimmed().isEmpty() && !held.password.isEmpty())
            _check_credentials(held.username.trimmed(), held.password, turn);
    });
    // libcurl and the trust store take tens of milliseconds too: they are made ready while the
    // keychain answers, here rather than while the engine is made, which they slowed. Started
    // after the read, which the first listing waits for: started before it, it held the read's
    // thread up to 14 ms in some starts.
    if (!stored.username.isEmpty())
        _workers.start("CorvaneTls", [] { crv::http::prepare_requests(); });
    return true;
}

void FTPEngine::_tell_stored_read()
{
    if (!_stored_read.valid())
        return;
    if (const std::optional<AppStatus> held = _stored_read.get())
        _tell_check_starts(held->username.trimmed(), held->password);
}

void FTPEngine::load_defaults()
{
    const bool stored = !_stored_account_read && _read_stored_account();
    _tell_stored_read();
    emit qmlDataReady(_account->snapshot().username, QString());
    if (stored)
        try_connect();
    _window_gate.open();
}

void FTPEngine::window_drawn()
{
    _window_gate.open();
    _answer_gate.open();
}

void FTPEngine::try_connect(const QString& username, const QString& password)
{
    _account->set_credentials(username, password);
    const AppStatus held = _account->snapshot();
    const QString user = held.username.trimmed();
    const QString pass = held.password;
    _tell_check_starts(user, pass);
    if (user.isEmpty() || pass.isEmpty())
        return;
    // Rows an earlier sign-in brought are not this one's.
    const quint64 turn = _first_listing->expect();
    _workers.start("CorvaneLogin", [this, user, pass, turn] { _check_credentials(user, pass, turn); });
}

void FTPEngine::_tell_check_starts(const QString& user, const QString& pass)
{
    if (user.isEmpty() && pass.isEmpty())
        return;
    if (user.isEmpty() || pass.isEmpty()) {
        _window_gate.run([this, user] {
            emit qmlUserAuthState(user, QString(), false, QStringLiteral("Enter both your username and password."));
        });
        return;
    }
    _window_gate.run([this] { emit qmlLoginBusy(true); });
}

void FTPEngine::_check_credentials(const QString& user, const QString& pass, quint64 turn)
{
    const auto [ok, message] = _account->verify(user, pass);
    // The file page's first listing need not wait for the network once the page is made, and
    // the light shell draws the rows before that.
    if (ok)
        _files->listing().list_ahead(QStringLiteral("/"), crv::engine::RemoteListing::PAGE_ROWS, turn);
    emit credentialsChecked(ok, message, user, pass);
}

void FTPEngine::_on_credentials_checked(bool ok, const QString& message, const QString& username,
                                        const QString& password)
{
    if (!ok) {
        _account->set_connected(false);
        _first_listing->forget();
        _answer_gate.run([this, username, message] {
            emit qmlLoginBusy(false);
            emit qmlUserAuthState(username, QString(), false, message);
        });
        return;
    }
    // The file page lists through the service from here on. rclone's configuration (a child
    // process) comes after the window's first frame, which it would only slow; the pages that
    // need rclone wait for it. A sign-out or a later sign-in since makes both stale.
    _answer_gate.run([this, username, password, turn = _sign_in_turn] {
        if (turn != _sign_in_turn)
            return;
        emit qmlServiceSignedIn(username);
        QString config_path;
        try {
            config_path = crv::engine::app_links().rclone_config_path();
        } catch (const std::exception& e) {
            ftp_connection_status(false, QStringLiteral("Signed in, but the sync engine could not be set up. ") +
                                             QString::fromUtf8(e.what()).trimmed());
            return;
        }
        // Opened here, in the order of the window's sign-ins and sign-outs.
        _rclone->parts().processes.account_opened();
        emit rclone_create_config(username, password, config_path);
    });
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
    if (!_answer_gate.is_open()) {
        _answer_gate.run([this, connected, reason] { ftp_connection_status(connected, reason); });
        return;
    }
    _account->set_connected(connected);
    const int turn = ++_sign_in_turn;
    if (!connected) {
        _first_listing->forget();
        _tell_sign_in(false, reason);
        return;
    }
    // The window goes on while the keychain takes the password. A keychain that answered before
    // is not waited for; otherwise the window hears of the sign-in once the password is stored,
    // so that it knows whether it will be remembered.
    const bool known = _account->password_store_known();
    _account->save(*_db, [self = QPointer<FTPEngine>(this), turn, known] {
        if (self && !known)
            emit self->passwordStored(turn);
    });
    if (known)
        _on_password_stored(turn);
}

void FTPEngine::_on_password_stored(int turn)
{
    // A sign-out or a later sign-in since then tells the window itself.
    if (turn != _sign_in_turn || !_account->snapshot().is_connected)
        return;
    _jobs->load_sync_configs();
    if (stored_true(_db->read("mounted", false)) && crv::fuse_installed)
        mount_webdav(true);
    // The check opened the session; a new one is asked for only when it is gone.
    if (_account->session_id().isEmpty())
        _account->login();
    refresh_account_info();
    emit rclone_request_about();
    _tell_sign_in(true, QString());
}

void FTPEngine::_tell_sign_in(bool connected, const QString& reason)
{
    // Busy until the answer itself: the window never sees a moment with neither, in which it
    // would take the account for gone.
    emit qmlLoginBusy(false);
    emit qmlUserAuthState(_account->snapshot().username, QString(), connected, reason);
}

void FTPEngine::try_disconnect()
{
    ++_sign_in_turn;
    _vault_ui->sign_out();
    _versions_ui->reset();
    _preview->sign_out();
    _jobs->sign_out();
    // No run goes on, or starts, under the account that signs out.
    _rclone->parts().processes.cancel_runs(true);
    ++_mount_requests;  // a mount still being prepared is not started
    if (_mounted || stored_true(_db->read("mounted", false)))
        emit rclone_request_unmount();
    _account->sign_out(*_db);
    _files->listing().forget_listing_ahead();
    _first_listing->forget();
    _mounted = false;
    _db->write("mounted", false);
    emit qmlUserAuthDisconnected();
    emit qmlDataReady(_account->snapshot().username, QString());
}

bool FTPEngine::password_remembered()
{
    return _account->password_remembered();
}
