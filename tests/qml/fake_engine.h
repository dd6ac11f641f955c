/*
 * Stands in for the engine behind the QML window, so a test can drive the window and check what it
 * asked for. Slots mostly append a text record or bump a counter, and answers come when the test
 * emits the matching signal. Controllers hang off the engine as properties and keep their own
 * logs. Folder requests go from the listing object into the engine's log, while answers travel
 * back through connections that turn the engine's signals into the listing's. Members are plain
 * public state, so a test sets them before the window reads them, or emits the change signal
 * itself.
 */
#pragma once
// Test double of the engine object as the window sees it: the same signal and slot names,
// answers scripted by the test, every call recorded.
#include <QDir>
#include <QUrl>
#include <utility>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "engine/first_listing.h"
#include "engine/folder_source.h"

// Vault controller whose state is set by the test. Its properties map straight onto members, and
// assigning a member from C++ emits nothing, so after changing `unlocked` or `key_version` the
// test has to emit `stateChanged` or `keysChanged` for bindings to update. Unlocking and key
// reading never complete by themselves here.
class FakeVault : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool unlocked MEMBER unlocked NOTIFY stateChanged)
    Q_PROPERTY(bool unlocking MEMBER unlocking NOTIFY stateChanged)
    Q_PROPERTY(int keyVersion MEMBER key_version NOTIFY keysChanged)
    Q_PROPERTY(bool deviceUpload MEMBER device_upload NOTIFY keysChanged)
public:
    bool device_upload = true;
    QStringList encrypted_codes;
    int audio_stops = 0;
    QList<bool> holds;  // what set_folder_open was told, in order
    bool unlocked = false;
    bool unlocking = false;
    int key_version = 0;
    // Counts `refresh_keys` calls; a refresh emits no `keysLoaded`, so the test supplies that
    // answer.
    int key_reads = 0;
    // One log for the recorded calls, fields joined by "|", in call order. Pipes inside an
    // argument are not escaped.
    QStringList vault_calls;
    QStringList vault_paths;  // what is_vault_path says yes to
public slots:
    void audio_stopped() { ++audio_stops; }
    void set_folder_open(bool open) { holds << open; }
    bool is_vault_path(const QString& path) { return vault_paths.contains(path); }
    bool is_encrypted_code(const QString& code) { return encrypted_codes.contains(code); }
    void refresh_keys() { ++key_reads; }
    // Accepts the password and changes nothing: `unlocked` and `unlocking` keep their values and
    // no record is left. The test plays the outcome with `unlockFinished` and the state signals.
    void unlock(const QString&) {}
    void cancel_unlock() {}
    void unlock_key_file(const QUrl&) {}
    void open_local_folder(const QString&) {}
    void save_copies(const QString& rows, const QUrl& folder)
    {
        // `toLocalFile` gives an empty string for a URL that is not a local file, so such a folder
        // leaves the record ending in a bare "|".
        vault_calls << "save_copies|" + rows + "|" + folder.toLocalFile();
    }
    void copy_share_link(const QString& row) { vault_calls << "copy_share_link|" + row; }
    void download_items(const QString& rows, const QUrl& folder)
    {
        vault_calls << "download_items|" + rows + "|" + folder.toLocalFile();
    }
    void create_vault(const QString& path) { vault_calls << "create_vault|" + path; }
    void encrypt_folder(const QString& id, const QString& path) { vault_calls << "encrypt_folder|" + id + "|" + path; }
    void check_folder(const QString& path) { vault_calls << "check_folder|" + path; }
    void cancel_task(const QString& token) { vault_calls << "cancel_task|" + token; }
    QString open_file(const QString& row)
    {
        vault_calls << "open_file|" + row;
        // The token is the same for each open, so the test can emit `previewReady` or `taskDone`
        // with "t1" without first reading it back. Two opens in one test therefore can't be told
        // apart by token, only by their order in `vault_calls`.
        return QStringLiteral("t1");
    }
    QString open_code(const QString& code, const QString& name = {})
    {
        Q_UNUSED(name);
        // Recorded under the name of `open_file`, so a test looks for "open_file|" plus the code
        // whichever of the two slots the page used. The name argument is left out of the record.
        vault_calls << "open_file|" + code;
        return QStringLiteral("t1");
    }
    void close_preview(const QString& temp_path) { vault_calls << "close_preview|" + temp_path; }
