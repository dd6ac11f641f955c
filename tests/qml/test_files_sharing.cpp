// Sharing from the file page as a person reaches it: Vault links, end dates that pass on
// screen, folder colours, the item menu's entries and version downloads that wait for the Vault.
#include <QDateTime>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "qml/window_fixture.h"

using namespace qmltest;

namespace {

QJSValue row_at(QObject* page, int i)
{
    return page_row(page, i);
}

// A pointer click in the middle of a visible item.
void click(QObject* root, QObject* target)
{
    auto* item = qobject_cast<QQuickItem*>(target);
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->isVisible()) << item->objectName().toStdString();
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(qobject_cast<QQuickWindow*>(root), Qt::LeftButton, {}, at.toPoint());
    spin(150);
}

// The item menu of the page's row i, opened from the list as its "…" button does.
void open_item_menu(QObject* files, QObject* list, int i)
{
    QMetaObject::invokeMethod(files, "openActionMenu", Q_ARG(QVariant, QVariant::fromValue(row_at(files, i))),
                              Q_ARG(QVariant, QVariant::fromValue(list)), Q_ARG(QVariant, 40), Q_ARG(QVariant, 40));
    spin(250);
}

bool wait_for(const std::function<bool()>& done, int ms)
{
    for (int waited = 0; waited < ms && !done(); waited += 50)
        spin(50);
    return done();
}

}  // namespace

// "Copy Share Link" on a Vault folder (or anything inside a Vault) asks the Vault for the link
// with its keys; a private one is refused with the page's words; the Vault's "Link copied"
// offers an end date.
TEST_F(Window, VaultFolderLinksComeFromTheVault)
{
    engine->_vault.unlocked = true;
    auto* files = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", R"([
      {"Name":"Safe","FullPath":"Safe","IsDir":true,"fld_id":4,"fld_vault":1,"fld_public":1,"public":1,"fld_token":"tk"},
      {"Name":"Shut","FullPath":"Shut","IsDir":true,"fld_id":5,"fld_vault":1,"fld_public":0,"public":0}])",
                                                false, 1, 200, 2);
    spin(100);
    auto* list = obj("filesList");
    auto open_menu = [&](int i) { open_item_menu(files, list, i); };
    open_menu(0);
    click(root, obj("menuCopyShareLinkFolder"));
    ASSERT_EQ(engine->_vault.vault_calls.size(), 1);
    EXPECT_TRUE(engine->_vault.vault_calls[0].startsWith("copy_share_link|{")) << "the row goes as JSON";
    EXPECT_TRUE(engine->_vault.vault_calls[0].contains("\"Safe\""));
    EXPECT_TRUE(engine->calls_named("share_and_copy_link").isEmpty()) << "never the plain share";
    EXPECT_TRUE(engine->_link_expiry.requests.isEmpty()) << "nor the plain link of its token";
    emit engine->_vault.notice("info", "", "Link copied", "", "");
    spin(200);
    auto* toast = obj("filesToast");
    EXPECT_EQ(toast->property("text").toString(), "Link copied");
    auto* action = toast->findChild<QObject*>("toastAction");
    ASSERT_TRUE(action);
    EXPECT_TRUE(action->property("visible").toBool()) << "Set expiry follows the Vault's link too";
    shot("files-vault-link-copied");

    open_menu(1);
    click(root, obj("menuCopyShareLinkFolder"));
    EXPECT_EQ(engine->_vault.vault_calls.size(), 1) << "a private Vault folder has no link";
    EXPECT_EQ(toast->property("text").toString(),
              "Private folder. This folder is private. Share it first, then copy the link.");

    // Inside a Vault every folder is a Vault folder, and a locked Vault is opened first.
    engine->_vault.unlocked = false;
    emit engine->_vault.stateChanged();
    emit engine->_vault.folderVaultState("/", true);
    emit engine->qmlRemoteFilesPageReadyForPath("/", R"([
      {"Name":"Inner","FullPath":"Inner","IsDir":true,"fld_id":6,"fld_vault":0,"fld_public":1,"public":1}])",
                                                false, 1, 200, 1);
    spin(100);
    QMetaObject::invokeMethod(files, "copyLink", Q_ARG(QVariant, QVariant::fromValue(row_at(files, 0))));
    spin(300);
    auto* unlock = obj("vaultUnlockDialog");
    ASSERT_TRUE(unlock->property("visible").toBool()) << "the key is asked for first";
    EXPECT_EQ(engine->_vault.vault_calls.size(), 1);
    engine->_vault.unlocked = true;
    emit engine->_vault.stateChanged();
    emit engine->_vault.unlockFinished(true, "", "", "", "");
    spin(300);
    ASSERT_EQ(engine->_vault.vault_calls.size(), 2);
    EXPECT_TRUE(engine->_vault.vault_calls[1].contains("\"Inner\""));
    EXPECT_TRUE(engine->calls_named("share_and_copy_link").isEmpty());
}

