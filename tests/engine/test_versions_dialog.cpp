// The version history dialog against the real engine, its versions controller and
// the fake service's version histories.
#include "app/line_icon.h"
#include "files_fixture.h"
#include "support/controllers_access.h"
#include "page_host.h"
#include "support/fake_service/fake_versions.h"
#include "support/find_item.h"

#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

using namespace enginetest;
using crvtest::Json;

namespace {

using crvtest::find_named;

// Loads the real QML dialog around the fixture's engine. The fake service holds one file whose
// current version is 5 (2048 bytes), with 2 and 3 as older ones, so each test starts from a known
// history.
class VersionsDialogTest : public FilesTest {
protected:
    void SetUp() override
    {
        ensure_gui_app();
        FilesTest::SetUp();
        auto* controller = qobject_cast<VersionsController*>(engine->versions());
        ASSERT_TRUE(controller);
        // Downloads land in the test's own folder, and the opener does nothing, so no file manager
        // or viewer starts on the machine running the tests.
        VersionsTestAccess::set_download_dir(*controller, dir.filePath("dl"));
        VersionsTestAccess::set_opener(*controller, [](const QUrl&) {});
        history.add_file("fc1", "Docs/a.txt",
                         {{"version", 5}, {"size", 2048}, {"uploaded", "2020-10-27 14:02:11"}, {"source", "web"}},
                         Json::array({{{"code", "v2"}, {"version", 2}, {"size", 10}, {"body", "second try"}},
                                      {{"code", "v3"}, {"version", 3}, {"size", 9}, {"body", "third one"}}}),
                         {{"used_bytes", 19}, {"keep", 10}, {"days", 30}});
        crv::register_line_icon();
        qml = std::make_unique<QQmlEngine>();
        // Set before the component is created, since its bindings look up ftpEngine when they are
        // first evaluated.
        qml->rootContext()->setContextProperty("ftpEngine", engine.get());
        QQmlComponent c(qml.get());
        // The text comes from setData; the URL only gives it a place, so that types and relative
        // paths resolve in the qml folder as they do for the files there.
        c.setData(page_host(R"(CorVersionsDialog { objectName: "versionsDialog" })"),
                  QUrl::fromLocalFile(CRV_SOURCE_DIR "/qml/VersionsHost.qml"));
        host.reset(c.create());
        ASSERT_TRUE(host) << c.errorString().toStdString();
        dialog = find_named(host.get(), "versionsDialog");
        ASSERT_TRUE(dialog);
    }
    void TearDown() override
    {
        // Dialog first, then the QML engine it runs in, and last the base teardown: the QML holds
        // a plain pointer to the engine, and its bindings must be gone before that object is.
        host.reset();
        qml.reset();
        FilesTest::TearDown();
    }
    QJSValue older() { return dialog->property("older").value<QJSValue>(); }
    int older_count() { return older().property("length").toInt(); }
    // Finds an entry by version number, since positions shift as versions are deleted or restored.
    // A number not in the list gives an undefined value.
    QJSValue version(int number)
    {
        for (int i = 0; i < older_count(); ++i)
            if (older().property(i).property("version").toInt() == number)
                return older().property(i);
        return QJSValue();
    }
    // Calls a function of the dialog by name. Untyped parameters of a QML function are QVariants
    // to C++, so the script object travels wrapped in one. The result of invokeMethod is dropped:
    // a wrong name shows only in the checks that follow.
    void act(const char* fn, const QJSValue& v)
    {
        QMetaObject::invokeMethod(dialog, fn, Q_ARG(QVariant, QVariant::fromValue(v)));
    }
    QString status() { return dialog->property("statusText").toString(); }
    QString text_of(const char* name) { return find_named(host.get(), name)->property("text").toString(); }

    crvtest::FakeVersions history{fake};
    std::unique_ptr<QQmlEngine> qml;
    std::unique_ptr<QObject> host;
    QObject* dialog = nullptr;
};

}  // namespace

