#pragma once
// Where the account password lives: the platform's credential store, behind a
// small interface so tests can use memory. Never a file.
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace crv::engine {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The password kept for `user`, or nothing.
    virtual std::optional<QString> read_password(const QString& user) = 0;
    virtual void write_password(const QString& user, const QString& password) = 0;
    // The same without waiting for the store: `done` runs on this thread once it has answered
    // (here at once). Writes and deletes are carried out in the order they were asked for.
    virtual void store_password(const QString& user, const QString& password, std::function<void()> done);
    virtual void delete_password(const QString& user) = 0;
    // False when passwords are kept for this run only.
    virtual bool remembers_passwords() const { return true; }
    // True once the store has answered and so is known to keep passwords: a write need not be
    // waited for to tell whether it will.
    virtual bool known_to_keep() const { return remembers_passwords(); }
};

class MemoryCredentialStore : public CredentialStore {
public:
    std::optional<QString> read_password(const QString& user) override;
    void write_password(const QString& user, const QString& password) override;
    void delete_password(const QString& user) override;
    size_t size() const;
    bool remembers_passwords() const override { return _remembers; }
    // Tests play a store that keeps nothing past the run.
    void set_remembers_passwords(bool on) { _remembers = on; }

private:
    std::atomic<bool> _remembers{true};
    mutable std::mutex _mutex;
    std::map<QString, QString> _items;
};

// The system keychain through QtKeychain. When no keychain answers, the
// password is kept in memory for this run only and a warning is logged.
class KeychainCredentialStore : public CredentialStore, public std::enable_shared_from_this<KeychainCredentialStore> {
public:
    explicit KeychainCredentialStore(const QString& service = QStringLiteral("CorvaneSync"), int timeout_ms = 10000);
    std::optional<QString> read_password(const QString& user) override;
    void write_password(const QString& user, const QString& password) override;
    // Needs this store to be held by a shared_ptr, as make_credential_store makes it.
    void store_password(const QString& user, const QString& password, std::function<void()> done) override;
    void delete_password(const QString& user) override;
    bool remembers_passwords() const override { return !_unavailable; }
    bool known_to_keep() const override { return _answered && !_unavailable; }

private:
    void fall_back(const QString& why);
    // What a write's answer leaves: the password kept by the keychain, or for this run only
    // unless it was deleted since.
    void written(const QString& user, const QString& password, bool ok, const QString& error, bool still_wanted);
    QString _service;
    int _timeout_ms;
    std::atomic<bool> _unavailable{false};
    std::atomic<int> _deletes{0};
    std::atomic<bool> _answered{false};
    MemoryCredentialStore _session;
};

// The store a new engine takes; tests replace the factory.
using CredentialStoreFactory = std::function<std::shared_ptr<CredentialStore>()>;
void set_credential_store_factory(CredentialStoreFactory factory);
std::shared_ptr<CredentialStore> make_credential_store();

}  // namespace crv::engine