signals:
    void previewReady(QString token, QString kind, QString url, QString name, QString tempPath, QString remotePath);
    void notice(QString level, QString title, QString text, QString arg, QString task);
    void taskStarted(QString token, QString title, QString what);
    void taskProgress(QString token, double fraction);
    void taskDone(QString token, bool ok);
    void pathChecked(QString path, bool inVault, bool deviceUpload, bool ok);
    void keysChanged();
    void keysLoaded(bool ok, QString problem, QString title, QString message);
    void unlockFinished(bool ok, QString problem, QString title, QString message, QString hint);
    void downloadFinished(QString summaryJson);
    void locked();
    void stateChanged();
    void folderVaultState(QString path, bool inVault);
    void folderVaultChanged(QString path);
    void uploadsFinished(QString path);
};

// A Vault controller that also tells whether it is unlocked and how long it stays so.
class FakeLockableVault : public FakeVault {
    Q_OBJECT
    Q_PROPERTY(bool unlocked MEMBER unlocked NOTIFY stateChanged)
    Q_PROPERTY(int minutesLeft MEMBER minutes_left NOTIFY stateChanged)
    Q_PROPERTY(int thumbRev MEMBER thumb_rev NOTIFY thumbRevChanged)
    Q_PROPERTY(QStringList thumbTypes MEMBER thumb_types CONSTANT)
public:
    int locks = 0;
    // Hides the base class member of the same name, and the property is declared again above so
    // that QML reads this one. The base copy stays false: code that reaches `unlocked` through a
    // `FakeVault` reference sees that other value, so set the state through this class.
    bool unlocked = true;
    int minutes_left = -1;
    // Assigning it does not notify; emit `thumbRevChanged` afterwards so bindings read the new
    // number.
    int thumb_rev = 0;
    // Exposed as CONSTANT, so bindings are never told of a change. A test that wants other types
    // sets them before the page loads.
    QStringList thumb_types{"jpg", "jpeg", "png"};
    // Writes both members before the one signal, so a handler reading `unlocked` and `minutesLeft`
    // together never meets a new value beside an old one. It emits even when nothing changed.
    void set_state(bool open, int minutes)
    {
        unlocked = open;
        minutes_left = minutes;
        emit stateChanged();
    }
public slots:
    // Only counts the request. The vault remains unlocked until the test calls `set_state(false,
    // ...)`, and `locked` is not emitted either, which lets a test look at the time between
    // request and answer.
    void lock() { ++locks; }
signals:
    void thumbRevChanged();
};

// Version controller with three separate records: a counter for account loads, the raw change
// texts in `saved`, and the remaining calls in `asked`. Only `set_available` emits by itself;
// results such as `historyResult` or `restoreResult` come from the test.
class FakeVersions : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
public:
    bool _available = false;
    int loads = 0;
    QStringList saved;
    QStringList asked;  // history, restore, delete, download and resume calls
    bool available() const { return _available; }
    // Use this instead of assigning `_available`, since the property reads through the getter and
    // learns of a change only from the signal.
    void set_available(bool v)
    {
        _available = v;
        emit availableChanged();
    }
