// The file page against the real engine and the fake service.
#include <QGuiApplication>

#include "files_fixture.h"
#include "support/event_wait.h"
#include "window_app.h"

#include "app/startup_context.h"
#include "engine/folder_source.h"

#include <QElapsedTimer>
#include <QJSEngine>
#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

using namespace enginetest;
using crvtest::Json;

namespace {

// The whole window over a real engine, as start-up builds it.
struct WindowOver {
    std::unique_ptr<QQmlApplicationEngine> qml;
    // Borrowed from qml, which owns every object of the window. It dangles once qml is reset, as
    // does anything find() returned.
    QObject* root = nullptr;

    // Returns false when main.qml gives no single root object, or when the later pages are still
    // not made after 30 seconds. The engine goes in as a bare pointer, so it has to outlive this
    // window; TearDown keeps that order.
    bool load(FTPEngine* engine)
    {
        qml = std::make_unique<QQmlApplicationEngine>();
        crv::set_context_properties(qml->rootContext(), engine, nullptr, "1.2.3", false);
        qml->load(QUrl::fromLocalFile(CRV_SOURCE_DIR "/qml/main.qml"));
        if (qml->rootObjects().size() != 1)
            return false;
        root = qml->rootObjects().first();
        // The pages after the first are made once the first frame is out; start-up itself
        // finishes them after five seconds, so the wait outlasts that on a busy machine.
        QElapsedTimer waited;
        waited.start();
        // Events have to be processed inside the loop, because the QML sets pagesReady from its
        // own event handling. A plain sleep would run to the limit.
        while (!root->property("pagesReady").toBool() && waited.elapsed() < 30000)
            crvtest::process_events_a_while();
        // The file page itself is made when first asked for.
        QVariant files;
        // The answer is dropped. The call is made for its side effect, so that find("page_files")
        // succeeds afterwards.
        QMetaObject::invokeMethod(root, "pageByName", Q_RETURN_ARG(QVariant, files), Q_ARG(QVariant, "files"));
        // Read again, as the loop may have ended by its time limit and not by the flag.
        return root->property("pagesReady").toBool();
    }
    // Searches the whole object tree by objectName. Returns null before load() and for a name that
    // no object has yet, which the tests also use to show that a dialog has not been made.
    QObject* find(const char* name) const { return root ? root->findChild<QObject*>(name) : nullptr; }
};

// Joins the base fixture's engine, fake service and drive to a loaded window. Tests act through
// the page's QML functions or through named controls, then read properties back.
class FilePageTest : public FilesTest {
protected:
    // Order matters: the application object comes first, then the base fixture with its engine,
    // then the window that is loaded over that engine. A failed ASSERT here skips the test body
    // but still runs TearDown, which copes with a null page.
    void SetUp() override
    {
        enginetest::window_app();
        FilesTest::SetUp();
        ASSERT_TRUE(window.load(engine.get()));
        page = window.find("page_files");
        ASSERT_TRUE(page);
    }
    void TearDown() override
    {
        // The page belongs to the window's object tree, so the pointer is dropped before the tree
        // goes. The window in turn goes before the base fixture takes the engine down, since QML
        // bindings still refer to it.
        page = nullptr;
        window.qml.reset();
        FilesTest::TearDown();
    }

    // Calls a QML function of the page with one argument or none; an invalid QVariant means none.
    // QML functions without declared types take and return QVariant, hence the wrapping. If the
    // call does not go through, the result stays invalid and reads as 0, false or an empty string.
    // Functions with two arguments are invoked directly in the tests.
    QVariant call(const char* fn, const QVariant& arg = QVariant())
    {
        QVariant out;
        if (arg.isValid())
            QMetaObject::invokeMethod(page, fn, Q_RETURN_ARG(QVariant, out), Q_ARG(QVariant, arg));
        else
            QMetaObject::invokeMethod(page, fn, Q_RETURN_ARG(QVariant, out));
        return out;
    }
    int shown() { return call("shownCount").toInt(); }
    // The row is a JavaScript object inside a QVariant. Turning it into a QJSValue lets the tests
    // read its fields by name and hand the same row back to the page.
    QJSValue row_at(int i) { return qjsEngine(page)->toScriptValue(call("rowAt", i)); }
    QString shown_name(int i) { return row_at(i).property("Name").toString(); }
    // Both flags are needed: the list has to be ready and no further page may be on its way. Tests
    // usually add a row count or a page number, since the state before an action can be ready too.
    bool ready() { return page->property("listReady").toBool() && !page->property("filesLoadingMore").toBool(); }

    QObject* window_root() const { return window.root; }

    WindowOver window;
    QObject* page = nullptr;
};

}  // namespace

// One folder and 449 files make 450 rows, so the pages hold 200, 200 and 50. The short last page
// is what ends the paging.
TEST_F(FilePageTest, FolderIsPagedToItsEndWithoutDuplicates)
{
    drive.add_folder("Docs", {{"name", "Sub"}});
    for (int i = 0; i < 449; ++i) {
        // Zero padding makes the order of names the order of numbers, so f448.txt is the last
        // file.
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        drive.add_file("Docs", {{"name", name}});
    }
    call("navigate", "/Docs/");
    ASSERT_TRUE(wait_until([&] { return ready(); }));
    EXPECT_EQ(shown(), 200);
    EXPECT_EQ(shown_name(0), "Sub");
    EXPECT_TRUE(page->property("filesHasMore").toBool());

    // The wait is for an exact count. A page added twice would go past it, for example from 400 to
    // 600, and the wait would run out.
    for (int expected : {400, 450}) {
        call("loadMoreFiles");
        ASSERT_TRUE(wait_until([&] { return ready() && shown() == expected; })) << shown();
    }
    EXPECT_FALSE(page->property("filesHasMore").toBool());
    // Sub takes index 0 and f000.txt index 1, so f448.txt is at index 449.
    EXPECT_EQ(shown_name(449), "f448.txt");
    EXPECT_EQ(page->property("filesPage").toInt(), 3);

    // An answer for another folder or a page it did not wait for changes nothing.
    emit engine->qmlRemoteFilesPageReadyForPath("Other", R"([{"Name":"x","FullPath":"Other/x"}])", false, 1, 1, 1);
    // The right folder this time, but page 5, while the page has taken three and waits for none.
    emit engine->qmlRemoteFilesPageReadyForPath("Docs", R"([{"Name":"y","FullPath":"Docs/y"}])", false, 5, 200, 1);
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives a wrong
    // change the time to show.
    settle(100);
    EXPECT_EQ(shown(), 450);

    // Counts of subfolders reach the label.
    ASSERT_TRUE(wait_until([&] {
        QVariant label;
        // Fetched anew on each try, because the count arrives after the listing and a row taken
        // earlier might not carry it.
        QJSValue row = row_at(0);
        QMetaObject::invokeMethod(page, "subtitleOf", Q_RETURN_ARG(QVariant, label),
                                  Q_ARG(QVariant, QVariant::fromValue(row)));
        return label.toString() == "Empty";
    }));
}

