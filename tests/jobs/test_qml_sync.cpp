#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

// GoogleTest finds this by argument-dependent lookup, so it stands in QString's global namespace
// and not in the anonymous one below.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << s.toStdString();
}

#include "qml_page_helpers.h"

namespace {

using namespace jobs_qml;

// Records the folders it is asked about and never answers by itself, which lets a test send a late
// answer for an older text.
class FakeVault : public QObject {
    Q_OBJECT
public:
    QStringList checked;
    Q_INVOKABLE void check_folder(const QString& path) { checked << path; }
signals:
    void pathChecked(const QString& path, bool inVault, bool deviceUpload, bool ok);
};

// The command methods append one string each to calls, with booleans written as 1 or 0, so a test
// can compare order and content together. For example, update_task_status(true, 3) is stored as
// "status 1 3".
class FakeEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* vault READ vault CONSTANT)
public:
    QString json = "[]";
    QStringList calls;
    FakeVault vault_obj;
    // Reading a property leaves ownership in C++. An object without a parent returned from an
    // invokable method could be deleted by the QML engine, which must not happen to a member.
    QObject* vault() { return &vault_obj; }
    Q_INVOKABLE QString get_sync_jobs_json() { return json; }
    Q_INVOKABLE QString get_setting(const QString& key, const QString& fallback)
    {
        // This home directory is what makes /home/me/Photos appear as ~/Photos.
        return key == "home_dir" ? QStringLiteral("/home/me") : fallback;
    }
    Q_INVOKABLE void submit_task(const QString& l, const QString& r, int t, bool s, const QString& m, const QString& j,
                                 bool k)
    {
        calls << QStringLiteral("submit %1|%2|%3|%4|%5|%6|%7").arg(l, r).arg(t).arg(s).arg(m, j).arg(k);
    }
    Q_INVOKABLE void update_job_settings(int i, const QString& m, const QString& j, bool k)
    {
        calls << QStringLiteral("settings %1|%2|%3|%4").arg(i).arg(m, j).arg(k);
    }
    Q_INVOKABLE void run_job_now(int i) { calls << QStringLiteral("run %1").arg(i); }
    Q_INVOKABLE void update_task_status(bool on, int i) { calls << QStringLiteral("status %1 %2").arg(on).arg(i); }
    Q_INVOKABLE void delete_task(int i) { calls << QStringLiteral("delete %1").arg(i); }
signals:
    void qmlSyncJobsChanged(const QString& jobsJson);
    void qmlUserAuthState(const QString& username, const QString& password, bool isConnected, const QString& reason);
};

// isVisible() is also false when a parent item is hidden. Hidden items keep their entry, so a
// position in the list still names the row.
QList<bool> shown(QQuickItem* root, const QString& name)
{
    QList<bool> out;
    for (QQuickItem* i : all(root, name))
        out << i->isVisible();
    return out;
}

// ASSERT_TRUE leaves only this function: if the file does not open, the test is marked failed but
// the caller carries on.
void write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

class SyncPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gui();
        engine_ptr = std::make_unique<QQmlEngine>();
        ASSERT_TRUE(dir.isValid());
        // The page and its dialog beside small stand-ins of the shared controls.
        for (const char* f : {"CorPageSync.qml", "CorPageHeader.qml", "CorSyncPopup.qml",
                              "CorSyncPopupSectionTitle.qml", "CorSyncPopupChoiceCard.qml",
                              "CorSyncPopupFolderField.qml", "CorSyncPopupDeleteQuestion.qml", "CorModalDialog.qml"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(CRV_SOURCE_DIR "/qml/") + f, dir.filePath(f)));
        const char* btn = "import QtQuick\nItem { property string text; property string iconName; property string "
                          "variant; property bool compact; signal clicked(); implicitWidth: 40; implicitHeight: 20 }\n";
        write(dir.filePath("CorButton.qml"), btn);
        write(dir.filePath("CorStatusPill.qml"),
              "import QtQuick\nItem { property string tone; property string text }\n");
        write(dir.filePath("CorCard.qml"), "import QtQuick\nRectangle {}\n");
        write(dir.filePath("CorIcon.qml"), "import QtQuick\nItem { property string name; property color color; "
                                           "property int size; property real strokeWidth; implicitWidth: size; "
                                           "implicitHeight: size }\n");
        write(dir.filePath("CorMenuButton.qml"), "import QtQuick\nItem { property string text; property string "
                                                 "iconName; property color textColor; signal clicked() }\n");
        write(dir.filePath("CorTextInput.qml"), "import QtQuick\nItem { property string text; property string "
                                                "placeholderText; implicitHeight: 30 }\n");
        write(dir.filePath("CorFilePicker.qml"),
              "import QtQuick\nItem { property string title; property bool selectFolder; property url "
              "selectedFolder; signal accepted()\n  function open() {} }\n");
        write(dir.filePath("CorSwitch.qml"), "import QtQuick\nItem { property bool checked; signal toggled() }\n");
        // openFor keeps the callback without running it; cancel drops it and unlock runs it once,
        // so a test decides how unlocking ends.
        write(dir.filePath("CorVaultUnlockDialog.qml"),
              "import QtQuick\nItem { objectName: \"unlockDialog\"; property var pending: null\n"
              "  function openFor(cb) { pending = cb }\n  function cancel() { pending = null }\n"
              "  function unlock() { if (pending) pending(); pending = null } }\n");
        write(dir.filePath("Host.qml"), "import QtQuick\nWindow { width: 1200; height: 800; visible: true\n"
                                        "  CorPageSync { objectName: \"page\"; anchors.fill: parent } }\n");
        for (const char* role : {"bg", "surface", "surfaceAlt", "border", "text", "muted", "accent", "accent2",
                                 "accentSoft", "success", "successSoft", "warning", "danger", "dangerSoft"})
            theme.insert(role, QColor("#224466"));
        theme.insert("radius", 10);
        theme.insert("radiusLarge", 14);
        theme.insert("fontDisplay", "Sans");
        theme.insert("dark", false);
        // The engine does not own these three objects. They must be set before load(), since the
        // page's bindings look them up while it is created.
        engine_ptr->rootContext()->setContextProperty("theme", &theme);
        engine_ptr->rootContext()->setContextProperty("i18n", &i18n);
        engine_ptr->rootContext()->setContextProperty("ftpEngine", &ftp);
    }

    // Returns the window's root item, or null after recording the QML errors, so callers must
    // check it. The caller of create() owns the result, which is why it is kept in window. Events
    // already queued are handled before a test reads the items.
    QQuickItem* load()
    {
        QQmlComponent c(engine_ptr.get(), QUrl::fromLocalFile(dir.filePath("Host.qml")));
        window.reset(qobject_cast<QQuickWindow*>(c.create()));
        EXPECT_TRUE(window) << c.errorString().toStdString();
        if (!window)
            return nullptr;
        QCoreApplication::processEvents();
        return window->contentItem();
    }
    QObject* page() { return window->findChild<QObject*>("page"); }
    QObject* popup() { return window->findChild<QObject*>("syncPopup"); }
    QQuickItem* popup_content() { return popup()->property("contentItem").value<QQuickItem*>(); }
    // Emits the signal directly, without a mouse event, so it also works on a hidden or disabled
    // button. Tests have to check those states separately.
    void click(QQuickItem* button) { QMetaObject::invokeMethod(button, "clicked"); }
    // Items of the row menus, which live outside the page's item tree until opened.
    QList<QQuickItem*> menu_items(const QString& name)
    {
        // findChildren follows QObject parents and not the visual tree, which is how unopened
        // menus are reached.
        QList<QQuickItem*> out;
        for (QQuickItem* more : all(window->contentItem(), "moreButton"))
            for (QObject* menu : more->findChildren<QObject*>("rowMenu"))
                collect(menu->property("contentItem").value<QQuickItem*>(), name, out);
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<QQmlEngine> engine_ptr;
    QQmlPropertyMap theme;
    Translator i18n;
    FakeEngine ftp;
    std::unique_ptr<QQuickWindow> window;
    void TearDown() override
    {
        // The window goes first because its items still use the engine. The engine goes next,
        // while the objects its context points to are alive; by member order theme, i18n and ftp
        // would be destroyed before it.
        window.reset();
        engine_ptr.reset();
    }
};