// A link whose end date passes while it is on screen shows "Private" at that moment, not at
// the next 30-second tick, and the folder is read again quietly 1.5 s later.
TEST_F(Window, AnEndDatePassingOnScreen)
{
    auto* files = open_files_page();
    // Counted two seconds ago: the folder's link ends a second from now, the file's a second later.
    const QString counted = QString::number(QDateTime::currentMSecsSinceEpoch() - 2000);
    emit engine->qmlRemoteFilesPageReadyForPath(
        "/",
        QString(R"([{"Name":"Trip","FullPath":"Trip","IsDir":true,"fld_public":1,"public":1,
                     "link_expires_in":3,"link_expiry_t0":%1},
                    {"Name":"a.txt","FullPath":"a.txt","IsDir":false,"public":0,"only_me":0,"file_public":1,
                     "link_expires_in":4,"link_expiry_t0":%1}])")
            .arg(counted),
        false, 1, 200, 2);
    QCoreApplication::processEvents();
    auto* access = obj("rowAccess");
    EXPECT_NE(access->property("label").toString(), "Private");
    EXPECT_TRUE(files->property("anyExpiry").toBool());
    engine->calls.clear();
    ASSERT_TRUE(wait_for([&] { return row_at(files, 0).property("fld_public").toInt() == 0; }, 20000))
        << "the folder's link ended";
    EXPECT_TRUE(row_at(files, 0).property("link_expires_in").isNull());
    spin(50);
    EXPECT_EQ(access->property("label").toString(), "Private");
    ASSERT_TRUE(wait_for([&] { return row_at(files, 1).property("only_me").toInt() == 1; }, 20000));
    EXPECT_EQ(row_at(files, 1).property("file_public").toInt(), 0);
    EXPECT_FALSE(files->property("anyExpiry").toBool());
    EXPECT_TRUE(engine->calls_named("list_remote_files_page").isEmpty()) << "not before 1.5 s";
    ASSERT_TRUE(wait_for([&] { return !engine->calls_named("list_remote_files_page").isEmpty(); }, 20000));
    EXPECT_EQ(engine->calls_named("list_remote_files_page"), QStringList{"list_remote_files_page|/|1|200|0"});
    EXPECT_EQ(files->property("quietListPath").toString(), "/");
    shot("files-end-date-passed");

    // The quiet answer is merged into the rows on screen, file_public included, and adds nothing.
    emit engine->qmlRemoteFilesPageReadyForPath("/", R"([
      {"Name":"a.txt","FullPath":"a.txt","IsDir":false,"public":0,"only_me":0,"file_public":1},
      {"Name":"new.txt","FullPath":"new.txt","IsDir":false}])",
                                                false, 1, 200, 2);
    spin(50);
    EXPECT_EQ(files->property("quietListPath").toString(), "");
    EXPECT_EQ(page_row_count(files), 2);
    EXPECT_EQ(row_at(files, 1).property("file_public").toInt(), 1);
    EXPECT_EQ(row_at(files, 1).property("only_me").toInt(), 0);
}