// A search that finds nothing among the loaded rows says so and can load the rest.
TEST_F(FilePageTest, SearchWithoutMatchesLoadsTheRest)
{
    // Without a subfolder the pages hold 200, 200 and 49 rows, so f448.txt is on the third page
    // and out of reach of a search in the first.
    for (int i = 0; i < 449; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        drive.add_file("Docs", {{"name", name}});
    }
    call("navigate", "Docs");
    ASSERT_TRUE(wait_until([&] { return ready(); }));
    // Setting the field's text stands for typing. The filter works on the loaded rows f000 to
    // f199, so nothing matches.
    window.find("searchField")->setProperty("text", "f448");
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(window.find("filesEmptyText")->property("text").toString(), "No matches in the loaded items");
    // The same call that pages on in an unfiltered folder has to do nothing while a search is set;
    // otherwise typing a rare name would pull in the whole folder.
    call("loadMoreFiles");
    settle(200);
    EXPECT_EQ(page->property("filesPage").toInt(), 1) << "typing a search alone loads nothing";
    // Emitting the button's signal runs its handler without needing a position on screen. One
    // click has to bring both remaining pages, from page 1 to page 3.
    QMetaObject::invokeMethod(window.find("loadRestButton"), "clicked");
    ASSERT_TRUE(wait_until([&] { return ready() && page->property("filesPage").toInt() == 3; }));
    // The filter also holds for rows that arrive later: 449 are loaded and one is shown.
    EXPECT_EQ(shown(), 1);
    EXPECT_EQ(shown_name(0), "f448.txt");
}

TEST_F(FilePageTest, TrashAndActionsRefreshTheView)
{
    // One item in the trash and one in the root, so each view has something of its own to show.
    drive.add_trash({{"name", "gone.txt"}, {"path", "gone.txt"}});
    drive.add_folder("", {{"name", "A"}});
    call("openTrash");
    ASSERT_TRUE(wait_until([&] { return ready(); }));
    EXPECT_EQ(shown(), 1);
    // The trash goes through the same list as folders, under a key of its own in place of a path.
    EXPECT_EQ(page->property("activeListRequestKey").toString(), "__trash__");
    EXPECT_EQ(page->property("filesPerPage").toInt(), 200);

    call("navigate", "/");
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 1; }));
    // Trash and root both hold one row, so the name, not the count, tells that the view has
    // changed.
    EXPECT_EQ(shown_name(0), "A");
    EXPECT_EQ(call("crumbModel").value<QJSValue>().property("length").toInt(), 1);

    // Asked of the engine and not of the page, so the second row can appear only if the page reads
    // its folder again when the action ends.
    engine->create_remote_folder("B");
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 2; }));
    EXPECT_EQ(page->property("actionStatus").toString(), "Create folder: Folder created");
    EXPECT_FALSE(window.find("filesToast")->property("shown").toBool()) << "a success only reaches the status line";

    // Six names and the root would make seven crumbs. The trail is held to five: the third is of
    // kind "more" for the part left out, and the last is still the open folder. The crumbs follow
    // from the path alone, so no listing is waited for and the folder need not exist on the drive.
    call("navigate", "a/b/c/d/e/f");
    const QJSValue crumbs = call("crumbModel").value<QJSValue>();
    EXPECT_EQ(crumbs.property("length").toInt(), 5);
    EXPECT_EQ(crumbs.property(2).property("kind").toString(), "more");
    EXPECT_EQ(crumbs.property(4).property("name").toString(), "f");
}