TEST_F(VersionsDialogTest, ListDownloadRestoreAndDelete)
{
    // Signals declared in QML have no C++ member to point to, hence the string form. Both spies
    // start before openFor and are never emptied, so later sizes are totals for the whole test.
    QSignalSpy loaded(dialog, SIGNAL(historyLoaded(QVariant, int, int)));
    QSignalSpy changed(dialog, SIGNAL(changed(QVariant)));
    QVariantMap row{{"Name", "a.txt"}, {"file_code", "fc1"}, {"FullPath", "Docs/a.txt"}};
    QMetaObject::invokeMethod(dialog, "openFor", Q_ARG(QVariant, row), Q_ARG(QVariant, "Docs/a.txt"));
    // loading is set within the openFor call itself, so the wait below cannot pass on the state
    // from before the call.
    EXPECT_TRUE(dialog->property("loading").toBool());
    ASSERT_TRUE(wait_until([&] { return !dialog->property("loading").toBool(); }));
    EXPECT_EQ(dialog->property("loadError").toString(), "");
    ASSERT_EQ(older_count(), 2);
    EXPECT_EQ(older().property(0).property("version").toInt(), 3);  // highest first
    EXPECT_EQ(text_of("versionsKept"), "Kept 30 days, last 10 versions.");
    EXPECT_EQ(text_of("versionsUsed"), "Older versions use 19 B of your storage.");
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.at(0).at(1).toInt(), 2);
    EXPECT_EQ(loaded.at(0).at(2).toInt(), 5);
    EXPECT_EQ(fake.requests_for("file/versions").at(0).param("file_code"), "fc1");

    // A download takes a new name and never replaces a file that is there.
    QDir().mkpath(dir.filePath("dl"));
    // Takes the name the download of version 3 would want, with other content, so a replaced file
    // would be noticed.
    QFile taken(dir.filePath("dl/a (v3).txt"));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("mine");
    taken.close();
    act("downloadVersion", version(3));
    act("downloadVersion", version(3));  // a second click starts nothing
    ASSERT_TRUE(wait_until([&] { return status().startsWith("Saved 1 file to"); }, 10000)) << status().toStdString();
    EXPECT_EQ(fake.count("file/version_link"), 1u);
    QFile again(dir.filePath("dl/a (v3).txt"));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), "mine");
    QStringList saved = QDir(dir.filePath("dl")).entryList(QDir::Files);
    // With the planted file left out, exactly one must remain. Its name is only checked to begin
    // with "a (v3)", which leaves open how a free name is found.
    saved.removeAll("a (v3).txt");
    ASSERT_EQ(saved.size(), 1) << saved.join(',').toStdString();
    QFile fresh(dir.filePath("dl/" + saved.first()));
    ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
    EXPECT_EQ(fresh.readAll(), "third one");
    EXPECT_TRUE(saved.first().startsWith("a (v3)")) << saved.first().toStdString();
    // The tray's recent list opens the file's remote folder for this download.
    EXPECT_EQ(engine->tray_status()->transfer_finished("Download a (v3).txt", true).path, "Docs");

    // Delete asks first, in the row.
    act("askDelete", version(2));
    EXPECT_EQ(dialog->property("deleteAsk").toString(), "v2");
    EXPECT_TRUE(fake.requests_for("file/version_delete").empty());
    act("doDelete", version(2));
    ASSERT_TRUE(wait_until([&] { return status() == "Version deleted" && older_count() == 1; }));
    EXPECT_EQ(history.codes("Docs/a.txt"), std::vector<std::string>{"v3"});
    EXPECT_EQ(fake.requests_for("file/version_delete").at(0).param("version_code"), "v2");
    // The 19 bytes from before less the 10 of version 2.
    EXPECT_EQ(text_of("versionsUsed"), "Older versions use 9 B of your storage.");

    // Restore asks too, then the file's history is read again by its path.
    act("askRestore", version(3));
    EXPECT_EQ(dialog->property("restoreAsk").toString(), "v3");
    EXPECT_EQ(dialog->property("deleteAsk").toString(), "");
    act("doRestore", version(3));
    act("doRestore", version(3));  // one at a time
    ASSERT_TRUE(wait_until([&] { return status() == "v3 is the current version now" && changed.size() == 1; }));
    EXPECT_EQ(fake.count("file/version_restore"), 1u);
    EXPECT_EQ(history.current("Docs/a.txt"), 3);
    // A total: the first load and those that followed the delete and the restore.
    ASSERT_TRUE(wait_until([&] { return loaded.size() == 3; }));
    EXPECT_EQ(fake.requests_for("file/versions").back().param("file_path"), "Docs/a.txt");
    // The restored file has a new code, which the dialog must take over from the answer; the path
    // stays the same across a restore.
    EXPECT_EQ(dialog->property("fileCode").toString(), "fc1-r");
    EXPECT_EQ(loaded.last().at(2).toInt(), 3);
    // Version 5, current until now, heads the older list; its 2048 bytes are the 2.0 KB below.
    EXPECT_EQ(older().property(0).property("version").toInt(), 5);
    // The newer copy is an older version now: what they take is read again.
    EXPECT_EQ(text_of("versionsUsed"), "Older versions use 2.0 KB of your storage.");
}

