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
    virtual void delete_password(const QString& user) = 0;
    // False when passwords are kept for this run only.
    virtual bool remembers_passwords() const { return true; }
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
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(const QString& service = QStringLiteral("CorvaneSync"), int timeout_ms = 10000);
    std::optional<QString> read_password(const QString& user) override;
    void write_password(const QString& user, const QString& password) override;
    void delete_password(const QString& user) override;
    bool remembers_passwords() const override { return !_unavailable; }

private:
    void fall_back(const QString& why);
    QString _service;
    int _timeout_ms;
    std::atomic<bool> _unavailable{false};
    MemoryCredentialStore _session;
};

// The store a new engine takes; tests replace the factory.
using CredentialStoreFactory = std::function<std::shared_ptr<CredentialStore>()>;
void set_credential_store_factory(CredentialStoreFactory factory);
std::shared_ptr<CredentialStore> make_credential_store();

}  // namespace crv::engine