// Removing for good asks once, for one or many rows; a move to the trash asks nothing.
TEST_F(FilePageTest, RemovingForGoodIsConfirmedOnce)
{
    // Three kinds of outcome: a file removed by its code, a folder removed through another
    // request, and a file that has to survive. The first two are the rows ticked below.
    drive.add_trash({{"name", "a.txt"}, {"path", "a.txt"}, {"file_code", "k1"}});
    drive.add_trash({{"name", "Old"}, {"type", "folder"}, {"path", "Old"}});
    drive.add_trash({{"name", "keep.txt"}, {"path", "keep.txt"}, {"file_code", "k3"}});
    call("openTrash");
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 3; }));
    // Made the first time it is asked for.
    EXPECT_FALSE(window.find("confirmDeleteDialog"));
    // Looks the dialog up on each try, because it does not exist until it is first needed. A
    // pointer fetched once up front would stay null.
    const auto opened = [&] {
        QObject* dialog = window.find("confirmDeleteDialog");
        return dialog && dialog->property("opened").toBool();
    };
    // Sets the mark to true and does not toggle it, so ticking again after Cancel works whether or
    // not Cancel kept the selection.
    const auto tick = [&](int i) {
        QMetaObject::invokeMethod(page, "setSelected", Q_ARG(QVariant, QVariant::fromValue(row_at(i))),
                                  Q_ARG(QVariant, true));
    };
    tick(0);
    tick(1);
    QMetaObject::invokeMethod(window.find("bulkPurge"), "clicked");
    ASSERT_TRUE(wait_until(opened));
    EXPECT_EQ(window.find("confirmDeleteText")->property("text").toString(),
              "2 items will be deleted for good. This can't be undone.");
    QMetaObject::invokeMethod(window.find("confirmDeleteCancel"), "clicked");
    // The pause lets a request that should not have been sent reach the fake service before the
    // counts are read.
    settle(200);
    EXPECT_EQ(fake.count("file/remove") + fake.count("folder/delete"), 0) << "Cancel sends nothing";

    tick(0);
    tick(1);
    // The same button again, to show that a cancelled question can be asked anew and then answered
    // with yes.
    QMetaObject::invokeMethod(window.find("bulkPurge"), "clicked");
    ASSERT_TRUE(wait_until(opened));
    QMetaObject::invokeMethod(window.find("confirmDeleteYes"), "clicked");
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 1; })) << "the trash is read again";
    EXPECT_EQ(shown_name(0), "keep.txt");
    // Each kind takes its own road: the file is named by its code, and the folder request carries
    // the parameter that tells a final removal from a move.
    EXPECT_EQ(fake.requests_for("file/remove").at(0).param("file_code"), "k1");
    EXPECT_EQ(fake.requests_for("folder/delete").at(0).param("remove"), "1");

    // Outside the trash: a file with a code goes to the trash at once; one without a code is asked for.
    drive.add_file("", {{"name", "soft.txt"}, {"file_code", "c1"}});
    drive.add_file("", {{"name", "hard.txt"}});
    call("navigate", "/");
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 2; }));
    tick(0);
    tick(1);
    QMetaObject::invokeMethod(window.find("bulkDelete"), "clicked");
    // One click has two results, and both are awaited: soft.txt is sent to the trash without a
    // question, while hard.txt opens the dialog.
    ASSERT_TRUE(wait_until([&] { return fake.count("file/delete") == 1 && opened(); }));
    // Only one of the two ticked rows needs the question, so the text names that file and does not
    // speak of 2 items.
    EXPECT_EQ(window.find("confirmDeleteText")->property("text").toString(),
              "\u201chard.txt\u201d will be deleted for good. This can't be undone.");
    // The one request counted here is the removal of k1 from the trash above. Counts run over the
    // whole test, so the confirmed removal makes it 2 and is found at index 1.
    EXPECT_EQ(fake.count("file/remove"), 1) << "nothing more until it is confirmed";
    QMetaObject::invokeMethod(window.find("confirmDeleteYes"), "clicked");
    ASSERT_TRUE(wait_until([&] { return fake.count("file/remove") == 2; }));
    // Without a code, the file can be named only by its path.
    EXPECT_EQ(fake.requests_for("file/remove").at(1).param("file_path"), "hard.txt");
}

TEST_F(FilePageTest, PasteHereSendsTheHeldRowIntoTheFolderOnScreen)
{
    drive.add_folder("", {{"name", "Dest"}});
    drive.add_file("", {{"name", "a.txt"}, {"file_code", "c1"}});
    // Recorded to show at the end that rclone was never asked: a file with a code is copied by the
    // service itself.
    auto& paste = rec.record(engine.get(), &FTPEngine::rclone_request_paste_path);
    call("navigate", "/");
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 2; }));
    // Folders come first, so Dest is row 0 and the file is row 1. The row is taken before leaving
    // the root, as it is not in the list of Dest.
    const QJSValue file = row_at(1);
    QMetaObject::invokeMethod(page, "startPaste", Q_ARG(QVariant, "Copy"), Q_ARG(QVariant, QVariant::fromValue(file)));
    call("navigate", "Dest");
    ASSERT_TRUE(wait_until([&] { return ready(); }));
    // Takes no argument: the source is the held row, and the destination is the folder on screen
    // at this moment.
    call("pasteHere");
    ASSERT_TRUE(wait_until([&] { return fake.count("file/clone") == 1; }));
    const auto clone = fake.requests_for("file/clone").at(0);
    EXPECT_EQ(clone.param("file_code"), "c1");
    EXPECT_EQ(clone.param("file_path"), "a.txt");
    EXPECT_EQ(clone.param("destination_folder_path"), "Dest");
    // Awaited before the clipboard is checked, since the request reaches the service before its
    // answer reaches the page.
    ASSERT_TRUE(wait_until([&] { return page->property("actionStatus").toString() == "Copy: Copy completed"; }));
    EXPECT_TRUE(paste.empty());
    // A finished paste empties the clipboard, so pasting again does not repeat it.
    EXPECT_EQ(page->property("clipboardRows").value<QJSValue>().property("length").toInt(), 0);
}

// rclone's file actions tell the engine themselves: a paste's changed folders have the folder
// on screen read again, and the preview copy's end reaches the window.
TEST_F(FilePageTest, WhatRclonesFileActionsTellReachesThePage)
{
    drive.add_folder("", {{"name", "Dest"}});
    call("navigate", "Dest");
    ASSERT_TRUE(wait_until([&] { return ready(); }));
    EXPECT_EQ(shown(), 0);
    // Put on the drive behind the page's back, so the row can appear only if the signal below has
    // the folder read again.
    drive.add_file("Dest", {{"name", "pasted.txt"}});
    // Signals are public in Qt, so the test emits them on the engine's own rclone parts and no
    // process has to run.
    const crv::rclone::RCloneParts parts = engine->rclone()->parts();
    emit parts.files.pasted({"Dest"});
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 1; }));
    EXPECT_EQ(shown_name(0), "pasted.txt");

    auto& status = rec.record(engine.get(), &FTPEngine::qmlPreviewStatus);
    emit parts.files.previewFinished("Dest/pasted.txt", false, "Could not create the preview folder");
    ASSERT_TRUE(wait_until([&] { return status.size() == 1; }));
    // All three values have to arrive unchanged, the failure flag and its message included.
    EXPECT_EQ(status[0], (Args{"Dest/pasted.txt", false, "Could not create the preview folder"}));
}