const char* kJobs = R"([
 {"index": 0, "localFolder": "/home/me/Photos", "remoteFolder": "/Backups/Photos", "backupType": 0, "syncType": "Backup to Corvane", "localToLocal": false, "running": true, "triggerMode": "change", "schedule": {}, "nextRunLabel": "", "lastRunLabel": "", "state": "syncing", "progress": 0.424, "filesTotal": 0, "message": "", "lastMessage": "", "keepAwakeActive": true, "vault": null, "vaultNote": ""},
 {"index": 1, "localFolder": "/data", "remoteFolder": "D", "backupType": 1, "localToLocal": false, "running": true, "triggerMode": "schedule", "schedule": {"repeat": "weekly", "days": [2, 0]}, "nextRunLabel": "tomorrow 02:00", "lastRunLabel": "", "state": "queued", "progress": 0.0, "filesTotal": 0, "message": "", "lastMessage": "", "vault": false, "vaultNote": ""},
 {"index": 2, "localFolder": "/home/me", "remoteFolder": "R", "backupType": 3, "localToLocal": false, "running": true, "triggerMode": "manual", "schedule": {}, "state": "locked", "progress": 0.0, "filesTotal": 0, "message": "Your Vault is locked", "lastMessage": "Your Vault is locked", "vault": true, "vaultNote": "Vault"},
 {"index": 3, "localFolder": "/home/meadow", "remoteFolder": "/home/me/copy", "backupType": 5, "localToLocal": true, "running": false, "triggerMode": "schedule", "schedule": {"repeat": "hourly", "every_hours": 6}, "state": "error", "progress": 0.0, "filesTotal": 0, "message": "Disk full", "lastMessage": "", "vault": null, "vaultNote": ""},
 {"index": 4, "localFolder": "/x", "remoteFolder": "X", "backupType": 2, "localToLocal": false, "running": true, "triggerMode": "schedule", "schedule": {"repeat": "weekly", "time": "07:30", "days": [4, 3, 2, 1, 0]}, "lastRunLabel": "today 09:00", "state": "done", "progress": 1.0, "filesTotal": 12, "message": "Up to date \u00b7 12 files transferred", "lastMessage": "", "vault": false, "vaultNote": ""}
])";

}  // namespace

TEST_F(SyncPageTest, RowsShowStatesTriggersAndTheirCommands)
{
    ftp.json = kJobs;
    QQuickItem* root = load();
    ASSERT_TRUE(root);
    // A queued job counts as syncing, so rows 0 and 1 make two; the locked and the failed row make
    // the two that need attention.
    EXPECT_EQ(texts(root, "pillSyncing"), QStringList{"2 syncing"});
    EXPECT_EQ(shown(root, "pillSyncing"), QList<bool>{true});
    EXPECT_EQ(texts(root, "pillAttention"), QStringList{"2 need attention"});
    EXPECT_EQ(texts(root, "pillDone"), QStringList{"1 up to date"});
    // Job 3 has running false, yet its error state puts it under attention, so nothing counts as
    // paused.
    EXPECT_EQ(shown(root, "pillPaused"), QList<bool>{false});
    EXPECT_FALSE(all(root, "emptyState").first()->isVisible());

    // Progress 0.424 is shown as 42%.
    EXPECT_EQ(texts(root, "jobState"),
              (QStringList{"Syncing \u00b7 42%", "Queued", "Your Vault is locked", "Needs attention", "Up to date"}));
    EXPECT_EQ(texts(root, "jobDetail"),
              (QStringList{"Checking files", "Waiting for another job to finish",
                           "Restoring a Vault needs your master key. You will be asked to unlock it.", "Disk full",
                           "Last run today 09:00 \u00b7 12 files transferred"}));
    // Day 0 is Monday: [2, 0] is sorted into "Mon, Wed", and the full set 0 to 4 becomes
    // "Weekdays". The missing time of job 1 shows as 02:00.
    EXPECT_EQ(texts(root, "jobTrigger"),
              (QStringList{"On file change", "Mon, Wed at 02:00", "Manual", "Every 6 hours", "Weekdays at 07:30"}));
    EXPECT_EQ(texts(root, "jobTriggerDetail")[1], "Next run tomorrow 02:00");
    EXPECT_EQ(texts(root, "jobLocal"), (QStringList{"~/Photos", "/data", "~", "~adow", "/x"}));
    EXPECT_EQ(texts(root, "jobRemote")[0], "Corvane / Backups/Photos");
    EXPECT_EQ(texts(root, "jobRemote")[3], "home/me/copy");  // one leading "/" is dropped for every job
    EXPECT_EQ(texts(root, "jobMode")[3], "LOCAL");
    // Each row's columns start where their header does and keep its width.
    for (const char* column : {"jobW", "triggerW", "actionsW"}) {
        QQuickItem* head = one(root, QString("jobHeader_") + column);
        ASSERT_TRUE(head) << column;
        // Scene coordinates are compared because x() is relative to an item's own parent.
        const QPointF at = head->mapToScene(QPointF(0, 0));
        for (QQuickItem* cell : all(root, QString("jobColumn_") + column)) {
            EXPECT_NEAR(cell->mapToScene(QPointF(0, 0)).x(), at.x(), 1.0) << column;
            EXPECT_NEAR(cell->width(), head->width(), 1.0) << column;
        }
    }
    // The locked, failed and done rows offer one of these three buttons each; the syncing and
    // queued rows offer none.
    EXPECT_EQ(shown(root, "unlockButton"), (QList<bool>{false, false, true, false, false}));
    EXPECT_EQ(shown(root, "retryButton"), (QList<bool>{false, false, false, true, false}));
    EXPECT_EQ(shown(root, "runButton"), (QList<bool>{false, false, false, false, true}));
    EXPECT_EQ(texts(root, "pauseButton")[3], "Resume");
    const QList<QQuickItem*> deletes = menu_items("deleteEntry");
    ASSERT_EQ(deletes.size(), 5);
    // Job 0 is syncing and cannot be deleted; job 1 is still queued and can.
    EXPECT_FALSE(deletes[0]->isEnabled());
    EXPECT_TRUE(deletes[1]->isEnabled());

    // Unlock runs the job only once the Vault is open.
    click(all(root, "unlockButton")[2]);
    QObject* unlock = window->findChild<QObject*>("unlockDialog");
    ASSERT_TRUE(unlock);
    // Cancelling drops the callback, so no run is sent and the second click has to ask again.
    QMetaObject::invokeMethod(unlock, "cancel");
    EXPECT_TRUE(ftp.calls.isEmpty());
    click(all(root, "unlockButton")[2]);
    QMetaObject::invokeMethod(unlock, "unlock");
    click(all(root, "pauseButton")[3]);
    click(deletes[1]);
    // Commands carry the job's index: job 2 runs, job 3 is switched on and job 1 is deleted. The
    // single run entry comes from the second, unlocked attempt.
    EXPECT_EQ(ftp.calls, (QStringList{"run 2", "status 1 3", "delete 1"}));

    // A text that does not parse keeps the list; an empty list shows the empty state.
    emit ftp.qmlSyncJobsChanged("{broken");
    EXPECT_EQ(texts(root, "jobState").size(), 5);
    emit ftp.qmlSyncJobsChanged("[]");
    EXPECT_TRUE(all(root, "emptyState").first()->isVisible());
    EXPECT_EQ(shown(root, "pillSyncing"), QList<bool>{false});
}

