#pragma once
// Test double of the engine object as the window sees it: the same signal and slot names,
// answers scripted by the test, every call recorded.
#include <QDir>
#include <utility>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class FakeVault : public QObject {
    Q_OBJECT
public:
    QStringList encrypted_codes;
    int audio_stops = 0;
public slots:
    void audio_stopped() { ++audio_stops; }
    bool is_encrypted_code(const QString& code) { return encrypted_codes.contains(code); }
signals:
    void locked();
    void stateChanged();
};

class FakeVersions : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
public:
    bool _available = false;
    int loads = 0;
    QStringList saved;
    bool available() const { return _available; }
    void set_available(bool v)
    {
        _available = v;
        emit availableChanged();
    }
public slots:
    void load_account() { ++loads; }
    void save_account(const QString& changes) { saved << changes; }
signals:
    void availableChanged();
    void accountLoaded(bool ok, QString json, QString message);
    void accountSaved(bool ok, QString json, QString message);
};

class FakeEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* vault READ vault CONSTANT)
    Q_PROPERTY(QObject* versions READ versions CONSTANT)
public:
    explicit FakeEngine(const QString& language_dir) : _language_dir(language_dir) {}

    FakeVault _vault;
    FakeVersions _versions;
    QObject* vault() { return &_vault; }
    QObject* versions() { return &_versions; }

    QVariantMap settings;  // UI settings, without the ui_ prefix
    bool dark = true;
    QString advanced = "{}";
    QString patterns;
    QStringList calls;  // "name|arg|arg"

    // Scripted answer of the update check: (available, version); empty version = failed check.
    bool update_available = false;
    QString update_version;

    void note(const QString& name, const QStringList& args = {}) { calls << (QStringList{name} + args).join('|'); }
    QStringList calls_named(const QString& name) const
    {
        QStringList out;
        for (const auto& c : calls)
            if (c == name || c.startsWith(name + "|"))
                out << c;
        return out;
    }

    QString startup_notice;  // given once, as the engine does

