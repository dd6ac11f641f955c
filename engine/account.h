#pragma once
// The signed-in account: who it is, whether it is connected, its password in
// the credential store and the API session every service call carries.
// Testable without the engine; any thread may read it.
#include "engine/api.h"
#include "engine/credential_store.h"
#include "engine/languages_ahead.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

struct EngineServicesTestAccess;

namespace crv::engine {

class SettingsStore;

// The account as the engine holds it. The password lives in memory only.
struct AppStatus {
    QString username;
    QString password;
    bool is_connected = false;
};

class Account {
public:
    explicit Account(std::shared_ptr<CredentialStore> credentials);

    AppStatus snapshot() const;
    // An empty text keeps what is held.
    void set_credentials(const QString& username, const QString& password);
    void set_connected(bool connected);

    // The stored user name and its password: the credential store first, then
    // the scrambled copy older versions kept in the settings. Does nothing and
    // answers false once credentials were entered, so a sign-in begun before the
    // stored account is read keeps what was typed.
    bool load(SettingsStore& db);
    // The same in two steps, so a slow keychain keeps no one waiting: `load_name` takes the
    // stored user name (false once credentials were entered) and what the settings keep for
    // the password; `read_stored_password` asks the credential store on any thread; and
    // `take_stored_password` holds its answer unless credentials were entered meanwhile.
    struct Stored {
        QString username;
        QString legacy_password;
    };
    bool load_name(SettingsStore& db, Stored& stored);
    QString read_stored_password(const Stored& stored) const;
    // With a stored user name, starts `read_stored_password` on a thread of its own, so that the
    // keychain answers a signed-in start while the engine and the window are made; the next read
    // of the same account takes that answer.
    void read_password_ahead(SettingsStore& db);
    bool take_stored_password(const QString& password);
    // Stores the user name; the password goes to the credential store only. A keychain can
    // take a while to answer: `stored` runs once it has, without waiting for it here.
    void save(SettingsStore& db, std::function<void()> stored = {});
    // Sign-out: the password, the connection and the session are forgotten; the user name stays.
    void sign_out(SettingsStore& db);
    // False once the credential store was found not answering.
    bool password_remembered() const;
    // Whether the credential store is known to keep passwords (see CredentialStore::known_to_keep).
    bool password_store_known() const { return _credentials->known_to_keep(); }

    // Checks the credentials with the service; on success the answer's session
    // becomes the API session. The failure text is the one the window shows.
    std::pair<bool, QString> verify(const QString& username, const QString& password);
    // Opens a new API session with the held credentials.
    bool login();
    // One call of the service API; nothing when no readable answer came. Sets `offline`.
    std::optional<Json> api_get(const QString& op, const ApiParams& params = {});

    QString session_id() const;
    void set_session_id(const QString& id);

    // Whether the last API call found the service unreachable.
    bool offline() const { return _offline.load(); }

private:
    friend struct ::EngineServicesTestAccess;

    std::atomic<bool> _offline{false};
    std::shared_ptr<CredentialStore> _credentials;
    mutable QMutex _stat_lock;
    AppStatus _stat;
    bool _entered = false;
    mutable QMutex _ahead_lock;
    mutable ReadAhead<std::pair<QString, QString>, QString> _password_ahead;
    mutable QMutex _session_lock;
    QString _session_id;
};

}  // namespace crv::engine