// The colour swatches of the folder panel: the colour shows at once, goes back on a refusal
// and takes the server's value on success.
TEST_F(Window, FolderColourFromTheSwatches)
{
    auto* files = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", R"([
      {"Name":"Docs","FullPath":"Docs","IsDir":true,"fld_id":7,"fld_color":"","shared_with":1},
      {"Name":"Safe","FullPath":"Safe","IsDir":true,"fld_vault":1}])",
                                                false, 1, 200, 2);
    spin(100);
    click(root, obj("rowName"));  // the first row: Docs
    ASSERT_EQ(obj("paneName")->property("text").toString(), "Docs");
    EXPECT_EQ(obj("peopleRow")->property("value").toString(), "1 person");
    EXPECT_EQ(obj("panePassword")->property("value").toString(), "Not set");
    auto& settings = engine->_folder_settings;
    click(root, obj("colourSwatch3"));
    ASSERT_EQ(settings.calls.size(), 1);
    EXPECT_EQ(settings.calls[0], "set_color|7|Docs|#F4B13D");
    EXPECT_EQ(row_at(files, 0).property("fld_color").toString(), "#F4B13D") << "shown at once";
    shot("files-folder-colour");
    obj("status")->setProperty("darkMode", false);
    shot("files-folder-colour-light");
    obj("status")->setProperty("darkMode", true);
    emit settings.itemSettingResult("Docs", "color", false, "No.", "");
    spin(50);
    EXPECT_EQ(row_at(files, 0).property("fld_color").toString(), "") << "back after the refusal";
    EXPECT_EQ(obj("filesToast")->property("text").toString(), "No.");

    click(root, obj("colourSwatch6"));
    emit settings.itemSettingResult("Docs", "color", true, "", "#3e63dd");
    spin(50);
    EXPECT_EQ(row_at(files, 0).property("fld_color").toString(), "#3e63dd") << "the server's value";
    EXPECT_EQ(obj("colourSwatch6")->property("picked").toBool(), true) << "compared without regard to case";

    // A Vault folder's People row is dimmed and says why.
    files->setProperty("selectedItem", QVariant::fromValue(row_at(files, 1)));
    spin(100);
    auto* people = obj("peopleRow");
    EXPECT_FALSE(people->property("enabled").toBool());
    EXPECT_EQ(people->property("note").toString(), "A Vault can't be shared with people.");
    EXPECT_TRUE(obj("paneVaultOn")->property("visible").toBool());
    shot("files-vault-folder-panel");
    call(obj("i18n"), "load", {"ar", false});
    files->setProperty("selectedItem", QVariant::fromValue(row_at(files, 0)));
    spin(100);
    EXPECT_EQ(obj("panePassword")->property("value").toString(), "غير معيّن") << "Not set, translated";
    shot("files-folder-panel-ar");
}

// The item menu: "Folder settings" opens the panel on the folder, an encrypted file offers
// "Save copy" and no editing, and "Link expires" says the time left.
TEST_F(Window, ItemMenuEntriesFollowTheRow)
{
    engine->_vault.encrypted_codes = {"v1"};
    auto* files = open_files_page();
    const QString now = QString::number(QDateTime::currentMSecsSinceEpoch());
    emit engine->qmlRemoteFilesPageReadyForPath("/",
                                                QString(R"([{"Name":"Docs","FullPath":"Docs","IsDir":true,"fld_id":7},
                    {"Name":"notes.txt","FullPath":"notes.txt","file_code":"v1","public":0,
                     "link_expires_in":7200,"link_expiry_t0":%1},
                    {"Name":"plan.docx","FullPath":"plan.docx","file_code":"p1","public":1}])")
                                                    .arg(now),
                                                false, 1, 200, 3);
    spin(100);
    call(files, "setFolderPanelOpen", {false});
    auto* list = obj("filesList");
    auto open_menu = [&](int i) { open_item_menu(files, list, i); };
    open_menu(0);
    click(root, obj("menuFolderSettings"));
    EXPECT_TRUE(files->property("folderPanelOpen").toBool());
    EXPECT_EQ(obj("paneName")->property("text").toString(), "Docs");

    open_menu(1);
    EXPECT_EQ(obj("menuDownload")->property("text").toString(), "Save copy");
    EXPECT_FALSE(obj("menuEditText")->property("visible").toBool()) << "an encrypted file is not edited here";
    EXPECT_TRUE(obj("menuExpiryRow")->property("visible").toBool());
    EXPECT_EQ(obj("menuExpiryValue")->property("text").toString(), "2 hours left");
    shot("files-item-menu-encrypted");
    QMetaObject::invokeMethod(obj("itemMenu"), "close");
    spin(200);

    open_menu(2);
    EXPECT_EQ(obj("menuDownload")->property("text").toString(), "Download");
    EXPECT_TRUE(obj("menuEditInApp")->property("visible").toBool());
    EXPECT_FALSE(obj("menuExpiryRow")->property("visible").toBool()) << "a private file has no link";
    QMetaObject::invokeMethod(obj("itemMenu"), "close");
    spin(200);

    // The details card names its buttons after the file.
    files->setProperty("selectedItem", QVariant::fromValue(row_at(files, 2)));
    spin(100);
    EXPECT_EQ(obj("paneOpen")->property("text").toString(), "Preview online");
    EXPECT_TRUE(obj("paneEditInApp")->property("visible").toBool());
    EXPECT_EQ(obj("paneDownload")->property("text").toString(), "Download");
    files->setProperty("selectedItem", QVariant::fromValue(row_at(files, 1)));
    spin(100);
    EXPECT_EQ(obj("paneOpen")->property("text").toString(), "Open");
    EXPECT_FALSE(obj("paneEditInApp")->property("visible").toBool());
    EXPECT_EQ(obj("paneDownload")->property("text").toString(), "Save copy");
    shot("files-details-encrypted");

    // The search field's clear button empties it.
    auto* search = obj("searchField");
    search->setProperty("text", "plan");
    spin(100);
    EXPECT_EQ(page_row_count(files), 1);
    shot("files-search-text");
    call(obj("i18n"), "load", {"ar", false});
    spin(100);
    shot("files-search-text-ar");
    click(root, obj("searchClear"));
    EXPECT_EQ(search->property("text").toString(), "");
}

