#pragma once
#include "controllers/worker_frame.h"
// The window's way to file versions (QML: ftpEngine.versions). Every server
// call runs on a worker thread the controller owns; answers come back as signals.
#include "controllers/version_records.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class RestoredLedger;
struct VersionsTestAccess;
namespace cor_vault {
class CorVault;
}

namespace crv::versions {

using Json = nlohmann::ordered_json;
using ApiParams = QList<QPair<QString, QVariant>>;

// Where one version is read from.
struct VersionLink {
    std::string file_code;
    std::string name;
    std::string wrapped_key;  // empty for a plain file; never logged
    std::string url;
    std::optional<std::int64_t> size;
    std::function<std::string()> renew;  // a fresh direct link, or throws CorVaultError
};
using Progress = std::function<void(double)>;
using Cancelled = std::function<bool()>;

// What the controller needs of the engine and its neighbours. Calls come on
// the controller's workers unless said otherwise.
class VersionsHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // One call of the service API; nothing when no readable answer came. Blocks.
    virtual std::optional<Json> api_get(const QString& op, const ApiParams& params) = 0;
    // The service's form of a remote path; the path as it is unless the host knows better.
    virtual QString api_path(const QString& path) const { return path; }
    // The Vault of the Vault controller; throws std::runtime_error when there is no such controller.
    virtual cor_vault::CorVault* vault() = 0;
    // Saves one encrypted version into target (through target + ".part"); throws
    // CorVaultError or std::filesystem::filesystem_error.
    virtual void decrypt_version(cor_vault::CorVault* vault, const VersionLink& link,
                                 const std::filesystem::path& target, const Progress& progress,
                                 const Cancelled& cancelled) = 0;
    // The tray's memory of a transfer's remote folder.
    virtual void note_path(const QString& title, const QString& folder) = 0;
    // The transfer rows of a download.
    virtual void transfer_started(const QString& title) = 0;
    virtual void transfer_progress(const QString& title, double progress, const QString& message) = 0;
    virtual void transfer_finished(const QString& title, bool success, const QString& message) = 0;

signals:
    // GUI thread: a new sign-in; the service may now offer versions.
    void accountInfoReady();
};

class VersionsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)

signals:
    void availableChanged();
    void accountLoaded(bool ok, const QString& settingsJson, const QString& message);
    void accountSaved(bool ok, const QString& settingsJson, const QString& message);
    void historyResult(const QString& fileCode, bool ok, const QString& historyJson, const QString& message);
    void restoreResult(const QString& versionCode, int versionNo, bool ok, const QString& message);
    void deleteResult(const QString& versionCode, int versionNo, bool ok, const QString& message);
    void itemSettingResult(const QString& path, const QString& key, bool ok, const QString& message,
                           const QString& value);
    void unlockNeeded(const QString& token);
    void downloadResult(const QString& versionCode, bool ok, const QString& message);
    void notice(const QString& level, const QString& title, const QString& text, const QString& arg);
    void savedTo(const QString& folder);

public slots:
    void ensure_checked();
    void refresh_availability();
    void reset();
    void load_account();
    void save_account(const QString& changes_json);
    void history(const QString& file_code, const QString& file_path);
    void restore_version(const QString& version_code, const QVariant& version_no, const QString& file_path = {});
    void delete_version(const QString& version_code, const QVariant& version_no);
    void set_folder(const QString& fld_id, const QString& path, bool on);
    void download_version(const QString& version_code, const QString& file_name, const QVariant& version_no,
                          const QString& remote_folder);
    void resume_download(const QString& token);
    void cancel_download(const QString& token);

private slots:
    void _open_folder(const QString& folder);

public:
    static std::int64_t count_of(const Json& value, std::int64_t def = 0);

    // db_path: the settings database the ledger of restored files sits beside; empty: no ledger.
    explicit VersionsController(std::unique_ptr<VersionsHost> host, const QString& db_path = {},
                                QObject* parent = nullptr);
    // Stops running downloads and joins every worker.
    ~VersionsController() override;

    bool available() const { return _available.load(); }
    bool wait_idle(double timeout = 10.0);
    // The restores this controller records, which one-way runs read; null without a settings database.
    const std::shared_ptr<RestoredLedger>& ledger() const { return _ledger; }

private:
    friend struct ::VersionsTestAccess;

    // Returns the result map; throws cor_folder_settings::SettingError.
    Json _call(const QString& op, const ApiParams& params);
    void _set_available(bool value);
    std::pair<std::optional<Json>, std::string> _read_account();
    QString _folder() const;
    void _spawn(std::function<void()> job, const std::string& name);
    void _link_job(const std::string& code, const std::string& name, std::int64_t number,
                   const std::string& remote_folder);
    void _download(Json job);
    std::function<std::string()> _renewer(const std::string& code);
    cor_vault::CorVault* _vault();
    // A transfer row is only a view: a failing host call does not stop the download.
    template <class F>
    void _transfer(F&& row);
    void _note_path(const QString& title, const QString& folder);
    void _fail_download(const QString& code, const std::string& message);
    double _now() const;

    std::unique_ptr<VersionsHost> _host;
    std::mutex _lock;
    crv::controllers::WorkerFrame _workers{"cor_versions", "versions worker failed:"};
    std::atomic<bool> _available{false};
    std::atomic<bool> _closing{false};
    bool _asked = false;
    bool _asking = false;
    double _last_try = 0.0;
    std::optional<Json> _account;
    std::map<std::string, Json> _pending;
    std::shared_ptr<RestoredLedger> _ledger;
    // Tests run each job on the calling thread and set the download folder, the opener and the clock.
    bool _spawn_threads = true;
    QString _download_dir;  // empty: ~/Downloads/CorvaneSync
    std::function<void(const QUrl&)> _opener;
    // Test seam for the waiting downloads' age.
    std::function<double()> _clock;
};

}  // namespace crv::versions

using crv::versions::VersionsController;