public slots:
    void load_account() { ++loads; }
    void save_account(const QString& changes) { saved << changes; }
    // Recorded as code and path with no leading word, unlike the other entries in `asked`: code
    // "c1" at "/a" gives "c1|/a", not "history|c1|/a".
    void history(const QString& code, const QString& path) { asked << code + "|" + path; }
    void restore_version(const QString& code, const QVariant&, const QString& = QString())
    {
        // Only the code is kept. The version argument is dropped here, as it is for delete and
        // download, so a test can tell which file was asked for but not which version.
        asked << "restore|" + code;
    }
    void delete_version(const QString& code, const QVariant&) { asked << "delete|" + code; }
    void download_version(const QString& code, const QString&, const QVariant&, const QString&)
    {
        asked << "download|" + code;
    }
    void resume_download(const QString& token) { asked << "resume|" + token; }
    void set_folder(const QString& fld_id, const QString& path, bool on)
    {
        // The inner parentheses are needed because "+" binds tighter than "?:". Folder "7" at "/a"
        // switched on gives "folder|7|/a|1".
        asked << "folder|" + fld_id + "|" + path + "|" + (on ? "1" : "0");
    }
signals:
    void itemSettingResult(QString path, QString key, bool ok, QString message, QString value);
    void availableChanged();
    void accountLoaded(bool ok, QString json, QString message);
    void accountSaved(bool ok, QString json, QString message);
    void historyResult(QString fileCode, bool ok, QString historyJson, QString message);
    void restoreResult(QString versionCode, int versionNo, bool ok, QString message);
    void deleteResult(QString versionCode, int versionNo, bool ok, QString message);
    void downloadResult(QString versionCode, bool ok, QString message);
    void unlockNeeded(QString token);
    void notice(QString level, QString title, QString text, QString arg);
};

// The sharing controllers as the file page reaches them: calls recorded, answers emitted by the test.
class FakeFolderSettings : public QObject {
    Q_OBJECT
public:
    QStringList calls;
public slots:
    void set_folder_links(const QString& path, bool shared, bool upload, const QString& key)
    {
        // Flags are written as "1" and "0". Path "/a", shared, no upload and key "k" gives
        // "set_folder_links|/a|1|0|k"; an empty key still leaves the trailing "|", so the field
        // count stays the same.
        calls << QStringList{"set_folder_links", path, shared ? "1" : "0", upload ? "1" : "0", key}.join('|');
    }
    void set_file_sharing(const QString& path, const QString& code, bool shared)
    {
        calls << QStringList{"set_file_sharing", path, code, shared ? "1" : "0"}.join('|');
    }
    // Keeps the path alone; neither the flag nor the password text reaches the log.
    void set_password(const QString& path, bool, const QString&) { calls << "set_password|" + path; }
    void set_color(const QString& fld_id, const QString& path, const QString& color)
    {
        calls << QStringList{"set_color", fld_id, path, color}.join('|');
    }
    void people_list(const QString& fld_id) { calls << "people_list|" + fld_id; }
    // These three people calls leave no trace in `calls`; only `people_list` does. The test still
    // answers them through `peopleResult` or `itemSettingResult`.
    void people_add(const QString&, const QString&) {}
    void people_remove(const QString&, const QString&) {}
    void people_remove_all(const QString&) {}
signals:
    void itemSettingResult(QString path, QString key, bool ok, QString message, QString value);
    void peopleResult(QString fldId, bool ok, QString usersJson, int maxPeople, QString message);
};

// Link expiry controller with one list for both slots. A request is stored as the raw JSON text
// and a copied link gets a "copy|" prefix, so the list also shows which came first.
class FakeLinkExpiry : public QObject {
    Q_OBJECT
public:
    QStringList requests;
public slots:
    void request(const QString& json) { requests << json; }
    void copy_link(const QString& link) { requests << "copy|" + link; }
signals:
    void expiryResult(QString path, QString purpose, bool ok, QString message, QString resultJson);
};

// Declared early because the two classes need each other: the engine holds the listing by value
// and needs its full definition, while the listing keeps only a reference. The listing's methods
// that call the engine are therefore defined below the engine.
class FakeEngine;