// Navigation from the window: a locked Vault folder asks for the key before it opens, a start
// hint previews the file it makes current, and a whole-list answer fills a page that asked nothing.
TEST_F(Window, OpeningFoldersFilesAndWholeLists)
{
    load();
    auto* files = obj("page_files");
    emit engine->qmlRemoteFilesReady(R"([{"Name":"Safe","FullPath":"Safe","IsDir":true,"fld_vault":1},
      {"Name":"a.txt","FullPath":"a.txt","IsDir":false,"file_code":"c1"}])");
    spin(50);
    ASSERT_EQ(page_row_count(files), 2);
    EXPECT_TRUE(files->property("listReady").toBool());

    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    EXPECT_TRUE(engine->calls_named("list_remote_files_page").isEmpty()) << "the page had its rows already";
    files->setProperty("devSelectName", "a.txt");  // the start hint
    call(files, "navigate", {"/"});
    emit engine->qmlRemoteFilesPageReadyForPath("/", R"([{"Name":"Safe","FullPath":"Safe","IsDir":true,"fld_vault":1},
      {"Name":"a.txt","FullPath":"a.txt","IsDir":false,"file_code":"c1","Size":5}])",
                                                false, 1, 200, 2);
    spin(300);
    EXPECT_EQ(files->property("selectedItem").value<QJSValue>().property("Name").toString(), "a.txt");
    EXPECT_FALSE(engine->calls_named("preview_remote_file_with_meta").isEmpty()) << "and previewed";
    QMetaObject::invokeMethod(obj("previewPane"), "close");
    spin(200);

    QMetaObject::invokeMethod(files, "openItem", Q_ARG(QVariant, QVariant::fromValue(row_at(files, 0))));
    spin(300);
    auto* unlock = obj("vaultUnlockDialog");
    ASSERT_TRUE(unlock->property("visible").toBool());
    EXPECT_EQ(files->property("currentPath").toString(), "/") << "stays until the Vault opens";
    QMetaObject::invokeMethod(obj("vaultCancelButton"), "clicked");
    spin(300);
    EXPECT_EQ(files->property("currentPath").toString(), "/") << "Cancel stays";
    QMetaObject::invokeMethod(files, "openItem", Q_ARG(QVariant, QVariant::fromValue(row_at(files, 0))));
    spin(300);
    engine->_vault.unlocked = true;
    emit engine->_vault.stateChanged();
    emit engine->_vault.unlockFinished(true, "", "", "", "");
    spin(300);
    EXPECT_EQ(files->property("currentPath").toString(), "Safe");

    // A deep path hides its middle folders behind "…", which lists them.
    call(files, "navigate", {"Safe/b/c/d/e"});
    spin(200);
    click(root, obj("crumbMore"));
    spin(200);
    auto* hidden = obj("hiddenCrumbs");
    ASSERT_TRUE(hidden->property("visible").toBool());
    EXPECT_EQ(hidden->property("count").toInt(), 2) << "b and c";
    shot("files-hidden-crumbs");
    QMetaObject::invokeMethod(hidden, "close");
    spin(200);
}

// A version of an encrypted file saved while the versions dialog is closed asks for the key and
// then resumes; the controller's notices reach the page's message.
TEST_F(Window, VersionDownloadsWaitForTheVaultWhileTheDialogIsClosed)
{
    engine->lockable_vault = true;
    engine->_lockable.unlocked = false;
    open_files_page();
    emit engine->_versions.unlockNeeded("tok1");
    spin(300);
    auto* unlock = obj("vaultUnlockDialog");
    ASSERT_TRUE(unlock->property("visible").toBool());
    EXPECT_FALSE(engine->_versions.asked.contains("resume|tok1"));
    engine->_lockable.set_state(true, 10);
    emit engine->_lockable.unlockFinished(true, "", "", "", "");
    spin(300);
    EXPECT_TRUE(engine->_versions.asked.contains("resume|tok1"));

    emit engine->_versions.notice("info", "", "Saved 1 file to %1", "/home/a/Downloads/CorvaneSync");
    spin(100);
    EXPECT_EQ(obj("filesToast")->property("text").toString(), "Saved 1 file to /home/a/Downloads/CorvaneSync");
}
