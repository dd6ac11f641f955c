/*
 * Keeps passwords in a locked map or in the system keychain through QtKeychain, with a map
 * standing in once the keychain has failed. Reads, plain writes and deletes wait for their job in
 * a nested event loop, while `store_password` leaves its job running and settles later. Both kinds
 * of write end in `written`, which drops the session copy or falls back to it. `_unavailable` is
 * never cleared once set, so the keychain is not asked again by that store.
 */
#include "engine/credential_store.h"

#include <QEventLoop>
#include <QTimer>
#include <QtDebug>

#include <qt6keychain/keychain.h>

namespace crv::engine {

std::optional<QString> MemoryCredentialStore::read_password(const QString& user)
{
    std::lock_guard lock(_mutex);
    auto it = _items.find(user);
    if (it == _items.end())
        return std::nullopt;
    return it->second;
}

void MemoryCredentialStore::write_password(const QString& user, const QString& password)
{
    std::lock_guard lock(_mutex);
    _items[user] = password;
}

void MemoryCredentialStore::delete_password(const QString& user)
{
    std::lock_guard lock(_mutex);
    _items.erase(user);
}

size_t MemoryCredentialStore::size() const
{
    std::lock_guard lock(_mutex);
    return _items.size();
}

void CredentialStore::store_password(const QString& user, const QString& password, std::function<void()> done)
{
    write_password(user, password);
    if (done)
        done();
}

namespace {

// Runs one keychain job to its end (or the time limit) and reports its error.
QKeychain::Error run_job(QKeychain::Job* job, int timeout_ms, QString* error_text)
{
    // Callers keep the job on their stack, so it must not delete itself when it finishes.
    job->setAutoDelete(false);
    QEventLoop loop;
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    job->start();
    // A job may finish inside `start()`. Quitting a loop that is not running yet has no effect, so
    // entering it then would wait out the whole time limit.
    if (!done)
        loop.exec();
    if (!done) {
        *error_text = QStringLiteral("the credential store did not answer in time");
        // `is_unavailable` counts this error, so a read or delete that runs out of time also
        // switches the store to session-only.
        return QKeychain::OtherError;
    }
    *error_text = job->errorString();
    return job->error();
}

bool is_unavailable(QKeychain::Error e)
{
    return e == QKeychain::NoBackendAvailable || e == QKeychain::NotImplemented || e == QKeychain::OtherError ||
           e == QKeychain::AccessDenied;
}

}  // namespace

KeychainCredentialStore::KeychainCredentialStore(const QString& service, int timeout_ms)
    : _service(service)
    , _timeout_ms(timeout_ms)
{}

void KeychainCredentialStore::fall_back(const QString& why)
{
    // Warns on the first failure only; later ones find the flag already set.
    if (!_unavailable)
        qWarning().noquote() << "No credential store is available (" + why +
                                    "); the password is kept for this session only.";
    _unavailable = true;
}

std::optional<QString> KeychainCredentialStore::read_password(const QString& user)
{
    // The session copy comes first: it exists only when the keychain did not take the password, so
    // a keychain entry could be older.
    if (auto kept = _session.read_password(user))
        return kept;
    if (_unavailable)
        return std::nullopt;
    QKeychain::ReadPasswordJob job(_service);
    job.setKey(user);
    QString err;
    const QKeychain::Error e = run_job(&job, _timeout_ms, &err);
    // A missing entry is an answer too: it shows that the keychain works, though it holds nothing
    // for this user.
    if (e == QKeychain::NoError || e == QKeychain::EntryNotFound)
        _answered = true;
    if (e == QKeychain::NoError)
        return job.textData();
    if (e != QKeychain::EntryNotFound && is_unavailable(e))
        fall_back(err);
    return std::nullopt;
}

void KeychainCredentialStore::written(const QString& user, const QString& password, bool ok, const QString& error,
                                      bool still_wanted)
{
    // Success removes the session copy, which would otherwise hide the keychain's entry from later
    // reads. Any failed write falls back, whatever its error, unlike reads and deletes, which ask
    // `is_unavailable` first.
    if (ok) {
        _answered = true;
        _session.delete_password(user);
        return;
    }
    fall_back(error);
    if (still_wanted)
        _session.write_password(user, password);
}

void KeychainCredentialStore::write_password(const QString& user, const QString& password)
{
    if (_unavailable) {
        _session.write_password(user, password);
        return;
    }
    QKeychain::WritePasswordJob job(_service);
    job.setKey(user);
    job.setTextData(password);
    QString err;
    const QKeychain::Error e = run_job(&job, _timeout_ms, &err);
    written(user, password, e == QKeychain::NoError, err, true);
}

void KeychainCredentialStore::store_password(const QString& user, const QString& password, std::function<void()> done)
{
    if (_unavailable) {
        _session.write_password(user, password);
        if (done)
            done();
        return;
    }
    // QtKeychain runs its jobs one after another on this thread, so a delete asked for later
    // comes after this write. The job deletes itself once it has answered.
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setKey(user);
    job->setTextData(password);
    struct Pending {
        bool settled = false;
        std::function<void()> done;
    };
    // Shared because the answer and the timer hold separate copies of `settle` that must see the
    // same `settled` flag.
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    // A weak pointer lets the store be destroyed while a write is pending; `done` still runs then,
    // but nothing is recorded.
    const std::weak_ptr<KeychainCredentialStore> self = weak_from_this();
    // Remembers how many deletes came before this write. If it starts at 0, a sign-out raises the
    // count to 1 and the write then fails, the counts differ and the password is not put back into
    // the session.
    const int deletes = _deletes;
    // Settled once: by the answer or by the time limit, whichever comes first.
    const auto settle = [self, user, password, deletes, pending](bool ok, const QString& error) {
        if (pending->settled)
            return;
        pending->settled = true;
        if (const auto store = self.lock())
            store->written(user, password, ok, error, store->_deletes == deletes);
        if (pending->done)
            pending->done();
    };
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [job, settle] { settle(job->error() == QKeychain::NoError, job->errorString()); });
    // With the job as context, the timer dies along with it and cannot fire after the job is gone.
    QTimer::singleShot(_timeout_ms, job,
                       [settle] { settle(false, QStringLiteral("the credential store did not answer in time")); });
    job->start();
}

void KeychainCredentialStore::delete_password(const QString& user)
{
    // Counted before anything else, even when the keychain is unavailable, so a write still
    // pending learns that its password is no longer wanted.
    ++_deletes;
    _session.delete_password(user);
    if (_unavailable)
        return;
    QKeychain::DeletePasswordJob job(_service);
    job.setKey(user);
    QString err;
    const QKeychain::Error e = run_job(&job, _timeout_ms, &err);
    if (e != QKeychain::NoError && e != QKeychain::EntryNotFound && is_unavailable(e))
        fall_back(err);
}

namespace {
std::mutex g_factory_mutex;
CredentialStoreFactory g_factory;
}  // namespace

void set_credential_store_factory(CredentialStoreFactory factory)
{
    std::lock_guard lock(g_factory_mutex);
    g_factory = std::move(factory);
}

std::shared_ptr<CredentialStore> make_credential_store()
{
    // The factory runs under this lock, so it must not call this function or the setter, which
    // would lock the same mutex again.
    std::lock_guard lock(g_factory_mutex);
    if (g_factory)
        return g_factory();
    return std::make_shared<KeychainCredentialStore>();
}

}  // namespace crv::engine