TEST_F(FilePageTest, StartHintOpensTheNamedFolderOnce)
{
    drive.add_folder("", {{"name", "Sub"}});
    drive.add_file("Sub", {{"name", "inner.txt"}});
    // Set before navigating, because the hint is matched against the rows of the listing that
    // comes next.
    page->setProperty("devSelectName", "Sub");
    call("navigate", "/");
    // The path is part of the condition, since the root's own listing can be ready on the way to
    // Sub.
    ASSERT_TRUE(wait_until([&] { return page->property("currentPath").toString() == "Sub" && ready(); }));
    EXPECT_EQ(shown_name(0), "inner.txt");
    // Cleared once used; a hint that stayed would open Sub again on each return to the root.
    EXPECT_EQ(page->property("devSelectName").toString(), "");
}

// The service is down, so both folders fall back to rclone; the answers come back
// in reverse order, and an unreadable listing says so.
TEST_F(FilePageTest, FallbackListingsShowOnlyTheFolderOnScreen)
{
    // A has one file and B two, so the row count alone shows whose listing is on screen.
    QTemporaryDir storage;
    use_shim_storage(storage, {"A", "B"}, "A/a-only.txt");
    QFile(storage.filePath("A/a-only.txt")).copy(storage.filePath("B/b-one.txt"));
    QFile(storage.filePath("A/a-only.txt")).copy(storage.filePath("B/b-two.txt"));
    RCloneWrapper rclone(QStringLiteral(CRV_RCLONE_SHIM));
    // Spying starts before the call, so a signal sent at once is not lost. The check below looks
    // at isEmpty() first, because wait() sees only signals that come after it.
    QSignalSpy configured(&rclone, &RCloneWrapper::configCreated);
    rclone.create_config("alice", "pw", dir.filePath("shim.conf"));
    ASSERT_TRUE(!configured.isEmpty() || configured.wait(15000));
    ASSERT_TRUE(configured.at(0).at(0).toBool());
    // This rclone belongs to the test, not to the engine. The engine's requests are only recorded,
    // and the test runs them by hand, which lets it choose the order of the answers. The engine is
    // the context object, so the connection ends with it.
    QObject::connect(&rclone, &RCloneWrapper::remoteFilesListed, engine.get(),
                     [e = engine.get()](const QString& files, const QString& path, int generation) {
                         FTPEngineTestAccess::remote_files_listed(*e, files, path, generation);
                     });

    // Each entry holds the path and a number that list_files hands back with the answer, so the
    // engine can tell which request it belongs to.
    auto& asked = rec.record(engine.get(), &FTPEngine::rclone_request_list_files);
    for (const char* folder : {"A", "B"}) {
        // The failure is queued for the next listing alone, so it is queued again for each folder.
        fake.answer_next("folder/list", crvtest::FakeService::html_500());
        call("navigate", folder);
        ASSERT_TRUE(wait_until([&] { return asked.size() == (folder[0] == 'A' ? 1u : 2u); }));
    }
    EXPECT_EQ(asked[1], (Args{"B", 1}));
    // B, the folder on screen, is answered first and A after it. If the later answer simply won,
    // the two rows of B would be replaced by the single row of A.
    rclone.list_files(asked[1][0].toString(), asked[1][1].toInt());
    rclone.list_files(asked[0][0].toString(), asked[0][1].toInt());
    settle(100);
    ASSERT_TRUE(ready());
    ASSERT_EQ(shown(), 2);
    EXPECT_EQ(shown_name(0), "b-one.txt");
    EXPECT_EQ(shown_name(1), "b-two.txt");

    // A's late answer changed nothing: an item command names B's path.
    call("deleteRow", QVariant::fromValue(row_at(0)));
    ASSERT_TRUE(wait_until([&] { return fake.count("file/remove") == 1; }));
    EXPECT_EQ(fake.requests_for("file/remove").at(0).param("file_path"), "B/b-one.txt");

    // A listing that is no listing (cut off, exit code 0) is shown as unreadable, not empty.
    fake.answer_next("folder/list", crvtest::FakeService::html_500());
    call("navigate", "A");
    ASSERT_TRUE(wait_until([&] { return asked.size() == 3; }));
    // The JSON breaks off inside a name, so it cannot be parsed even though it begins like a
    // proper listing.
    qputenv("CRV_SHIM_LSJSON_OUTPUT", R"([{"Path":"a-only.txt","Name":"a-o)");
    rclone.list_files(asked[2][0].toString(), asked[2][1].toInt());
    // Taken back right after the call, which relies on list_files having started its process by
    // then; a child process gets its environment at the start.
    qunsetenv("CRV_SHIM_LSJSON_OUTPUT");
    ASSERT_TRUE(wait_until([&] { return ready(); }));
    EXPECT_EQ(shown(), 0);
    // No rows alone would look like an empty folder. This flag is what tells the two apart while
    // the same empty area is shown.
    EXPECT_TRUE(page->property("listUnreadable").toBool());
    EXPECT_TRUE(page->property("emptyVisible").toBool());
    // The environment belongs to the whole test process, so the shim's root is removed before
    // other tests run.
    qunsetenv("CRV_SHIM_ROOT");
}