TEST_F(VersionsDialogTest, AFileWithoutHistoryOrAFailedQuestion)
{
    QVariantMap row{{"Name", "gone.txt"}, {"file_code", "nope"}};
    QMetaObject::invokeMethod(dialog, "openFor", Q_ARG(QVariant, row), Q_ARG(QVariant, "gone.txt"));
    ASSERT_TRUE(wait_until([&] { return !dialog->property("loading").toBool(); }));
    // A code the service does not know ends the loading with an error text, and the retention line
    // stays hidden.
    EXPECT_EQ(dialog->property("loadError").toString(), "File not found");
    EXPECT_TRUE(find_named(host.get(), "versionsLoadError")->property("visible").toBool());
    EXPECT_FALSE(find_named(host.get(), "versionsKept")->property("visible").toBool());

    // One version and one day reach the singular wording, and an empty older list hides the
    // storage line.
    history.add_file("solo", "solo.txt", {{"version", 1}}, Json::array(), {{"keep", 1}, {"days", 1}});
    const QVariantMap solo{{"Name", "solo.txt"}, {"file_code", "solo"}};
    QMetaObject::invokeMethod(dialog, "openFor", Q_ARG(QVariant, solo), Q_ARG(QVariant, "solo.txt"));
    ASSERT_TRUE(wait_until([&] { return !dialog->property("loading").toBool(); }));
    EXPECT_TRUE(find_named(host.get(), "versionsNone")->property("visible").toBool());
    EXPECT_FALSE(find_named(host.get(), "versionsUsed")->property("visible").toBool());
    EXPECT_EQ(text_of("versionsKept"), "Kept 1 day, last version.");

    // A Vault version needs the Vault: the dialog hands the unlock to the window and saves nothing yet.
    QSignalSpy unlock(dialog, SIGNAL(vaultUnlockNeeded(QString)));
    history.add_file("vf", "Vault/s.txt", {{"version", 2}},
                     Json::array({{{"code", "vs1"}, {"version", 1}, {"body", "sealed"}, {"encrypted", 1}}}));
    const QVariantMap sealed{{"Name", "s.txt"}, {"file_code", "vf"}};
    QMetaObject::invokeMethod(dialog, "openFor", Q_ARG(QVariant, sealed), Q_ARG(QVariant, "Vault/s.txt"));
    // The file before had no older versions, so a count of 1 can only come from the new answer.
    ASSERT_TRUE(wait_until([&] { return older_count() == 1; }));
    act("downloadVersion", version(1));
    ASSERT_TRUE(wait_until([&] { return unlock.size() == 1; }));
    EXPECT_FALSE(dialog->property("statusError").toBool());
    EXPECT_TRUE(QDir(dir.filePath("dl")).entryList(QDir::Files).isEmpty());
}