TEST_F(SyncPageTest, DialogChecksInputAndTheVaultAnswer)
{
    QQuickItem* root = load();
    ASSERT_TRUE(root);
    QObject* p = popup();
    ASSERT_TRUE(p);
    QMetaObject::invokeMethod(page(), "openNewJobDialog", Q_ARG(QVariant, QVariant("schedule")));
    EXPECT_EQ(p->property("triggerMode").toString(), "schedule");
    // Both folders are still empty; the source is reported first, and the remote folder once the
    // source is set.
    QMetaObject::invokeMethod(p, "submit");
    EXPECT_EQ(p->property("validationError").toString(), "Choose the source folder first.");
    p->setProperty("localFolderPath", "file:///home/me/Photos");
    QMetaObject::invokeMethod(p, "submit");
    EXPECT_EQ(p->property("validationError").toString(), "Enter the Corvane folder, for example Backups/Photos.");
    // Mirror and two-way never take the whole account; a backup may.
    for (const char* text : {"/", " // "}) {
        // Nothing is left of either text without its blanks and slashes, which stands for the
        // whole account.
        p->setProperty("remoteText", text);
        for (int mode : {2, 3}) {
            p->setProperty("modeIndex", mode);
            QMetaObject::invokeMethod(p, "submit");
            EXPECT_EQ(p->property("validationError").toString(),
                      "Mirror and two-way jobs cannot use the whole Corvane account. Choose a folder inside it, for "
                      "example Backups/Photos.");
        }
    }
    // %20 is a blank and %C3%A9 is é in UTF-8; the folder field must show both decoded.
    p->setProperty("localFolderPath", "file:///home/me/My%20Fotos%C3%A9");
    // The picture is taken only when CRV_QML_SHOT_DIR is set; the wait gives the window time to
    // draw.
    if (const QString shots = qEnvironmentVariable("CRV_QML_SHOT_DIR"); !shots.isEmpty()) {
        QTest::qWait(400);
        window->grabWindow().save(QDir(shots).filePath("sync-dialog-root-refused.png"));
    }
    p->setProperty("modeIndex", 0);
    EXPECT_TRUE(ftp.calls.isEmpty());
    // The picker's URL is shown as the folder's name.
    QStringList shown_paths;
    for (QQuickItem* t : all(popup_content(), "folderFieldText"))
        shown_paths << t->property("text").toString();
    EXPECT_TRUE(shown_paths.contains(QString::fromUtf8("/home/me/My Fotos\xc3\xa9")))
        << shown_paths.join('|').toStdString();
    p->setProperty("localFolderPath", "file:///home/me/Photos");

    // Only the text present 500 ms after the last change is checked, normalised.
    p->setProperty("remoteText", "Back");
    QCoreApplication::processEvents();
    p->setProperty("remoteText", "Backups//Photos/");
    EXPECT_TRUE(ftp.vault_obj.checked.isEmpty()) << "nothing is checked while the text changes";
    // Timed from just after the last change. The loop also ends after ten seconds, so a check that
    // never comes fails the test instead of hanging it.
    QElapsedTimer quiet;
    quiet.start();
    while (ftp.vault_obj.checked.isEmpty() && quiet.elapsed() < 10000)
        QTest::qWait(20);
    EXPECT_GE(quiet.elapsed(), 400) << "the check waits for a quiet moment";
    EXPECT_EQ(ftp.vault_obj.checked, QStringList{"Backups/Photos"});
    // This path differs from the current normalised text, so the answer is dropped and vaultState
    // stays empty.
    emit ftp.vault_obj.pathChecked("Back", true, true, true);  // an older text
    EXPECT_EQ(p->property("vaultState").toString(), "");
    emit ftp.vault_obj.pathChecked("Backups/Photos", true, false, true);
    EXPECT_EQ(p->property("vaultState").toString(), "vault");

    p->setProperty("modeIndex", 2);  // Mirror into a Vault is refused
    EXPECT_TRUE(p->property("vaultRefused").toBool());
    QMetaObject::invokeMethod(p, "submit");
    EXPECT_EQ(p->property("validationError").toString(),
              "Vault folders only work with Upload only or Download only for now.");
    p->setProperty("modeIndex", 0);
    // value(0) gives null for an empty list, which the next line can test.
    QQuickItem* note = all(popup_content(), "vaultNoteText").value(0);
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->property("text").toString().contains("by Corvane's server"));

    p->setProperty("repeat", "weekly");
    // Single digits are padded: the dialog's hour 2 and minute 7 go out as 02:07.
    p->setProperty("minute", 7);
    // From Monday to Friday, toggling 0 to 3 leaves [4], toggling 4 changes nothing, and adding 6
    // and 5 gives [4,5,6].
    for (int d : {0, 1, 2, 3, 4, 6, 5})  // the last day left (4) stays; the list goes out sorted
        QMetaObject::invokeMethod(p, "toggleDay", Q_ARG(QVariant, d));
    QMetaObject::invokeMethod(p, "submit");
    ASSERT_EQ(ftp.calls.size(), 1);
    // Both folders go out as entered, with the URL scheme and the double slash; the normalised
    // form served the Vault check. The refused submits above sent nothing, so this is the first
    // call.
    EXPECT_EQ(ftp.calls[0], R"(submit file:///home/me/Photos|Backups//Photos/|0|1|schedule|)"
                            R"({"repeat":"weekly","time":"02:07","days":[4,5,6]}|1)");

    // Editing sends only the run settings; a job without days edits Monday to Friday.
    QVariantMap job{{"index", 3},
                    {"localFolder", "/a"},
                    {"remoteFolder", "/r"},
                    {"triggerMode", "schedule"},
                    {"schedule", QVariantMap{{"repeat", "weekly"}, {"time", "x:15"}}},
                    {"keepAwake", false}};
    // The hour "x" is not a number and becomes 00, while the minute 15 is kept, so the time goes
    // out as 00:15.
    QMetaObject::invokeMethod(p, "openEdit", Q_ARG(QVariant, job));
    EXPECT_EQ(p->property("days").toList(), (QVariantList{0, 1, 2, 3, 4}));
    QMetaObject::invokeMethod(p, "submit");
    // A manual job sends an empty schedule text in place of the JSON.
    p->setProperty("triggerMode", "manual");
    QMetaObject::invokeMethod(p, "submit");
    // One submit from the new job and two settings calls from the edit.
    ASSERT_EQ(ftp.calls.size(), 3);
    EXPECT_EQ(ftp.calls[1], R"(settings 3|schedule|{"repeat":"weekly","time":"00:15","days":[0,1,2,3,4]}|0)");
    EXPECT_EQ(ftp.calls[2], "settings 3|manual||0");
}

#include "test_qml_sync.moc"