// While the service gives no answer the folder is listed by rclone, and the Vault keeps
// its shields: a file the service listed as encrypted stays so, a file whose state is not
// known is offered no plain road, and the window and the page say the service is away.
TEST_F(FilePageTest, DuringAnOutageTheVaultKeepsItsShields)
{
    // The folder is marked as a Vault, and its file has a key, which marks that file as encrypted.
    drive.add_folder("", {{"name", "Safe"}, {"fld_vault", 1}});
    drive.add_file("Safe", {{"name", "secret.txt"}, {"file_code", "enc1"}, {"file_key", "ab12cd"}});
    QTemporaryDir storage;
    use_shim_storage(storage, {"Safe"}, "Safe/secret.txt");
    // Only the shim's storage holds new.txt. The service never listed it, so nothing is known
    // about its state.
    QFile(storage.filePath("Safe/secret.txt")).copy(storage.filePath("Safe/new.txt"));
    RCloneWrapper rclone(QStringLiteral(CRV_RCLONE_SHIM));
    QSignalSpy configured(&rclone, &RCloneWrapper::configCreated);
    rclone.create_config("alice", "pw", dir.filePath("shim.conf"));
    ASSERT_TRUE(!configured.isEmpty() || configured.wait(15000));
    QObject::connect(&rclone, &RCloneWrapper::remoteFilesListed, engine.get(),
                     [e = engine.get()](const QString& files, const QString& path, int generation) {
                         FTPEngineTestAccess::remote_files_listed(*e, files, path, generation);
                     });
    auto& asked = rec.record(engine.get(), &FTPEngine::rclone_request_list_files);
    // The account chip's word: the window's status says the service is away.
    const auto away = [&] { return window.find("status")->property("serviceUnreachable").toBool(); };

    // Listed through the service first: the Vault records its file.
    call("navigate", "/");
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 1; }));
    call("navigate", "Safe");
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 1; }));
    // A baseline: without it, the later check could pass on a flag that was set all along.
    EXPECT_FALSE(away());

    // The service goes away: the folder comes from rclone.
    fake.answer_next("folder/list", crvtest::FakeService::html_500());
    // Reads the folder on screen again. The queued failure makes the engine turn to rclone, whose
    // request is then run by hand.
    call("refreshFiles");
    ASSERT_TRUE(wait_until([&] { return asked.size() == 1; }));
    rclone.list_files(asked[0][0].toString(), asked[0][1].toInt());
    // Two rows where the service had one, so the listing must be rclone's.
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 2; }));
    EXPECT_EQ(window.find("filesCount")->property("text").toString(), "No connection");
    EXPECT_TRUE(away());

    const QJSValue fresh = row_at(0), secret = row_at(1);
    ASSERT_EQ(fresh.property("Name").toString(), "new.txt");
    ASSERT_EQ(secret.property("Name").toString(), "secret.txt");
    EXPECT_EQ(secret.property("file_key").toString(), "ab12cd") << "the service's shield, kept";
    // Both rows are blocked, but for different reasons: secret.txt is known to be encrypted, while
    // new.txt is merely unknown. Unknown has to count as encrypted, or a plain copy could be made
    // of a Vault file.
    for (const QJSValue& r : {fresh, secret}) {
        SCOPED_TRACE(r.property("Name").toString().toStdString());
        EXPECT_TRUE(call("plainBlocked", QVariant::fromValue(r)).toBool());
        EXPECT_FALSE(call("canEdit", QVariant::fromValue(r)).toBool());
    }
    // Recording starts before the call, so an empty record means that no download was asked for.
    auto& downloads = rec.record(engine.get(), &FTPEngine::rclone_request_download);
    call("downloadRow", QVariant::fromValue(fresh));
    settle(100);
    EXPECT_TRUE(downloads.empty()) << "no plain download of a file whose state is not known";
    EXPECT_EQ(window.find("filesToast")->property("text").toString(),
              "Couldn't check whether this is in your Vault. Check your connection and try again.");

    // The service answers again: the chip says so.
    call("refreshFiles");
    // Back from two rows to one: the service knows only secret.txt, so the count shows that its
    // listing is in use again.
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 1; }));
    EXPECT_FALSE(away());
    qunsetenv("CRV_SHIM_ROOT");
}

