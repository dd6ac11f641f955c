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
namespace cor_vault {
class CorVault;
}

namespace crv::versions {

using Json = nlohmann::ordered_json;
using ApiParams = QList<QPair<QString, QVariant>>;
using ApiGet = std::function<std::optional<Json>(const QString& op, const ApiParams& params)>;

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
// Saves one version into target (through target + ".part"); throws
// CorVaultError or std::filesystem::filesystem_error.
using Reader =
    std::function<void(cor_vault::CorVault* vault, const VersionLink& link, const std::filesystem::path& target,
                       const Progress& progress, const Cancelled& cancelled)>;

// What the controller needs of the engine and its neighbours.
struct VersionsServices {
    ApiGet api_get;                                             // required; blocks
    std::function<QString(const QString&)> normalize_api_path;  // optional
    QString db_path;                                            // empty: no ledger
    // The Vault of the Vault UI controller; empty when there is no such controller.
    std::function<cor_vault::CorVault*()> vault;
    // The decrypting reader of a Vault file; empty: a Vault version cannot be read.
    Reader decrypt_version;
    // The reader of a plain file; empty: the built-in ranged HTTPS reader.
    Reader download_plain;
    // The tray's memory of a transfer's remote folder; optional.
    std::function<void(const QString& title, const QString& folder)> note_path;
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
    void _savedTo(const QString& folder);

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
    void _open_folder(const QString& folder);
    void _account_info_ready(const QString& json = {});

public:
    static std::int64_t count_of(const Json& value, std::int64_t def = 0);

    // engine: the object whose transfer signals announce downloads (may be null).
    VersionsController(QObject* engine, VersionsServices services, QObject* parent = nullptr);
    // Stops running downloads and joins every worker.
    ~VersionsController() override;

    bool available() const { return _available.load(); }
    bool wait_idle(double timeout = 10.0);

    // Returns the result map; throws cor_folder_settings::SettingError.
    Json _call(const QString& op, const ApiParams& params);
    QString _path(const QString& path) const;
    void _set_available(bool value);
    std::pair<std::optional<Json>, std::string> _read_account();
    QString _folder() const;

    QObject* const engine;
    bool spawn_threads = true;
    QString download_dir;  // empty: ~/Downloads/CorvaneSync
    std::function<void(const QUrl&)> opener;
    std::shared_ptr<RestoredLedger> ledger;  // null without a settings database
    // Test seam for the waiting downloads' age.
    std::function<double()> clock;

private:
    void _spawn(std::function<void()> job, const std::string& name);
    void _link_job(const std::string& code, const std::string& name, std::int64_t number,
                   const std::string& remote_folder);
    void _download(Json job);
    std::function<std::string()> _renewer(const std::string& code);
    cor_vault::CorVault* _vault();
    void _transfer(const char* signal, const QVariantList& args);
    void _note_path(const QString& title, const QString& folder);
    void _fail_download(const QString& code, const std::string& message);
    double _now() const;

    VersionsServices _services;
    std::mutex _lock;
    crv::controllers::WorkerFrame _workers{"cor_versions", "versions worker failed:"};
    std::atomic<bool> _available{false};
    std::atomic<bool> _closing{false};
    bool _asked = false;
    bool _asking = false;
    double _last_try = 0.0;
    std::optional<Json> _account;
    std::map<std::string, Json> _pending;
};

}  // namespace crv::versions

using crv::versions::VersionsController;
