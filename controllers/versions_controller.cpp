/*
 * Runs the file-version requests of the window: account settings, history, restore, delete, the
 * folder switch and downloads. A request becomes a job for a worker thread, which makes the
 * blocking service call and answers by signal. A download first fetches a link; a plain file, or
 * an encrypted one with the Vault unlocked, is then saved at once, while other encrypted files
 * wait in _pending under a token until resume_download or cancel_download. _lock guards the check
 * flags, the last-try time, _account and _pending, and it is released before signals go out or
 * jobs start. Shutdown raises _closing, which running downloads poll, then joins the workers.
 */
#include "controllers/versions_controller.h"
#include "base/service_row.h"

#include "base/json_truthy.h"

#include "controllers/plain_download.h"
#include "controllers/setting_answers.h"
#include "base/json_text.h"
#include "rclone/restored_ledger.h"
#include "vault/cor_vault.h"
#include "vault/errors.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

#include <pthread.h>

#include <chrono>
#include <limits>
#include <set>

Q_LOGGING_CATEGORY(lcVersions, "cor_versions")

namespace crv::versions {

using cor_folder_settings::flag;
using cor_folder_settings::SettingError;
using cor_folder_settings::value_text;
using cor_versions::to_int;
using cor_versions::versioned_name;
namespace fs = std::filesystem;

namespace {

// Bridges a QML argument to to_int, which reads Json. A type outside these cases, an invalid
// QVariant included, becomes null, so the caller's default applies.
Json json_of(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    case QMetaType::QString:
        return v.toString().toStdString();
    default:
        return nullptr;
    }
}

// The result signals carry the version number as int, so a wider value is pinned to the int limits
// instead of wrapping: 5000000000 becomes 2147483647.
int as_int(std::int64_t v)
{
    return static_cast<int>(
        std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QString json_text(const Json& j)
{
    return QString::fromStdString(crv::compact_json(j));
}

// Gives an empty string when obj is not an object, the key is missing, or json_truthy refuses the
// value, so callers need just one emptiness test.
std::string text_or_empty(const Json& obj, const char* key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || !crv::json_truthy(*it))
        return {};
    return value_text(*it);
}

}  // namespace

// The floor of 0 applies to the default as well as to the value read: -5 gives 0, and so does
// unreadable input with a default of -1.
std::int64_t VersionsController::count_of(const Json& value, std::int64_t def)
{
    return std::max<std::int64_t>(0, to_int(value, def));
}

VersionsController::VersionsController(std::unique_ptr<VersionsHost> host, const QString& db_path, QObject* parent)
    : QObject(parent)
    , _host(std::move(host))
{
    // Held as a function so that it can be replaced; _open_folder calls whatever is set here.
    _opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The ledger sits in the database's own folder: /home/a/settings.db gives
    // /home/a/restored_versions.json. Without a path _ledger stays null, which restore_version
    // checks before using it.
    if (!db_path.isEmpty()) {
        const QString file = QFileInfo(db_path).absoluteDir().filePath("restored_versions.json");
        _ledger = std::make_shared<RestoredLedger>(file.toStdString());
    }
    // savedTo is emitted from a worker. The automatic connection queues the slot to the
    // controller's own thread, so the folder is not opened from the worker.
    connect(this, &VersionsController::savedTo, this, &VersionsController::_open_folder);
    connect(_host.get(), &VersionsHost::accountInfoReady, this, &VersionsController::refresh_availability);
}

// The order matters: _closing must be set first so that a running download sees it through its
// cancelled callback and can stop, or the join would wait for the whole transfer. The join must
// end before the members go, because the jobs capture this.
VersionsController::~VersionsController()
{
    _closing = true;
    _workers.join_all();
}

// Seconds since the epoch unless _clock is set. Both the retry pause and the age of waiting
// downloads are measured with it.
double VersionsController::_now() const
{
    if (_clock)
        return _clock();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// With _spawn_threads off the job runs before this returns, on the caller's thread. Callers must
// therefore not hold _lock here: jobs take it themselves and std::mutex is not recursive.
void VersionsController::_spawn(std::function<void()> job, const std::string& name)
{
    _workers.spawn(std::move(job), name, !_spawn_threads);
}

bool VersionsController::wait_idle(double timeout)
{
    return _workers.wait_idle(timeout);
}

// Blocks until the service answers, so it belongs inside a worker job. The jobs catch SettingError
// and turn its text into the message of their result signal.
Json VersionsController::_call(const QString& op, const ApiParams& params)
{
    return cor_folder_settings::api_result(_host->api_get(op, params));
}

void VersionsController::_set_available(bool value)
{
    // exchange sets the new value and returns the old one in a single step, so when two workers
    // store the same value at once, just one of them sees a change and emits.
    if (_available.exchange(value) != value)
        emit availableChanged();
}

// Cheap to call repeatedly: it does nothing once an answer has been stored or while a check is
// running. After a failed check _asked is still false, so a later call tries again once the pause
// is over: a try at 1000 s blocks calls until 1060 s.
void VersionsController::ensure_checked()
{
    {
        std::lock_guard lock(_lock);
        if (_asked || _asking)
            return;
        if (_now() - _last_try < cor_versions::RETRY_SECONDS)
            return;
    }
    // Called after the lock scope has closed, since refresh_availability takes the same lock. It
    // tests _asking again, so two callers that both get this far still start one check.
    refresh_availability();
}

// Skips both the _asked test and the retry pause, so a new sign-in is checked at once. Only a
// check already under way holds it back.
void VersionsController::refresh_availability()
{
    {
        std::lock_guard lock(_lock);
        if (_asking)
            return;
        _asking = true;
        _last_try = _now();
    }
    _spawn(
        [this] {
            // Clears _asking however the job ends, by return or by exception. If the flag stayed
            // set, every later check would be turned away.
            struct Done {
                VersionsController* c;
                ~Done()
                {
                    std::lock_guard lock(c->_lock);
                    c->_asking = false;
                }
            } done{this};
            _read_account();
        },
        "CorVersionsAvailable");
}

// Returns the settings record, or no record and the error text. Shared by the availability check,
// which ignores the result, and load_account, which reports it.
std::pair<std::optional<Json>, std::string> VersionsController::_read_account()
{
    Json result;
    try {
        result = _call("account/versions", {});
    } catch (const SettingError& e) {
        // A failure leaves _account and _asked as they were: settings read earlier are kept, and a
        // first check that failed can be repeated by ensure_checked.
        _set_available(false);
        return {std::nullopt, e.text};
    }
    Json record = cor_versions::tidy_account(result);
    {
        std::lock_guard lock(_lock);
        _account = record;
        _asked = true;
    }
    // Emitted outside the lock, because a directly connected slot may call back into a method that
    // takes it.
    _set_available(record["available"].get<bool>());
    return {record, {}};
}

// Forgets what was learned about the account. With _last_try at 0 the next ensure_checked need not
// wait out the pause, and tokens given out earlier no longer find a download.
void VersionsController::reset()
{
    {
        std::lock_guard lock(_lock);
        _asked = false;
        _last_try = 0.0;
        _account.reset();
        _pending.clear();
    }
    _set_available(false);
}

void VersionsController::load_account()
{
    _spawn(
        [this] {
            const auto [record, message] = _read_account();
            if (!record)
                emit accountLoaded(false, "{}", QString::fromStdString(message));
            else
                emit accountLoaded(true, json_text(*record), QString());
        },
        "CorVersionsAccount");
}

// Sends just the settings named in the JSON object, so absent ones are not part of the request.
// Text that is not a JSON object, or one that yields no parameter, ends here without a signal.
void VersionsController::save_account(const QString& changes_json)
{
    // The false argument turns parse exceptions off; bad text comes back as a discarded value,
    // tested next.
    const Json changes = Json::parse(changes_json.toStdString(), nullptr, false);
    if (changes.is_discarded() || !changes.is_object())
        return;
    ApiParams params;
    if (const auto it = changes.find("on"); it != changes.end())
        params.append({"on", crv::json_truthy(*it) ? 1 : 0});
    // Unreadable input falls back to 10 and the result is then held to KEEP_RANGE: 250 is sent as
    // 100, 0 as 1.
    if (const auto it = changes.find("keep"); it != changes.end())
        params.append({"keep", qlonglong(std::clamp<std::int64_t>(to_int(*it, 10), cor_versions::KEEP_RANGE.first,
                                                                  cor_versions::KEEP_RANGE.second))});
    // Same treatment with a fallback of 30 and DAYS_RANGE: 400 is sent as 365.
    if (const auto it = changes.find("days"); it != changes.end())
        params.append({"days", qlonglong(std::clamp<std::int64_t>(to_int(*it, 30), cor_versions::DAYS_RANGE.first,
                                                                  cor_versions::DAYS_RANGE.second))});
    // A channels value that is neither a list nor empty is not a choice of keys: left out.
    if (const auto it = changes.find("channels"); it != changes.end() && (it->is_array() || !crv::json_truthy(*it))) {
        // Accepted keys are the built-in ones plus those in the last settings read, so a channel
        // the service lists but CHANNELS lacks can still be chosen.
        std::set<std::string> known;
        for (const auto& c : cor_versions::CHANNELS)
            known.insert(c.key);
        {
            std::lock_guard lock(_lock);
            if (_account)
                for (const Json& c : (*_account)["channels"])
                    known.insert(value_text(c["key"]));
        }
        // Keys keep the order of the input and unknown ones are dropped: ["web","nope","s3"]
        // becomes "web,s3". When nothing remains, "-" is sent in place of an empty text.
        std::string joined;
        if (it->is_array())
            for (const Json& k : *it) {
                const std::string key = value_text(k);
                if (known.count(key))
                    joined += (joined.empty() ? "" : ",") + key;
            }
        params.append({"channels", QString::fromStdString(joined.empty() ? "-" : joined)});
    }
    if (params.isEmpty())
        return;
    _spawn(
        [this, params] {
            Json result;
            try {
                result = _call("account/versions", params);
            } catch (const SettingError& e) {
                // A failed save reports the settings last read, so the receiver has a state to go
                // back to; "{}" means none have been read yet. The text is copied under the lock
                // and emitted after it.
                QString held = "{}";
                {
                    std::lock_guard lock(_lock);
                    if (_account)
                        held = json_text(*_account);
                }
                emit accountSaved(false, held, QString::fromStdString(e.text));
                return;
            }
            Json record = cor_versions::tidy_account(result);
            {
                std::lock_guard lock(_lock);
                // The service's answer replaces the held record, not the values asked for, and it
                // counts as a finished availability check too.
                _account = record;
                _asked = true;
            }
            _set_available(record["available"].get<bool>());
            emit accountSaved(true, json_text(record), QString());
        },
        "CorVersionsSave");
}

// A file code wins over the path. When the path is used, the code in the answering signal is
// empty.
void VersionsController::history(const QString& file_code, const QString& file_path)
{
    const QString code = file_code.trimmed();
    ApiParams params;
    if (!code.isEmpty())
        params.append({crv::service_keys::FILE_CODE, code});
    else
        params.append({"file_path", _host->api_path(file_path)});
    _spawn(
        [this, code, params] {
            try {
                const Json result = _call("file/versions", params);
                emit historyResult(code, true, json_text(cor_versions::tidy_history(result)), QString());
            } catch (const SettingError& e) {
                emit historyResult(code, false, "{}", QString::fromStdString(e.text));
            }
        },
        "CorVersionsHistory");
}

void VersionsController::restore_version(const QString& version_code, const QVariant& version_no,
                                         const QString& file_path)
{
    const QString code = version_code.trimmed();
    const int number = as_int(to_int(json_of(version_no), 0));
    // The arguments are captured by value, since the caller's references may be gone by the time
    // the worker runs.
    _spawn(
        [this, code, number, file_path] {
            try {
                _call("file/version_restore", {{"version_code", code}});
            } catch (const SettingError& e) {
                emit restoreResult(code, number, false, QString::fromStdString(e.text));
                return;
            }
            // Reached only after the service has restored the version. A ledger that can't be
            // written is therefore just logged, and the restore is still reported as done.
            if (_ledger && !file_path.isEmpty()) {
                try {
                    _ledger->note(file_path.toStdString());
                } catch (const std::exception& e) {
                    qCCritical(lcVersions).noquote() << "restored file not remembered:" << e.what();
                }
            }
            emit restoreResult(code, number, true, QString());
        },
        "CorVersionsRestore");
}

void VersionsController::delete_version(const QString& version_code, const QVariant& version_no)
{
    const QString code = version_code.trimmed();
    const int number = as_int(to_int(json_of(version_no), 0));
    _spawn(
        [this, code, number] {
            try {
                _call("file/version_delete", {{"version_code", code}});
            } catch (const SettingError& e) {
                emit deleteResult(code, number, false, QString::fromStdString(e.text));
                return;
            }
            emit deleteResult(code, number, true, QString());
        },
        "CorVersionsDelete");
}

// The folder is named by its id, or by its path when the id is empty or "0".
void VersionsController::set_folder(const QString& fld_id, const QString& path, bool on)
{
    _spawn(
        [this, fld_id, path, on] {
            ApiParams params{{"enabled", on ? 1 : 0}};
            if (!fld_id.isEmpty() && fld_id != "0")
                params.append({"fld_id", fld_id});
            else
                params.append({"folder_path", _host->api_path(path)});
            const QString asked = on ? "1" : "0";
            Json result;
            try {
                result = _call("folder/versions", params);
            } catch (const SettingError& e) {
                emit itemSettingResult(path, "versions", false, QString::fromStdString(e.text), asked);
                return;
            }
            // The state the service reports wins over the one asked for; if the answer has no
            // "enabled", the request is taken as carried out.
            const auto it = result.find("enabled");
            const bool state = it == result.end() ? on : flag(*it);
            emit itemSettingResult(path, "versions", true, QString(), state ? "1" : "0");
        },
        "CorVersionsFolder");
}

// The folder is not created here; _download does that before it picks a file name.
QString VersionsController::_folder() const
{
    if (!_download_dir.isEmpty())
        return _download_dir;
    return QDir(QDir::homePath()).filePath("Downloads/CorvaneSync");
}

// ---- Downloads ----

void VersionsController::download_version(const QString& version_code, const QString& file_name,
                                          const QVariant& version_no, const QString& remote_folder)
{
    // A blank code is dropped without a signal. A missing name becomes "file", a missing folder
    // "/" and an unreadable version number 1.
    const std::string code = version_code.trimmed().toStdString();
    if (code.empty())
        return;
    const std::int64_t number = to_int(json_of(version_no), 1);
    const std::string name = file_name.isEmpty() ? std::string("file") : file_name.toStdString();
    const std::string folder = remote_folder.isEmpty() ? std::string("/") : remote_folder.toStdString();
    _spawn([this, code, name, number, folder] { _link_job(code, name, number, folder); }, "CorVersionsDownload");
}

// Each failed download sends both signals: notice carries the text to show, downloadResult tells
// which version it was.
void VersionsController::_fail_download(const QString& code, const std::string& message)
{
    const QString m = QString::fromStdString(message);
    emit notice("error", QString(), m, QString());
    emit downloadResult(code, false, m);
}

// First half of a download: gets the direct link, gathers what _download needs into one Json job,
// then starts it or parks it until the Vault is open.
void VersionsController::_link_job(const std::string& code, const std::string& name, std::int64_t number,
                                   const std::string& remote_folder)
{
    const QString qcode = QString::fromStdString(code);
    Json result;
    try {
        result = _call("file/version_link", {{"version_code", qcode}});
    } catch (const SettingError& e) {
        _fail_download(qcode, e.text);
        return;
    }
    const std::string url = text_or_empty(result, "url");
    if (url.empty()) {
        _fail_download(qcode, cor_versions::T_NO_LINK);
        return;
    }
    Json job = Json::object();
    job["code"] = code;
    job["name"] = name;
    job["number"] = number;
    job["url"] = url;
    // Three outcomes: a missing, null or blank size is stored as null and later leaves link.size
    // unset, a readable one is stored as a number, and other text gives -1.
    const auto size = result.find("size");
    if (size == result.end() || size->is_null() ||
        (size->is_string() && QString::fromStdString(size->get<std::string>()).trimmed().isEmpty()))
        job["size"] = nullptr;
    else
        job["size"] = to_int(*size, -1);
    job[crv::service_keys::FILE_CODE] = text_or_empty(result, crv::service_keys::FILE_CODE);
    job["remote_folder"] = remote_folder;
    job["file_key"] = cor_folder_settings::trimmed(text_or_empty(result, "file_key"));
    const auto enc = result.find("encrypted");
    // A wrapped key alone is enough to treat the file as encrypted, even when the "encrypted" flag
    // is missing or off.
    job["encrypted"] = (enc != result.end() && flag(*enc)) || !job["file_key"].get<std::string>().empty();

    if (!job["encrypted"].get<bool>()) {
        _download(std::move(job));
        return;
    }
    cor_vault::CorVault* vault = _vault();
    if (vault && vault->is_unlocked()) {
        _download(std::move(job));
        return;
    }
    const QString token = QUuid::createUuid().toString(QUuid::Id128);
    {
        std::lock_guard lock(_lock);
        const double now = _now();
        // Parking a download also sweeps out those that have waited too long: one parked at 1000 s
        // goes when another is parked at 1900 s or later. erase returns the next entry, so the
        // loop steps forward only when it keeps one.
        for (auto it = _pending.begin(); it != _pending.end();) {
            if (now - it->second["at"].get<double>() >= cor_versions::PENDING_SECONDS)
                it = _pending.erase(it);
            else
                ++it;
        }
        job["at"] = now;
        _pending[token.toStdString()] = std::move(job);
    }
    // Sent after the lock is released: a slot that runs directly may call resume_download or
    // cancel_download, and both take _lock.
    emit unlockNeeded(token);
}

// Takes the job out of _pending under the lock, so a token works once; a second call, or one after
// cancel_download or reset, finds nothing and returns.
void VersionsController::resume_download(const QString& token)
{
    std::optional<Json> job;
    {
        std::lock_guard lock(_lock);
        const auto it = _pending.find(token.toStdString());
        if (it != _pending.end()) {
            job = std::move(it->second);
            _pending.erase(it);
        }
    }
    if (!job)
        return;
    _spawn([this, j = std::move(*job)] { _download(j); }, "CorVersionsDownload");
}

// Drops a download that is still waiting for the Vault. One already resumed has left _pending and
// is not affected.
void VersionsController::cancel_download(const QString& token)
{
    std::lock_guard lock(_lock);
    _pending.erase(token.toStdString());
}

cor_vault::CorVault* VersionsController::_vault()
{
    return _host->vault();
}

// Builds the callback that fetches a fresh link for the same version. It throws CorVaultError,
// which _download turns into the user's message, whereas _call would throw SettingError.
std::function<std::string()> VersionsController::_renewer(const std::string& code)
{
    return [this, code]() -> std::string {
        const auto answer = _host->api_get("file/version_link", {{"version_code", QString::fromStdString(code)}});
        if (answer && answer->is_object()) {
            const auto st = answer->find("status");
            const auto res = answer->find("result");
            // A link counts only with a numeric status of 200 and a non-empty text url inside a
            // result object; any other answer ends in EXPIRED.
            if (st != answer->end() && st->is_number() && !st->is_boolean() && st->get<double>() == 200.0 &&
                res != answer->end() && res->is_object()) {
                const auto url = res->find("url");
                if (url != res->end() && url->is_string() && !url->get<std::string>().empty())
                    return url->get<std::string>();
            }
        }
        throw cor_vault::CorVaultError(std::string(cor_vault::Problem::EXPIRED), "no new link");
    };
}

// The body sits in this source file without explicit instantiation, so only code here can use it.
template <class F>
void VersionsController::_transfer(F&& row)
{
    try {
        row(*_host);
    } catch (...) {
        // A transfer row is only a view; the download goes on without it.
    }
}

// As with the transfer rows, a failing host call is swallowed and the download goes on.
void VersionsController::_note_path(const QString& title, const QString& folder)
{
    try {
        _host->note_path(title, folder.isEmpty() ? QStringLiteral("/") : folder);
    } catch (...) {
    }
}

// The file is already saved when this runs, so a failure to show the folder is ignored. An empty
// _opener turns the step off.
void VersionsController::_open_folder(const QString& folder)
{
    try {
        if (_opener)
            _opener(QUrl::fromLocalFile(folder));
    } catch (...) {
    }
}

// Second half of a download, run inside a worker job: picks the target, shows a transfer row,
// saves the file and reports the outcome. For encrypted files it does not test the lock state
// again; errors from the Vault arrive as CorVaultError.
void VersionsController::_download(Json job)
{
    const QString code = QString::fromStdString(job["code"].get<std::string>());
    const std::int64_t number = job["number"].get<std::int64_t>();
    const std::string vname = versioned_name(job["name"].get<std::string>(), number);
    const QString folder = _folder();
    const QString title = QStringLiteral("Download %1").arg(QString::fromStdString(vname));
    cor_vault::CorVault* vault = _vault();
    const bool encrypted = job["encrypted"].get<bool>();
    // The address of this one byte serves as the owner mark. Live allocations have distinct
    // addresses, so downloads running at the same time never share a mark.
    const auto owner = std::make_unique<char>(0);
    // Pairs hold with release on every way out, exceptions included. It is declared after owner
    // and so destroyed before it, which keeps the mark valid during release. For a plain file v is
    // null and nothing is held.
    struct Hold {
        cor_vault::CorVault* v;
        const void* o;
        ~Hold()
        {
            if (v)
                v->release(o);
        }
    } hold{encrypted ? vault : nullptr, owner.get()};
    if (hold.v)
        hold.v->hold(owner.get());

    bool ok = false, started = false;
    std::string message;
    fs::path target;
    try {
        const fs::path dir = fs::u8path(folder.toStdString());
        fs::create_directories(dir);
        // The folder must exist by now, and the name carries the version number, so "Budget.xlsx"
        // at version 3 is tried as "Budget (v3).xlsx".
        target = unique_path(dir, vname);
        _transfer([&](VersionsHost& h) { h.transfer_started(title); });
        // Set only once the row has been announced. If creating the folder fails before this, no
        // finish is sent for a row that was never started.
        started = true;
        _note_path(title, QString::fromStdString(job["remote_folder"].get<std::string>()));

        VersionLink link;
        link.file_code = job[crv::service_keys::FILE_CODE].get<std::string>();
        // When the service named no file code, the version code stands in so that the link still
        // has one.
        if (link.file_code.empty())
            link.file_code = code.toStdString();
        link.name = job["name"].get<std::string>();
        link.url = job["url"].get<std::string>();
        if (!job["size"].is_null())
            link.size = job["size"].get<std::int64_t>();
        link.renew = _renewer(code.toStdString());
        const QString progress_text = encrypted ? QStringLiteral("Decrypting while it downloads") : QString();
        const Progress relay = [this, title, progress_text](double f) {
            _transfer([&](VersionsHost& h) { h.transfer_progress(title, f, progress_text); });
        };
        const Cancelled cancelled = [this] { return _closing.load(); };
        if (encrypted) {
            link.wrapped_key = job["file_key"].get<std::string>();
            // Thrown inside the try block, so a missing Vault follows the same path as any failed
            // download: the row is finished and the message sent.
            if (!vault)
                throw cor_vault::CorVaultError(std::string(cor_vault::Problem::LOCKED), "no Vault");
            _host->decrypt_version(vault, link, target, relay, cancelled);
        } else {
            download_plain_file(link, target, relay, cancelled);
        }
        ok = true;
    } catch (const cor_vault::CorVaultError& e) {
        // The handlers go from narrow to wide: system_error, which covers filesystem_error, is
        // itself a std::exception and would otherwise never reach the disk message.
        message = e.message();
    } catch (const std::system_error&) {
        message = cor_versions::T_DISK;
    } catch (const std::exception& e) {
        qCCritical(lcVersions).noquote() << "version download:" << e.what();
        message = cor_vault::problem_text(cor_vault::Problem::FAILED).second;
    }

    if (started) {
        // The title must be the same text as in transfer_started, as it is the only thing that
        // ties the row's calls together.
        const QString finished =
            ok ? (encrypted ? QStringLiteral("Saved as a decrypted copy") : QStringLiteral("Completed"))
               : QString::fromStdString(message);
        _transfer([&](VersionsHost& h) { h.transfer_finished(title, ok, finished); });
    }
    if (ok) {
        // The notice text keeps its %1; the folder travels beside it as the separate argument.
        // savedTo then leads to _open_folder.
        emit notice("info", QString(),
                    encrypted ? QString(cor_versions::T_SAVED_DECRYPTED) : QString(cor_versions::T_SAVED_PLAIN),
                    folder);
        emit savedTo(folder);
        emit downloadResult(code, true, QString::fromStdString(target.string()));
    } else {
        _fail_download(code, message);
    }
}

}  // namespace crv::versions