// A folder of 10,000 files pages on as a person scrolls: with the wheel, by dragging the
// scroll bar and with the keyboard, down to the last row.
TEST_F(FilePageTest, AFolderOfTenThousandFilesPagesOnAsAPersonScrolls)
{
    // A whole number of pages: 10,000 rows at 200 each are 50 pages, which the sums below rely on.
    const int total = 10000;
    for (int i = 0; i < total; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.txt", i);
        drive.add_file("Big", {{"name", name}});
    }
    // The page has to be on screen for this test, since wheel, mouse and key events reach only
    // visible items.
    QMetaObject::invokeMethod(window_root(), "showPage", Q_ARG(QVariant, "files"));
    call("navigate", "Big");
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 200 && page->property("visible").toBool(); }));
    auto* win = qobject_cast<QQuickWindow*>(window_root());
    ASSERT_TRUE(win);
    auto* list = qobject_cast<QQuickItem*>(window.find("filesList"));
    ASSERT_TRUE(list);
    // Until the rows are laid out and stand taller than the view, there is nothing to scroll.
    ASSERT_TRUE(wait_until([&] { return list->property("contentHeight").toDouble() > list->height(); }));
    const auto pages = [&] { return page->property("filesPage").toInt(); };
    const QPointF middle = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
    // The wheel: notch after notch, as a hand turns it, until the next page came.
    for (int n = 0; n < 400 && pages() < 2; ++n) {
        // An angle of -120 is one notch downwards. The event goes to the window at the middle of
        // the list, so it takes the same way to the list as a real one.
        QWheelEvent wheel(middle, win->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // An event built by hand has no time of its own. These stand 60 ms apart and move forward,
        // as from a steady hand.
        wheel.setTimestamp(static_cast<quint64>(1000 + n * 60));
        QCoreApplication::sendEvent(win, &wheel);
        settle(15);
    }
    ASSERT_GE(pages(), 2) << "the wheel reached the end of the first page";
    // Holds only between loads. As the total divides evenly by 200, it holds at the last page too:
    // 50 times 200 is 10,000.
    const auto settled = [&] { return ready() && shown() == pages() * 200; };
    ASSERT_TRUE(wait_until(settled));

    // The grid pages on with the wheel too.
    call("setGridMode", true);
    auto* grid = qobject_cast<QQuickItem*>(window.find("filesGrid"));
    ASSERT_TRUE(grid);
    ASSERT_TRUE(
        wait_until([&] { return grid->isVisible() && grid->property("contentHeight").toDouble() > grid->height(); }));
    // Pages loaded by the list count already, so the grid is measured from here.
    const int before_grid = pages();
    const QPointF grid_middle = grid->mapToScene(QPointF(grid->width() / 2, grid->height() / 2));
    for (int n = 0; n < 600 && pages() == before_grid; ++n) {
        QWheelEvent wheel(grid_middle, win->mapToGlobal(grid_middle), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Starts beyond the highest time the first loop can reach, 1000 + 399 * 60 = 24,940, so
        // time never runs backwards for the window.
        wheel.setTimestamp(static_cast<quint64>(100000 + n * 60));
        QCoreApplication::sendEvent(win, &wheel);
        settle(15);
    }
    ASSERT_GT(pages(), before_grid) << "the wheel reached the end of the grid";
    ASSERT_TRUE(wait_until(settled));
    call("setGridMode", false);
    ASSERT_TRUE(wait_until([&] { return list->isVisible(); }));
    settle(50);

    // The scroll bar: its handle pressed and drawn to the bottom.
    QQuickItem* bar = nullptr;
    // The bar is found by its class among the list's direct children. inherits() also matches a
    // QML type built on the Qt scroll bar.
    for (QQuickItem* c : list->childItems())
        if (c->inherits("QQuickScrollBar"))
            bar = c;
    ASSERT_TRUE(bar);
    const auto handle_at = [&] {
        // Position and size are fractions of the whole length. With a position of 0.5 and a size
        // of 0.02, the middle of the handle is at 0.51 of the bar's height.
        const double pos = bar->property("position").toDouble(), size = bar->property("size").toDouble();
        return bar->mapToScene(QPointF(bar->width() / 2, bar->height() * (pos + size / 2))).toPoint();
    };
    const int before_bar = pages();
    const QPoint from = handle_at();
    // One less than the height, to stay on the bar's last pixel and not just below it.
    const QPoint to = bar->mapToScene(QPointF(bar->width() / 2, bar->height() - 1)).toPoint();
    QTest::mousePress(win, Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 10; ++step) {
        // Drawn in ten steps, since a drag is recognised from moves between press and release. The
        // tenth step lands exactly on the target.
        QTest::mouseMove(win, from + (to - from) * step / 10);
        settle(15);
    }
    QTest::mouseRelease(win, Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_TRUE(wait_until([&] { return settled() && pages() > before_bar; })) << pages();

    // The keyboard: a row clicked, then End, again and again, to the folder's last row.
    QQuickItem* first = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, first), Q_ARG(int, 0));
    // Back to the top by way of originY and not 0, because a ListView may shift the origin of its
    // content as rows come and go.
    list->setProperty("contentY", list->property("originY"));
    settle(50);
    // Only rows near the view have an item, so row 0 can be fetched once the list is at the top;
    // further down this gives null.
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, first), Q_ARG(int, 0));
    ASSERT_TRUE(first);
    // A real click, so the list has the keyboard and a current row before the keys are sent.
    QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier,
                      first->mapToScene(QPointF(first->width() / 2, first->height() / 2)).toPoint());
    // At most 50 pages exist, so 200 presses are ample and the limit only stops a list that no
    // longer grows.
    for (int n = 0; n < 200 && !(shown() == total && !page->property("filesHasMore").toBool()); ++n) {
        const int before = shown();
        QTest::keyClick(win, Qt::Key_End);
        // The result is left unread on purpose: a press that brought nothing is simply followed by
        // another, and the loop's own condition decides.
        wait_until([&] { return ready() && (shown() > before || !page->property("filesHasMore").toBool()); });
    }
    ASSERT_EQ(shown(), total);
    // The last press may have stopped at the row that was last before the final page came. One
    // more takes the selection to the true end.
    QTest::keyClick(win, Qt::Key_End);
    settle(50);
    EXPECT_EQ(page->property("selectedItem").value<QJSValue>().property("Name").toString(), "f09999.txt");
    QQuickItem* last = nullptr;
    // Having an item is not yet being visible, since rows just outside the view have one too. The
    // position is therefore checked as well.
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, last), Q_ARG(int, total - 1));
    ASSERT_TRUE(last) << "the last row is on screen";
    const double top = last->mapToItem(list, QPointF(0, 0)).y();
    EXPECT_GE(top, 0);
    // One pixel of leeway for row heights and scroll positions that are not whole numbers.
    EXPECT_LE(top + last->height(), list->height() + 1);
    // 50 pages for 10,000 rows, so scrolling quickly neither skipped a page nor counted one twice.
    EXPECT_EQ(pages(), total / 200);
}

// "Copy Share Link" of a private file waits for a slow service on a worker: the page is
// usable meanwhile and says "Link copied" once the service agreed.
TEST_F(FilePageTest, CopyShareLinkWaitsForASlowServiceOffTheWindowThread)
{
    // The only_me mark makes the file private, so the service has to agree to a change before a
    // link to it is of use.
    drive.add_file("", {{"name", "a.txt"}, {"file_code", "abcdefghijkl"}, {"only_me", 1}});
    call("navigate", "/");
    ASSERT_TRUE(wait_until([&] { return ready() && shown() == 1; }));
    // The service holds its answer for 700 ms. The call has to return in under 300, and the toast
    // may not come before 600; the gaps leave room for a busy machine and coarse timers.
    fake.answer_next("file/only_me", crvtest::FakeService::slow(700));
    QElapsedTimer t;
    t.start();
    QMetaObject::invokeMethod(page, "copyLink", Q_ARG(QVariant, QVariant::fromValue(row_at(0))));
    EXPECT_LT(t.elapsed(), 300) << "the window did not wait for the service";
    call("setSort", "size");  // the page answers while the service has not
    EXPECT_EQ(page->property("sortKey").toString(), "size");
    auto* toast = window.find("filesToast");
    ASSERT_TRUE(wait_until([&] { return toast->property("text").toString() == "Link copied"; }));
    EXPECT_GE(t.elapsed(), 600);
    // The link is the site's root and the file's code, with no path or name in it.
    EXPECT_EQ(engine->clipboard_text(), QString::fromStdString(fake.site_root()) + "/abcdefghijkl");
}