// The listing side as the file page's folder view reaches it: requests are recorded as the
// engine's slots would be; the test's answers, emitted as the engine's signals, come back here.
class FakeListing : public crv::engine::FolderSource {
    Q_OBJECT
public:
    // Runs while the engine itself is still being constructed, so it may only bind the reference.
    // Calling the engine from here would touch members that are not initialised yet.
    explicit FakeListing(FakeEngine& engine) : _engine(engine) {}
    void list_page(const QString& path, int page, int per_page, bool append) override;
    void list_trash() override;
    bool cancel_job(int id) override;

private:
    // Not owned. The listing is a member of the engine it refers to, so the reference lasts as
    // long as the listing does.
    FakeEngine& _engine;
};

// The engine object itself. The sub-controllers are value members handed out as pointers, so they
// live exactly as long as this object and must not be used after it is gone. Requests end up in
// `calls`, and a few settings are also stored, so that a later read returns what was saved.
class FakeEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* listing READ listing CONSTANT)
    Q_PROPERTY(QObject* firstListing READ firstListing CONSTANT)
    Q_PROPERTY(QObject* vault READ vault CONSTANT)
    Q_PROPERTY(QObject* versions READ versions CONSTANT)
    Q_PROPERTY(QObject* folderSettings READ folderSettings CONSTANT)
    Q_PROPERTY(QObject* linkExpiry READ linkExpiry CONSTANT)
