/*
 * Signs in to the service, keeps the name, password and session id, and sends API calls with that
 * session. Three locks guard separate state: _stat_lock the status and _entered, _ahead_lock the
 * password being read early, _session_lock the session id. Requests and direct keychain reads run
 * on copies, outside these locks. Stored details arrive in two steps, load_name and then
 * take_stored_password, and both give way to credentials entered meanwhile.
 */
#include "engine/account.h"

#include "engine/app_links.h"
#include "engine/settings_store.h"

#include <QtDebug>

namespace crv::engine {

namespace {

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

// What the settings keep of the account, read without taking it.
Account::Stored stored_in(SettingsStore& db)
{
    Account::Stored stored;
    stored.username = stored_text(db.read("username"));
    const QString legacy = stored_text(db.read("password"));
    stored.legacy_password = legacy.isEmpty() ? QString() : app_links().legacy_unscramble(legacy);
    return stored;
}

// The keychain's password of the stored user, else the one older versions kept in the settings.
QString stored_password_in(CredentialStore& credentials, const QString& username, const QString& legacy_password)
{
    if (!username.isEmpty()) {
        // An empty keychain entry counts as none and falls through to the older password.
        if (auto kept = credentials.read_password(username); kept && !kept->isEmpty())
            return *kept;
    }
    return legacy_password;
}

QString sess_id_of(const Json& answer)
{
    // A sess_id of another JSON type counts as missing, so both sign-in paths refuse the answer.
    if (!answer.is_object() || !answer.contains("sess_id") || !answer["sess_id"].is_string())
        return QString();
    return QString::fromStdString(answer["sess_id"].get<std::string>());
}

}  // namespace

Account::Account(std::shared_ptr<CredentialStore> credentials) : _credentials(std::move(credentials)) {}

AppStatus Account::snapshot() const
{
    QMutexLocker lock(&_stat_lock);
    return _stat;
}

void Account::set_credentials(const QString& username, const QString& password)
{
    QMutexLocker lock(&_stat_lock);
    // One filled argument is enough to set _entered, which then makes the loading steps return
    // false. An empty argument leaves the kept value alone.
    if (!username.isEmpty() || !password.isEmpty())
        _entered = true;
    if (!username.isEmpty())
        _stat.username = username;
    if (!password.isEmpty())
        _stat.password = password;
}

void Account::set_connected(bool connected)
{
    QMutexLocker lock(&_stat_lock);
    _stat.is_connected = connected;
}

bool Account::load(SettingsStore& db)
{
    Stored stored;
    return load_name(db, stored) && take_stored_password(read_stored_password(stored));
}

bool Account::load_name(SettingsStore& db, Stored& stored)
{
    {
        // This early look only saves the settings read; the second one decides, as credentials may
        // be entered while the settings are read without the lock.
        QMutexLocker lock(&_stat_lock);
        if (_entered)
            return false;
    }
    stored = stored_in(db);
    QMutexLocker lock(&_stat_lock);
    if (_entered)
        return false;
    _stat.username = stored.username;
    // Cleared so that the loaded name is not paired with an earlier password while the keychain is
    // still being read.
    _stat.password.clear();
    return true;
}

void Account::read_password_ahead(SettingsStore& db)
{
    const Stored stored = stored_in(db);
    if (stored.username.isEmpty())
        return;
    QMutexLocker lock(&_ahead_lock);
    // The thread reads through its own hold on the keychain.
    _password_ahead.start({stored.username, stored.legacy_password}, [credentials = _credentials](const auto& key) {
        return stored_password_in(*credentials, key.first, key.second);
    });
}

QString Account::read_stored_password(const Stored& stored) const
{
    {
        // The early result is asked for by the same pair that read_password_ahead started it with.
        // The block ends before the fallback, so a direct keychain read does not hold the lock.
        QMutexLocker lock(&_ahead_lock);
        if (std::optional<QString> ahead = _password_ahead.take({stored.username, stored.legacy_password}))
            return *ahead;
    }
    return stored_password_in(*_credentials, stored.username, stored.legacy_password);
}

bool Account::take_stored_password(const QString& password)
{
    QMutexLocker lock(&_stat_lock);
    // Checked again because credentials may have been entered during the keychain read; false
    // means the password was dropped.
    if (_entered)
        return false;
    _stat.password = password;
    return true;
}

void Account::save(SettingsStore& db, std::function<void()> stored)
{
    const AppStatus s = snapshot();
    db.write("username", s.username);
    db.remove("password");
    _credentials->store_password(s.username, s.password, std::move(stored));
}

void Account::sign_out(SettingsStore& db)
{
    QString username;
    {
        QMutexLocker lock(&_stat_lock);
        _stat.is_connected = false;
        _stat.password.clear();
        username = _stat.username;
    }
    set_session_id(QString());
    if (!username.isEmpty())
        _credentials->delete_password(username);
    // Left in place, the older password would be what stored_password_in falls back on at the next
    // load.
    db.remove("password");
}

bool Account::password_remembered() const
{
    return _credentials->remembers_passwords();
}

// Tries the given name and password without putting them in the status. On success the session id
// is kept and the text is empty; otherwise the text is a message for the user.
std::pair<bool, QString> Account::verify(const QString& username, const QString& password)
{
    const QString host = api_host();
    const http::Response r = login_request(username, password);
    if (!answered(r)) {
        if (is_connect_failure(r))
            return {false, "Couldn't reach " + host + ". Check your internet connection and try again."};
        if (r.timed_out)
            return {false, host + " took too long to respond. Try again in a moment."};
        return {false, "Sign-in failed: " + safe_error_text(r)};
    }
    const auto parsed = parse_json(r.body);
    if (!parsed || !parsed->is_object())
        return {false,
                host + " returned an unexpected response (HTTP " + QString::number(r.status) + "). Try again later."};
    const Json& answer = *parsed;

    const Json status = answer.contains("status") ? answer["status"] : Json();
    const QString sess = sess_id_of(answer);
    // The status tested is the one in the JSON body, not the HTTP one. A 200 without a session id
    // is a failure and ends in the messages below.
    if (json_number_is(status, 200) && !sess.isEmpty()) {
        set_session_id(sess);
        return {true, QString()};
    }
    const QString msg = msg_of(answer);
    const QString lowered = msg.toLower();
    const auto is = [&](long n) { return json_number_is(status, n); };
    if (is(401) || is(403) || lowered.contains("password") || lowered.contains("login") ||
        lowered.contains("invalid")) {
        QString text = QStringLiteral("Incorrect username or password.");
        // Messages that merely repeat the sentence are left out: "Invalid password" adds nothing,
        // while "Password expired" gives "Incorrect username or password. (Password expired)".
        if (!msg.isEmpty() && lowered != "invalid password" && lowered != "invalid login" && lowered != "login failed")
            text += " (" + msg + ")";
        return {false, text};
    }
    if (is(429) || lowered.contains("too many") || lowered.contains("locked"))
        return {false,
                msg.isEmpty() ? QStringLiteral("Too many sign-in attempts. Wait a few minutes and try again.") : msg};
    return {false, msg.isEmpty() ? "Sign-in failed (status " + status_text(answer) + ")." : msg};
}

// Signs in with the kept details and leaves the session id untouched on failure. A refusal by the
// service is not logged, only returned as false.
bool Account::login()
{
    const AppStatus s = snapshot();
    if (s.username.isEmpty() || s.password.isEmpty())
        return false;
    const http::Response r = login_request(s.username, s.password);
    if (!answered(r)) {
        qWarning().noquote() << "Corvane API login failed: " + safe_error_text(r);
        return false;
    }
    const auto answer = parse_json(r.body);
    if (!answer || !answer->is_object()) {
        qWarning().noquote() << "Corvane API login failed: the answer is not a JSON object (HTTP " +
                                    QString::number(r.status) + ")";
        return false;
    }
    const QString sess = sess_id_of(*answer);
    if (json_number_is(answer->contains("status") ? (*answer)["status"] : Json(), 200) && !sess.isEmpty()) {
        set_session_id(sess);
        return true;
    }
    return false;
}

// Returns the JSON object the service sends, error statuses included, so callers must check the
// status themselves; nullopt means no sign-in, no answer or an unreadable one.
std::optional<Json> Account::api_get(const QString& op, const ApiParams& params)
{
    if (session_id().isEmpty() && !login())
        return std::nullopt;

    http::Pairs query;
    for (const auto& [key, value] : params)
        if (key != "sess_id")
            query.emplace_back(key.toStdString(), param_text(value));
    // The account's own session id replaces one given by the caller and goes in last, because the
    // retry below overwrites query.back().
    query.emplace_back("sess_id", session_id().toStdString());

    const auto fail = [&](const http::Response* r, const QString& why) -> std::optional<Json> {
        qWarning().noquote() << "Corvane API request failed for " + op + ": " + why;
        if (r && (is_connection_failure(*r) || r->timed_out))
            _offline = true;
        return std::nullopt;
    };

    const auto send = [&](http::Response& r) -> std::optional<Json> {
        r = api_request(op, query, api_timeouts().call_ms);
        if (!answered(r))
            return std::nullopt;
        auto parsed = parse_json(r.body);
        if (!parsed || !parsed->is_object())
            return std::nullopt;
        return parsed;
    };

    const auto not_readable = [](const http::Response& r) {
        return "the answer is not a JSON object (HTTP " + QString::number(r.status) + ")";
    };

    http::Response r;
    std::optional<Json> answer = send(r);
    if (!answer)
        return fail(&r, answered(r) ? not_readable(r) : safe_error_text(r));

    const auto status = answer->find("status");
    // A 403 in the body leads to one new sign-in and one repeat with the new session id; a second
    // 403 goes back to the caller. The iterator points into answer, so it must not be used once
    // send() has replaced it.
    if (status != answer->end() && json_number_is(*status, 403) && login()) {
        query.back().second = session_id().toStdString();
        answer = send(r);
        if (!answer)
            return fail(&r, answered(r) ? not_readable(r) : safe_error_text(r));
    }
    // Reached with a readable answer of whatever status, which shows that the service can be
    // reached.
    _offline = false;
    return answer;
}

QString Account::session_id() const
{
    QMutexLocker lock(&_session_lock);
    return _session_id;
}

void Account::set_session_id(const QString& id)
{
    QMutexLocker lock(&_session_lock);
    _session_id = id;
}

}  // namespace crv::engine