public slots:
    bool get_dark_mode() { return dark; }
    QString take_startup_notice() { return std::exchange(startup_notice, QString()); }
    void save_dark_mode(bool enabled)
    {
        dark = enabled;
        note("save_dark_mode", {enabled ? "true" : "false"});
    }
    QString get_setting(const QString& key, const QString& def = QString())
    {
        return settings.contains(key) ? settings.value(key).toString() : def;
    }
    void save_setting(const QString& key, const QString& value)
    {
        settings[key] = value;
        note("save_setting", {key, value});
    }
    QString get_languages()
    {
        QJsonArray rows;
        QDir dir(_language_dir);
        QJsonObject en;
        QList<QJsonObject> others;
        for (const auto& name : dir.entryList({"*.json"}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const auto o = QJsonDocument::fromJson(f.readAll()).object();
            const auto code = o.value("code").toString();
            if (code.isEmpty())
                continue;
            QJsonObject row{{"code", code},
                            {"name", o.value("name").toString(code)},
                            {"nativeName", o.value("nativeName").toString(o.value("name").toString(code))},
                            {"rtl", o.value("rtl").toBool(false)}};
            if (code == "en")
                en = row;
            else
                others << row;
        }
        std::sort(others.begin(), others.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value("name").toString().toLower() < b.value("name").toString().toLower();
        });
        if (!en.isEmpty())
            rows.append(en);
        for (const auto& r : others)
            rows.append(r);
        return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
    }
    QString get_language_strings(const QString& code)
    {
        note("get_language_strings", {code});
        QFile f(QDir(_language_dir).filePath((code.trimmed().isEmpty() ? "en" : code.trimmed()) + ".json"));
        if (!f.open(QIODevice::ReadOnly))
            return "{}";
        const auto o = QJsonDocument::fromJson(f.readAll()).object();
        return QString::fromUtf8(QJsonDocument(o.value("strings").toObject()).toJson(QJsonDocument::Compact));
    }
    void try_connect(const QString& username, const QString& password) { note("try_connect", {username, password}); }
    void try_disconnect() { note("try_disconnect"); }
    void check_for_updates()
    {
        note("check_for_updates");
        emit qmlUpdateCheckResult(update_available, update_version, "https://site.invalid/pages/auto-sync");
    }
    void prepare_support_email() { note("prepare_support_email"); }
    void copy_text(const QString& text) { note("copy_text", {text}); }
    void refresh_usage() { note("refresh_usage"); }
    // The file page's requests are only recorded.
    void list_remote_files_page(const QString& path = "/", int page = 1, int per_page = 200, bool append = false)
    {
        note("list_remote_files_page", {path, QString::number(page), QString::number(per_page), append ? "1" : "0"});
    }
    void list_trash() { note("list_trash"); }
    void create_remote_folder(const QString& path) { note("create_remote_folder", {path}); }
    void delete_remote_item(const QString& path, bool, const QString& = QString())
    {
        note("delete_remote_item", {path});
    }
    void rename_remote_item(const QString& path, const QString& name, bool, const QString& = QString(), int = 0)
    {
        note("rename_remote_item", {path, name});
    }
    void paste_remote_path(const QString& src, const QString& dst, const QString& name, const QString& mode, bool,
                           const QString& = QString(), int = 0)
    {
        note("paste_remote_path", {src, dst, name, mode});
    }
    void download_remote_path(const QString& path, const QString& name, bool)
    {
        note("download_remote_path", {path, name});
    }
    void restore_remote_path(const QString& path, bool) { note("restore_remote_path", {path}); }
    void share_and_copy_link(const QString& path, bool, const QString&, const QString&, const QString&)
    {
        note("share_and_copy_link", {path});
    }
    void upload_to_path(const QVariantList&, const QString& remote = "/") { note("upload_to_path", {remote}); }
    QString get_advanced_settings() { return advanced; }
    void save_advanced_settings(const QString& json)
    {
        advanced = json;
        note("save_advanced_settings", {json});
    }
    QString get_rclone_exclude_patterns() { return patterns; }
    void save_rclone_exclude_patterns(const QString& raw)
    {
        patterns = raw;
        note("save_rclone_exclude_patterns", {raw});
    }
    void request_audio_url(const QString& path, const QString& code, const QString& link, const QString& name)
    {
        note("request_audio_url", {path, code, link, name});
    }
    void preview_remote_file_with_meta(const QString& path, const QString& code, const QString& link,
                                       const QString& thumb, const QString& name)
    {
        note("preview_remote_file_with_meta", {path, code, link, thumb, name});
    }

signals:
    void qmlDataReady(QString username, QString password);
    void qmlUserAuthState(QString username, QString password, bool isConnected, QString reason);
    void qmlUserAuthDisconnected();
    void qmlLoginBusy(bool busy);
    void qmlUpdateCheckResult(bool updateAvailable, QString version, QString downloadUrl);
    void qmlAccountInfoReady(QString accountJson);
    void qmlTransferStarted(QString name);
    void qmlTransferProgress(QString name, double progress, int filesDone, int filesTotal, QString message);
    void qmlTransferFinished(QString name, bool success, QString message);
    void qmlUsageReady(QString usageJson);
    void qmlFileActionFinished(QString action, bool success, QString message);
    void qmlSupportLogReady(QString path);
    void qmlSyncJobsChanged(QString jobsJson);
    void qmlAudioUrlReady(QString remotePath, QString url, QString name, QString message);
    void qmlTrayAction(QString action, QString arg);
    void qmlUserNotifyFileUploadingDone();
    void qmlUploadProgress(double progress);
    void qmlRemoteFilesPageReady(QString filesJson, bool hasMore, int page, int perPage, int total);
    void qmlRemoteFilesPageReadyForPath(QString remotePath, QString filesJson, bool hasMore, int page, int perPage,
                                        int total);
    void qmlFolderCountsReady(QString countsJson);
    void qmlThumbnailCached(QString fullPath, QString thumbnailUrl);

private:
    QString _language_dir;
};

// Stand-in for the tray icon: only its activation signal matters to the window.
class FakeTray : public QObject {
    Q_OBJECT
signals:
    void activated(int reason);
};