namespace {

// The window over an engine that signs in for real: the rclone stand-in sets up
// the remote, and each account's root is its own.
class SignInWindowTest : public EngineTest {
protected:
    // Accounts, the listing handler and the shim's storage are in place before the engine is made,
    // and the window comes last, over that engine.
    void SetUp() override
    {
        enginetest::window_app();
        EngineTest::SetUp();
        fake.add_user("ann@example.com", "s3cret-Pa55");
        fake.add_user("bob@example.org", "b0b-Pa55");
        // Answers each folder with one file named after the account that asked. The name on screen
        // thus shows whose session the listing came through.
        fake.on_authed(
            "folder/list", [](crvtest::FakeService&, const crvtest::RecordedRequest&, const std::string& user) {
                const Json files = Json::array({{{"name", user + "-notes.txt"}, {"file_code", "c1"}, {"size", 5}}});
                return crvtest::FakeService::api(200, "OK",
                                                 {{"folders", Json::array()},
                                                  {"files", files},
                                                  {"results_total", 1},
                                                  {"has_more", 0},
                                                  {"files_total", 1},
                                                  {"folders_total", 0}});
            });
        // The service's handler never lists a folder called Backup, so a row of that name can come
        // only from rclone.
        use_shim_storage(storage, {"Backup"}, "Backup/old.txt");
        make_engine();
        ASSERT_TRUE(window.load(engine.get()));
        page = window.find("page_files");
        ASSERT_TRUE(page);
    }
    void TearDown() override
    {
        page = nullptr;
        window.qml.reset();
        EngineTest::TearDown();
        // Removed here and not in the tests, so the variables are gone even when a test stops at a
        // failed ASSERT.
        qunsetenv("CRV_SHIM_ROOT");
        qunsetenv("CRV_SHIM_PROGRESS");
        qunsetenv("CRV_SHIM_SLOW");
    }

    // Fills in the form and submits it as a person would, then waits up to 20 seconds for the
    // window's status to say connected. Returns false if that never comes, for example when the
    // password is refused.
    bool sign_in(const QString& user, const QString& password)
    {
        window.find("userField")->setProperty("text", user);
        window.find("passwordField")->setProperty("text", password);
        QMetaObject::invokeMethod(window.find("page_account"), "submitLogin");
        return wait_until([&] { return window.find("status")->property("connected").toBool(); }, 20000);
    }
    // Reads count and rows anew on each call, so it can be polled while listings change. A count
    // that cannot be read becomes 0 and gives an empty list.
    QStringList shown_names()
    {
        QStringList out;
        QVariant n;
        QMetaObject::invokeMethod(page, "shownCount", Q_RETURN_ARG(QVariant, n));
        for (int i = 0; i < n.toInt(); ++i) {
            QVariant row;
            QMetaObject::invokeMethod(page, "rowAt", Q_RETURN_ARG(QVariant, row), Q_ARG(QVariant, i));
            out << qjsEngine(page)->toScriptValue(row).property("Name").toString();
        }
        return out;
    }
    // A copy of the rows at this moment; later progress needs another call.
    QVariantList transfer_rows() { return window.find("transfers")->property("rows").toList(); }

    QTemporaryDir storage;
    QObject* window_root() const { return window.root; }

    WindowOver window;
    QObject* page = nullptr;
};

}  // namespace

TEST_F(SignInWindowTest, RootShowsAtOnceAndSignOutEmptiesThePage)
{
    // Set before signing in, so the figures are there when the window first asks for them.
    fake.default_info("storage", 10);
    fake.default_info("storage_used", 2);
    ASSERT_TRUE(sign_in("ann@example.com", "s3cret-Pa55")) << "an e-mail user name signs in";
    QMetaObject::invokeMethod(window.root, "showPage", Q_ARG(QVariant, "files"));
    ASSERT_TRUE(wait_until([&] { return shown_names() == QStringList{"ann@example.com-notes.txt"}; }, 10000))
        << shown_names().join(",").toStdString();
    auto* gauge = window.find("storageGauge");
    const auto usage = [&] { return window.find("usageText")->property("text").toString(); };
    // Awaited separately, as the storage figures come by a request of their own and may arrive
    // after the folder.
    ASSERT_TRUE(wait_until([&] { return usage() != "Usage unavailable"; }, 10000));
    EXPECT_TRUE(gauge->property("visible").toBool());
    // What the sidebar's account chip says, all of its lines.
    const auto chip_texts = [&] {
        QStringList out;
        // Gathers the texts actually visible, wherever they sit in the chip. isVisible() is also
        // false when a parent is hidden.
        for (auto* t : window.find("accountChip")->findChildren<QQuickItem*>())
            if (t->inherits("QQuickText") && t->isVisible())
                out << t->property("text").toString();
        return out.join(" | ");
    };
    EXPECT_TRUE(chip_texts().contains("ann@example.com")) << chip_texts().toStdString();

    // Gives the sign-out something to clear. The search matches ann's file, so the list empties
    // because of the sign-out and not because of the filter.
    window.find("searchField")->setProperty("text", "notes");
    QMetaObject::invokeMethod(engine.get(), "try_disconnect");
    ASSERT_TRUE(wait_until([&] { return shown_names().isEmpty(); }));
    EXPECT_EQ(page->property("currentPath").toString(), "/");
    EXPECT_EQ(page->property("searchText").toString(), "");
    EXPECT_EQ(page->property("selectedCount").toInt(), 0);
    EXPECT_EQ(window.find("searchField")->property("text").toString(), "");
    // Nothing of the account stays on screen: neither its storage line nor its name.
    EXPECT_FALSE(gauge->property("visible").toBool());
    EXPECT_EQ(usage(), "Usage unavailable");
    // Looks for the bare name and not the full address, so a shortened form left on the chip would
    // be caught as well.
    EXPECT_FALSE(chip_texts().contains("ann")) << chip_texts().toStdString();

    // The next account, with the page still on screen, sees its own root.
    ASSERT_TRUE(sign_in("bob@example.org", "b0b-Pa55"));
    // The old search is gone and the account is another, so exactly bob's file has to show. A row
    // left from ann would make the lists differ.
    ASSERT_TRUE(wait_until([&] { return shown_names() == QStringList{"bob@example.org-notes.txt"}; }, 10000))
        << shown_names().join(",").toStdString();
}