public:
    // Wires the test's signals to the listing. `_listing` is already built at this point, since
    // members are initialised before the constructor body. With engine and listing in one thread
    // the connections are direct, so the page has had its answer by the time the test's `emit`
    // returns.
    explicit FakeEngine(const QString& language_dir) : _language_dir(language_dir)
    {
        using crv::engine::ListedPage;
        // The form that names its folder. Emitting ("/a", json, true, 1, 200, 350) passes on a
        // page for "/a" with more to come, page 1, 200 per page, 350 in total. The values are
        // placed by position, so a change in the field order of `ListedPage` has to be followed
        // here.
        connect(this, &FakeEngine::qmlRemoteFilesPageReadyForPath, &_listing,
                [this](const QString& path, const QString& json, bool more, int page, int per, int total) {
                    emit _listing.pageListed(ListedPage{path, nullptr, json, more, page, per, total});
                });
        // The same answer without a folder: the path goes out as an empty string, and the receiver
        // has to decide which folder it belongs to.
        connect(this, &FakeEngine::qmlRemoteFilesPageReady, &_listing,
                [this](const QString& json, bool more, int page, int per, int total) {
                    emit _listing.pageListed(ListedPage{QString(), nullptr, json, more, page, per, total});
                });
        connect(this, &FakeEngine::qmlRemoteFilesReady, &_listing, [this](const QString& json) {
            ListedPage whole{QString(), nullptr, json};
            // Marks the answer as a complete listing rather than one page; the paging fields keep
            // their defaults because this signal carries none.
            whole.whole = true;
            emit _listing.pageListed(whole);
        });
        connect(this, &FakeEngine::qmlFolderCountsReady, &_listing, [this](const QString& json) {
            // Text that is not valid JSON, or whose top level is not an object, becomes an empty
            // map, so the signal still goes out but with no counts.
            emit _listing.countsListed(QJsonDocument::fromJson(json.toUtf8()).toVariant().toMap());
        });
        // Signal connected to signal: path and URL pass through unchanged.
        connect(this, &FakeEngine::qmlThumbnailCached, &_listing, &FakeListing::thumbnailListed);
        // An answer: an item job's, as the browser's job gives it (its folder not known, its row
        // done when it worked), or one without a job, as the engine's listing side hears it.
        connect(this, &FakeEngine::qmlFileActionFinished, &_listing,
                [this](const QString& action, bool ok, const QString& message) {
                    using crv::engine::FileJobKind;
                    // The job kinds whose answers can be played back by name. A kind left out of
                    // this list would have its answer sent as `actionAnswered` instead of
                    // `jobAnswered`, so a new job kind needs an entry here too.
                    static const QList<FileJobKind> kinds = {
                        FileJobKind::CreateFolder, FileJobKind::Delete,     FileJobKind::DeleteForGood,
                        FileJobKind::Rename,       FileJobKind::Move,       FileJobKind::Copy,
                        FileJobKind::Restore,      FileJobKind::Sharing,    FileJobKind::CopyShareLink,
                        FileJobKind::Password,     FileJobKind::UploadLink, FileJobKind::Encrypt,
                        FileJobKind::Decrypt};
                    // The action text has to equal the engine's own label exactly, including case.
                    // Comparing with `file_job_label` rather than with literals keeps the test
                    // double in step when a label changes.
                    for (const FileJobKind k : kinds)
                        if (crv::engine::file_job_label(k) == action) {
                            crv::engine::FileJobResult r;
                            r.kind = k;
                            r.status = ok ? crv::engine::FileJobStatus::Done : crv::engine::FileJobStatus::Failed;
                            r.message = message;
                            // One placeholder row, however many rows the request had, so that
                            // exactly one of the two lists is non-empty: with ok true, `done`
                            // holds one row and `not_done` none; with ok false, the reverse.
                            crv::ServiceRow row;
                            row.path = "row";
                            (ok ? r.done : r.not_done).push_back(row);
                            emit _listing.jobAnswered(r);
                            // Ends here so that one answer is not delivered a second time as
                            // `actionAnswered`.
                            return;
                        }
                    // Reached when no label matched: the text is passed on as it came, with no job
                    // result built.
                    emit _listing.actionAnswered(action, ok, message);
                });
    }

    // Gets the engine under construction, which is fine because the listing only keeps the
    // reference.
    FakeListing _listing{*this};
    QObject* listing() { return &_listing; }
    // The rows the light shell draws before the file page: the engine's own, fed by the test.
    crv::engine::FirstListing first_listing;
    QObject* firstListing() { return &first_listing; }

    FakeVault _vault;
    FakeVersions _versions;
    // Exists beside `_vault` whichever one is in use. A test has to drive the one that `vault()`
    // returns, since state set on the other never reaches the window.
    FakeLockableVault _lockable;
    bool lockable_vault = false;  // set before load(): the window reads `vault` once
    QObject* vault() { return lockable_vault ? static_cast<QObject*>(&_lockable) : &_vault; }
    QObject* versions() { return &_versions; }
    FakeFolderSettings _folder_settings;
    FakeLinkExpiry _link_expiry;
    QObject* folderSettings() { return &_folder_settings; }
    QObject* linkExpiry() { return &_link_expiry; }

    QVariantMap settings;  // UI settings, without the ui_ prefix
    bool dark = true;
    // Raw JSON text, handed back as it is without being parsed; the default is an empty object, so
    // the page has something valid to read.
    QString advanced = "{}";
    QString patterns;
    QString mount_options = "{}";
    QStringList calls;  // "name|arg|arg"
    // Last job number given out, shared by all the many-row requests. The first job gets 1, and a
    // test can read this to know which id the page holds.
    int job_ids = 0;

    bool remembered = true;  // what password_remembered answers

    // Scripted answer of the update check: (available, version); empty version = failed check.
    bool update_available = false;
    QString update_version;

    // Joins name and arguments with "|". Without arguments the record is the bare name, while a
    // single empty argument gives the name followed by "|". Pipes inside arguments are not
    // escaped, so such a record splits into more fields.
    void note(const QString& name, const QStringList& args = {}) { calls << (QStringList{name} + args).join('|'); }
    // Matches the whole name, either alone or followed by "|". A plain prefix test would mix up
    // neighbours: asking for "delete_remote_item" must not return "delete_remote_items|2". The
    // order of the calls is kept.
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
    // Returns the notice and empties it in one step, so a second call gets an empty string.
    QString take_startup_notice() { return std::exchange(startup_notice, QString()); }
    void save_dark_mode(bool enabled)
    {
        // Stored as well as noted, so `get_dark_mode` agrees with the last save.
        dark = enabled;
        note("save_dark_mode", {enabled ? "true" : "false"});
    }
    QString get_setting(const QString& key, const QString& def = QString())
    {
        // Tests for the key, not for an empty value: a setting saved as "" comes back as "", and
        // `def` is used only when the key was never set. A bool preset by the test is read as
        // "true" or "false".
        return settings.contains(key) ? settings.value(key).toString() : def;
    }
    void save_setting(const QString& key, const QString& value)
    {
        settings[key] = value;
        note("save_setting", {key, value});
    }
    // Builds the language list from the real files in the directory, as a JSON array with English
    // first and the others by name. With no usable file the result is "[]".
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
            // Broken JSON gives an empty object, so its code is empty and the check below skips
            // the file instead of failing the list.
            const auto o = QJsonDocument::fromJson(f.readAll()).object();
            const auto code = o.value("code").toString();
            if (code.isEmpty())
                continue;
            // Missing fields fall back step by step: a file holding only the code "de" gets "de"
            // as both names and false for `rtl`. With a name but no native name, the name is used
            // twice.
            QJsonObject row{{"code", code},
                            {"name", o.value("name").toString(code)},
                            {"nativeName", o.value("nativeName").toString(o.value("name").toString(code))},
                            {"rtl", o.value("rtl").toBool(false)}};
            // English is held apart so that sorting can't move it.
            if (code == "en")
                en = row;
            else
                others << row;
        }
        // Sorts by `name`, not by the native name, and ignores case. The comparison goes by
        // character code rather than by locale, so a name starting with an accented letter lands
        // after those starting with "z".
        std::sort(others.begin(), others.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value("name").toString().toLower() < b.value("name").toString().toLower();
        });
        if (!en.isEmpty())
            rows.append(en);
        for (const auto& r : others)
            rows.append(r);
        return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
    }
    // Finds the file by its name, while `get_languages` goes by the code inside it, so "de" needs
    // a file called de.json for both to agree. A blank code means en.json. The log keeps the code
    // as given, before trimming.
    QString get_language_strings(const QString& code)
    {
        note("get_language_strings", {code});
        QFile f(QDir(_language_dir).filePath((code.trimmed().isEmpty() ? "en" : code.trimmed()) + ".json"));
        if (!f.open(QIODevice::ReadOnly))
            return "{}";
        const auto o = QJsonDocument::fromJson(f.readAll()).object();
        // A file that is broken or has no "strings" object gives "{}", the same as a file that
        // can't be opened.
        return QString::fromUtf8(QJsonDocument(o.value("strings").toObject()).toJson(QJsonDocument::Compact));
    }
    void try_connect(const QString& username, const QString& password) { note("try_connect", {username, password}); }
    void try_disconnect() { note("try_disconnect"); }
    bool password_remembered() { return remembered; }
    void cancel_all_transfers() { note("cancel_all_transfers"); }
    void check_for_updates()
    {
        note("check_for_updates");
        // Answers at once, inside the call, so `update_available` and `update_version` must be set
        // before the window asks. The call is noted first, so handlers of this signal already find
        // it in the log.
        emit qmlUpdateCheckResult(update_available, update_version, "https://site.invalid/pages/auto-sync");
    }
    void prepare_support_email() { note("prepare_support_email"); }
    void copy_text(const QString& text) { note("copy_text", {text}); }
    void refresh_usage() { note("refresh_usage"); }
    // The file page's requests are only recorded.
    void list_remote_files_page(const QString& path = "/", int page = 1, int per_page = 200, bool append = false)
    {
        // Numbers become text and `append` becomes "1" or "0"; a call with all defaults is noted
        // as "list_remote_files_page|/|1|200|0". The `FakeListing` requests arrive here too, so
        // both routes look the same in the log.
        note("list_remote_files_page", {path, QString::number(page), QString::number(per_page), append ? "1" : "0"});
    }
    void list_trash() { note("list_trash"); }
    void create_remote_folder(const QString& path) { note("create_remote_folder", {path}); }
    void delete_remote_item(const QString& path, bool, const QString& = QString())
    {
        // Only the path is noted. The unnamed arguments of this and the next slots are accepted to
        // match the calls but can't be checked from the log.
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
    // A request over many rows is noted as one, then row by row as the single slot would be.
    int bulk(const QString& name, const QString& single, const QVariantList& rows, const QStringList& more = {})
    {
        // The first record carries the row count and the extra arguments, then each row gets its
        // own. Switching "/a" and "/b" on gives "set_public_states|2|1", "set_public_state|/a|1"
        // and "set_public_state|/b|1". An empty list still leaves a record with 0 and uses up a
        // job id.
        note(name, QStringList{QString::number(rows.size())} + more);
        for (const QVariant& v : rows)
            note(single, QStringList{v.toMap().value("FullPath").toString()} + more);
        return ++job_ids;
    }
    int delete_remote_items(const QVariantList& rows)
    {
        return bulk("delete_remote_items", "delete_remote_item", rows);
    }
    int remove_remote_items_for_good(const QVariantList& rows)
    {
        return bulk("remove_remote_items_for_good", "remove_remote_item_for_good", rows);
    }
    int restore_remote_items(const QVariantList& rows)
    {
        // Rows are noted under the name of the single slot, `restore_remote_path`, so a test can
        // search for one name whether the page restored one item or many.
        return bulk("restore_remote_items", "restore_remote_path", rows);
    }
    int set_public_states(const QVariantList& rows, bool on)
    {
        return bulk("set_public_states", "set_public_state", rows, {on ? "1" : "0"});
    }
    int paste_remote_items(const QVariantList& rows, const QString& dst, const QString& mode)
    {
        // Doesn't go through `bulk`, because each row also needs its own name between destination
        // and mode. Copying "/a/x" named "x" to "/b" notes "paste_remote_path|/a/x|/b|x|" and the
        // mode, in the field order of the single slot.
        note("paste_remote_items", {QString::number(rows.size()), dst, mode});
        for (const QVariant& v : rows) {
            const QVariantMap m = v.toMap();
            note("paste_remote_path", {m.value("FullPath").toString(), dst, m.value("Name").toString(), mode});
        }
        return ++job_ids;
    }
    bool cancel_file_job(int id)
    {
        note("cancel_file_job", {QString::number(id)});
        // Reports success for any id, including one never given out. No job answer follows; the
        // test emits it.
        return true;
    }
    void share_and_copy_link(const QString& path, bool, const QString&, const QString&, const QString&)
    {
        note("share_and_copy_link", {path});
    }
    void upload_to_path(const QVariantList& items, const QString& remote = "/")
    {
        // The destination comes first because the number of items varies: "a" and "b" sent to "/x"
        // give "upload_to_path|/x|a|b".
        QStringList args{remote};
        for (const QVariant& v : items)
            args << v.toString();
        note("upload_to_path", args);
    }
    void create_new_file(const QString& folder, const QString& kind, const QString& name)
    {
        note("create_new_file", {folder, kind, name});
    }
    void set_public_state(const QString& path, bool, bool on) { note("set_public_state", {path, on ? "1" : "0"}); }
    void set_folder_upload_link(const QString& path, bool on)
    {
        note("set_folder_upload_link", {path, on ? "1" : "0"});
    }
    QString get_advanced_settings() { return advanced; }
    void save_advanced_settings(const QString& json)
    {
        // Kept as text, so the next `get_advanced_settings` returns exactly what was saved. The
        // mount options and exclude patterns below work in the same way.
        advanced = json;
        note("save_advanced_settings", {json});
    }
    QString get_rclone_mount_options() { return mount_options; }
    void save_rclone_mount_options(const QString& json)
    {
        mount_options = json;
        note("save_rclone_mount_options", {json});
    }
    // Notes the wish only; the mounted state reaches the window when the test emits
    // `qmlMountStatus`.
    void mount_webdav(bool mount) { note("mount_webdav", {mount ? "true" : "false"}); }
    void open_mount_folder() { note("open_mount_folder"); }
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
    void open_native_video_player(const QString& url, const QString& name)
    {
        note("open_native_video_player", {url, name});
    }
    void close_video_players() { note("close_video_players", {}); }
    void open_preview_outside(const QString& url, const QString& path) { note("open_preview_outside", {url, path}); }
    void preview_text_file(const QString& path, const QString& code, const QString& name)
    {
        note("preview_text_file", {path, code, name});
    }
    void edit_file_locally(const QString& path, const QString& code, const QString& name)
    {
        note("edit_file_locally", {path, code, name});
    }
    void save_text_file(const QString& path, const QString& code, const QString& name, const QString& text)
    {
        // The whole text goes into the record, line breaks included. It is the last field, so
        // pipes in it come after path, code and name.
        note("save_text_file", {path, code, name, text});
    }

signals:
    void qmlDataReady(QString username, QString password);
    void qmlUserAuthState(QString username, QString password, bool isConnected, QString reason);
    void qmlUserAuthDisconnected();
    void qmlLoginBusy(bool busy);
    void qmlServiceSignedIn(QString username);
    // The one signal in this class that a slot emits by itself; the others wait for the test.
    void qmlUpdateCheckResult(bool updateAvailable, QString version, QString downloadUrl);
    void qmlAccountInfoReady(QString accountJson);
    void qmlTransferStarted(QString name);
    void qmlTransferProgress(QString name, double progress, int filesDone, int filesTotal, QString message);
    void qmlTransferFinished(QString name, bool success, QString message);
    void qmlUsageReady(QString usageJson);
    // With a job's label as the action this also reaches the listing as a job result, otherwise as
    // a plain action answer.
    void qmlFileActionFinished(QString action, bool success, QString message);
    void qmlSupportLogReady(QString path);
    void qmlSyncJobsChanged(QString jobsJson);
    void qmlAudioUrlReady(QString remotePath, QString url, QString name, QString message);
    void qmlPreviewReady(QString url, QString kind, QString name, QString remotePath);
    void qmlPreviewStatus(QString remotePath, bool success, QString message);
    void qmlTextPreviewReady(QString remotePath, QString name, QString text, bool truncated);
    void qmlTrayAction(QString action, QString arg);
    void qmlUserNotifyFileUploadingDone();
    void qmlUploadProgress(double progress);
    void qmlRemoteFilesReady(QString filesJson);
    void qmlRemoteFilesPageReady(QString filesJson, bool hasMore, int page, int perPage, int total);
    void qmlRemoteFilesPageReadyForPath(QString remotePath, QString filesJson, bool hasMore, int page, int perPage,
                                        int total);
    void qmlFolderCountsReady(QString countsJson);
    void qmlThumbnailCached(QString fullPath, QString thumbnailUrl);
    void qmlMountStatus(bool mounted, QString message);
    void qmlFileCreated(QString folderPath, QString name);

private:
    // Read anew on each language call, so files a test adds later are seen.
    QString _language_dir;
};

// Defined here because the body needs the complete engine class, and `inline` because a header
// included in several sources would otherwise define it more than once.
inline void FakeListing::list_page(const QString& path, int page, int per_page, bool append)
{
    _engine.list_remote_files_page(path, page, per_page, append);
}

inline void FakeListing::list_trash()
{
    _engine.list_trash();
}

inline bool FakeListing::cancel_job(int id)
{
    // Passes the engine's answer straight back, so the cancel is noted in the engine's `calls`.
    return _engine.cancel_file_job(id);
}

// Stand-in for the tray icon: only its activation signal matters to the window.
class FakeTray : public QObject {
    Q_OBJECT
signals:
    void activated(int reason);
};