// The service goes away and comes back on its own: the window notices by itself, with a first
// try a few seconds on and longer pauses after, signs in again (the service forgot the session),
// lists the folder anew and shows the Vault's shields again.
TEST_F(SignInWindowTest, TheServiceComingBackIsNoticedByItself)
{
    ASSERT_TRUE(sign_in("ann@example.com", "s3cret-Pa55"));
    QMetaObject::invokeMethod(window.root, "showPage", Q_ARG(QVariant, "files"));
    ASSERT_TRUE(wait_until([&] { return shown_names() == QStringList{"ann@example.com-notes.txt"}; }, 10000));
    auto* listing = qobject_cast<crv::engine::FolderSource*>(engine->listing());
    ASSERT_TRUE(listing);
    // In place before the service stops, so the very first check is counted.
    QSignalSpy checks(listing, &crv::engine::FolderSource::serviceChecked);
    const auto away = [&] { return window.find("status")->property("serviceUnreachable").toBool(); };
    // Gives undefined when no row has the name. Its fields then read as undefined or 0, so the
    // checks for 1 fail and do not crash.
    const auto row_named = [&](const QString& name) {
        QVariant n;
        QMetaObject::invokeMethod(page, "shownCount", Q_RETURN_ARG(QVariant, n));
        for (int i = 0; i < n.toInt(); ++i) {
            QVariant row;
            QMetaObject::invokeMethod(page, "rowAt", Q_RETURN_ARG(QVariant, row), Q_ARG(QVariant, i));
            const QJSValue r = qjsEngine(page)->toScriptValue(row);
            if (r.property("Name").toString() == name)
                return r;
        }
        return QJSValue();
    };

    // Kept before stopping, because the second service has to listen on the same port: the engine
    // goes on calling the address it was given.
    const int port = fake.port();
    fake.stop();
    // The person reads the folder while the service is away: rclone lists it, and the folder it
    // shows is one whose Vault state nobody can tell.
    QMetaObject::invokeMethod(page, "refreshFiles");
    ASSERT_TRUE(wait_until([&] { return away() && shown_names() == QStringList{"Backup"}; }, 15000))
        << shown_names().join(",").toStdString();
    // The service never listed this folder in the session, so there is no recorded state to fall
    // back on.
    EXPECT_EQ(row_named("Backup").property("vault_unknown").toInt(), 1);
    EXPECT_EQ(window.find("filesCount")->property("text").toString(), "No connection");
    // The first try comes by itself, and finds nobody.
    ASSERT_TRUE(wait_until([&] { return !checks.isEmpty(); }, 15000));
    EXPECT_FALSE(checks.at(0).at(0).toBool());

    // Back on the same address, without the old session.
    crvtest::FakeService back(port);
    // The new service knows the account but none of the earlier sessions, so listing works only
    // after another sign-in. Its request counts start at zero, which makes the login check below
    // conclusive.
    back.add_user("ann@example.com", "s3cret-Pa55");
    crvtest::FakeDrive drive{back};
    // The same name as in rclone's storage, now with the service's word that it is a Vault.
    drive.add_folder("", {{"name", "Backup"}, {"fld_vault", 1}, {"fld_id", 41}});
    drive.add_file("", {{"name", "ann@example.com-notes.txt"}, {"file_code", "c1"}, {"size", 5}});
    // The pauses between checks grow, so this wait is longer than the one for the first check.
    ASSERT_TRUE(wait_until([&] { return !away(); }, 30000)) << "the window never noticed";
    EXPECT_GE(checks.size(), 2) << "tried again after the first failure";
    EXPECT_TRUE(checks.last().at(0).toBool());
    EXPECT_GE(back.count("session/login"), 1u) << "signed in again";
    // Being reachable again comes before the new listing, so the rows are awaited separately: the
    // Vault folder and the file.
    ASSERT_TRUE(wait_until([&] { return shown_names().size() == 2; }, 10000)) << shown_names().join(",").toStdString();
    const QJSValue vault = row_named("Backup");
    EXPECT_EQ(vault.property("fld_vault").toInt(), 1) << "the Vault's shield is back";
    // The mark has to be absent and not merely 0, since the row now comes from the service.
    EXPECT_TRUE(vault.property("vault_unknown").isUndefined());
    EXPECT_NE(window.find("filesCount")->property("text").toString(), "No connection");
    back.stop();
}

TEST_F(SignInWindowTest, SyncRunShowsOnTheTransfersPage)
{
    ASSERT_TRUE(sign_in("alice", "s3cret-Pa55"));
    QTemporaryDir local;
    QFile f(local.filePath("report.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello");
    f.close();
    // Reports 2.5 of 5 KiB, which is a progress of 0.5 and so above the 0.4 tested for below.
    qputenv("CRV_SHIM_PROGRESS", "Transferred:   \t    2.500 KiB / 5 KiB, 50%, 1 KiB/s, ETA 1s\\n");
    // Draws the run out, so the polling below can catch the row while it is still running.
    qputenv("CRV_SHIM_SLOW", "1.5");
    QMetaObject::invokeMethod(window.root, "showPage", Q_ARG(QVariant, "transfers"));
    engine->submit_task(local.path(), "Backup", 0, true);

    // Remembered while polling, because the running state is over once the wait ends. Checking
    // afterwards would see only the finished row.
    bool saw_progress = false;
    ASSERT_TRUE(wait_until(
        [&] {
            const QVariantList rows = transfer_rows();
            if (rows.isEmpty())
                return false;
            const QVariantMap row = rows.first().toMap();
            if (row.value("state") == "running" && row.value("progress").toDouble() > 0.4)
                saw_progress = true;
            return row.value("state") == "done";
        },
        30000))
        << "rows: " << transfer_rows().size();
    EXPECT_TRUE(saw_progress);
    // A finished row has to read as full, although the progress line given to the shim says 50%.
    EXPECT_DOUBLE_EQ(transfer_rows().first().toMap().value("progress").toDouble(), 1.0);
    QObject* list = window.find("transferList");
    ASSERT_TRUE(list);
    // The view is compared with the data behind it, both here and after clearing, so a list that
    // missed a change would show.
    EXPECT_EQ(list->property("count").toInt(), transfer_rows().size());

    // The run is done by now, so clearing takes its row away. The handler runs within the call, so
    // no wait is needed.
    QMetaObject::invokeMethod(window.find("clearListButton"), "clicked");
    EXPECT_TRUE(transfer_rows().isEmpty());
    EXPECT_EQ(list->property("count").toInt(), 0);
}
