// The file list: how rows are drawn, the item menu, sharing with its roll-back, and the bulk bar.
#include "qml/window_fixture.h"

using namespace qmltest;

namespace {

const char* kRows = R"([
  {"Name":"Docs","FullPath":"Docs","IsDir":true,"fld_id":7,"fld_public":0,"public":0},
  {"Name":"clip.ts","FullPath":"clip.ts","IsDir":false,"Size":3000000,"ModTime":"2026-10-05T10:04:00","public":1},
  {"Name":"a.txt","FullPath":"a.txt","IsDir":false,"Size":812,"file_code":"c1","public":1,
   "link_expires_in":90}])";

QJSValue row_at(QObject* page, int i)
{
    return page->property("shownRows").value<QJSValue>().property(i);
}

}  // namespace

TEST_F(Window, RowTextsKindsAndColumns)
{
    load();
    auto* kinds = create(R"(import QtQuick
import "CorFileKinds.js" as Kinds
QtObject {
    function kind(n) { return Kinds.fileKind(n) }
    function icon(n) { return Kinds.kindIcon({ "Name": n }) }
    function size(n) { return Kinds.sizeLabel(n, mainApp.formatBytes) }
    function date(t) { return Kinds.modifiedLabel({ "ModTime": t }) }
    function shared(json) { return Kinds.itemIsPublic(JSON.parse(json)) }
    function words(s) { var w = Kinds.expiryWords(s); return w.text + "|" + w.arg }
    function cols(w) { var c = Kinds.listColumns(w); return [c.size, c.modified, c.access].join(",") }
    function glyph(c) { return Kinds.tone({ "IsDir": true, "fld_color": c }, theme).glyph }
})");
    ASSERT_TRUE(kinds);
    const std::pair<const char*, const char*> kind_cases[] = {
        {"clip.ts", "Video"},    {"a.JPG", "Image"},      {"notes.md", "Text"},   {"noext", "File"},
        {"x.tar.gz", "Archive"}, {"deck.pptx", "Office"}, {"song.flac", "Audio"}, {"r.pdf", "PDF"}};
    for (const auto& [name, want] : kind_cases)
        EXPECT_EQ(call(kinds, "kind", {name}).toString(), want) << name;
    EXPECT_EQ(call(kinds, "icon", {"deck.pptx"}).toString(), "slides");
    EXPECT_EQ(call(kinds, "icon", {"book.ods"}).toString(), "sheet");
    EXPECT_EQ(call(kinds, "size", {812}).toString(), "812 B");
    EXPECT_EQ(call(kinds, "size", {1536}).toString(), "1.5 KB");
    EXPECT_EQ(call(kinds, "date", {"2026-10-05T10:04:00"}).toString(), "Oct 5, 2026");
    EXPECT_EQ(call(kinds, "date", {"2026-10-05 10:04"}).toString(), "Oct 5, 2026");
    EXPECT_EQ(call(kinds, "date", {""}).toString(), "\u2014");
    EXPECT_EQ(call(kinds, "date", {"sometime last week or so"}).toString(), "sometime last we");
    EXPECT_TRUE(call(kinds, "shared", {R"({"public":0})"}).toBool()) << "a file's public is its only-me flag";
    EXPECT_FALSE(call(kinds, "shared", {R"({"public":1})"}).toBool());
    EXPECT_TRUE(call(kinds, "shared", {R"({"IsDir":true,"fld_public":1})"}).toBool());
    const std::pair<int, const char*> words[] = {
        {90, "%1 min left|2"},  {59, "less than a minute left|"}, {7200, "%1 hours left|2"},    {3600, "1 hour left|"},
        {86400, "1 day left|"}, {86401, "1 day left|"},           {3 * 86400, "%1 days left|3"}};
    for (const auto& [seconds, want] : words)
        EXPECT_EQ(call(kinds, "words", {seconds}).toString(), want) << seconds;
    EXPECT_EQ(call(kinds, "cols", {500}).toString(), "true,false,false");
    EXPECT_EQ(call(kinds, "cols", {600}).toString(), "true,true,false");
    EXPECT_EQ(call(kinds, "cols", {700}).toString(), "true,true,true");
    EXPECT_EQ(call(kinds, "glyph", {"#30A46C"}).toString(), "#30A46C");
    EXPECT_EQ(call(kinds, "glyph", {"green"}).toString(), "#f5b942") << "a colour name falls back to amber";
    delete kinds;
}

TEST_F(Window, ListShowsRowsSortsAndSays)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    auto* files = obj("page_files");
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    EXPECT_EQ(obj("filesCount")->property("text").toString(), "3 items");
    EXPECT_EQ(call(files, "sizeLabel", {QVariant::fromValue(row_at(files, 1))}).toString(), "812 B");
    EXPECT_EQ(call(files, "subtitleOf", {QVariant::fromValue(row_at(files, 0))}).toString(), "Folder");
    emit engine->qmlFolderCountsReady(R"({"Docs":3})");
    EXPECT_EQ(call(files, "subtitleOf", {QVariant::fromValue(row_at(files, 0))}).toString(), "3 files");
    EXPECT_TRUE(files->property("anyExpiry").toBool());
    shot("files-list-dark");
    obj("status")->setProperty("darkMode", false);
    shot("files-list-light");
    call(obj("i18n"), "load", {"ar", false});
    files->setProperty("selectedItem", QVariant::fromValue(row_at(files, 0)));
    shot("files-list-rtl");
    call(obj("i18n"), "load", {"en", false});
    files->setProperty("selectedItem", QVariant());

    call(files, "setSort", {"size"});
    EXPECT_FALSE(files->property("sortAscending").toBool()) << "sizes start with the largest";
    EXPECT_EQ(row_at(files, 0).property("Name").toString(), "Docs") << "folders stay first";
    EXPECT_EQ(row_at(files, 1).property("Name").toString(), "clip.ts");
    call(files, "setSort", {"size"});
    EXPECT_EQ(row_at(files, 1).property("Name").toString(), "a.txt");

    // A search that matches nothing says so.
    obj("searchField")->setProperty("text", "zzz");
    spin(50);
    EXPECT_EQ(obj("filesEmptyText")->property("text").toString(), "No matches");
    obj("searchField")->setProperty("text", "");
    emit engine->qmlRemoteFilesPageReadyForPath("/", "[]", false, 1, 200, 0);
    spin(50);
    EXPECT_EQ(obj("filesEmptyText")->property("text").toString(), "This folder is empty");
}

// The item menu's sharing row shows the change at once and takes it back when the server refuses.
TEST_F(Window, ItemMenuSharingRollsBackARefusal)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    auto* files = obj("page_files");
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    auto& settings = engine->_folder_settings;

    QJSValue file = row_at(files, 1);
    ASSERT_EQ(file.property("Name").toString(), "a.txt");
    auto* list = obj("filesList");
    QMetaObject::invokeMethod(files, "openActionMenu", Q_ARG(QVariant, QVariant::fromValue(file)),
                              Q_ARG(QVariant, QVariant::fromValue(list)), Q_ARG(QVariant, 40), Q_ARG(QVariant, 40));
    spin(200);
    auto* menu = obj("itemMenu");
    EXPECT_TRUE(menu->property("visible").toBool());
    EXPECT_FALSE(obj("menuPeople")->property("visible").toBool()) << "people belong to folders";
    EXPECT_TRUE(obj("menuShareLimited")->property("visible").toBool());
    shot("files-item-menu");
    QMetaObject::invokeMethod(obj("menuSharing"), "triggered");
    spin(100);
    EXPECT_EQ(settings.calls, QStringList{"set_file_sharing|a.txt|c1|1"});
    EXPECT_EQ(row_at(files, 1).property("public").toInt(), 0) << "shown shared at once";
    emit settings.itemSettingResult("a.txt", "sharedLink", false, "Sharing was refused.", "");
    EXPECT_EQ(row_at(files, 1).property("public").toInt(), 1) << "back to private";
    EXPECT_EQ(obj("filesToast")->property("text").toString(), "Sharing was refused.");

    // A folder switched on and off quickly: the first refused, the second accepted: it ends off.
    QJSValue folder = row_at(files, 0);
    settings.calls.clear();
    QMetaObject::invokeMethod(files, "setSharing", Q_ARG(QVariant, QVariant::fromValue(folder)), Q_ARG(QVariant, true));
    QMetaObject::invokeMethod(files, "setSharing", Q_ARG(QVariant, QVariant::fromValue(folder)),
                              Q_ARG(QVariant, false));
    EXPECT_EQ(settings.calls,
              (QStringList{"set_folder_links|Docs|1|0|sharedLink", "set_folder_links|Docs|0|0|sharedLink"}));
    emit settings.itemSettingResult("Docs", "sharedLink", false, "No.", "");
    EXPECT_EQ(row_at(files, 0).property("fld_public").toInt(), 0);
    emit settings.itemSettingResult("Docs", "sharedLink", true, "", "0");
    EXPECT_EQ(row_at(files, 0).property("fld_public").toInt(), 0);
    // Both refused: as it was before the first change.
    QMetaObject::invokeMethod(files, "setSharing", Q_ARG(QVariant, QVariant::fromValue(folder)), Q_ARG(QVariant, true));
    QMetaObject::invokeMethod(files, "setSharing", Q_ARG(QVariant, QVariant::fromValue(folder)),
                              Q_ARG(QVariant, false));
    emit settings.itemSettingResult("Docs", "sharedLink", false, "No.", "");
    emit settings.itemSettingResult("Docs", "sharedLink", false, "No.", "");
    EXPECT_EQ(row_at(files, 0).property("fld_public").toInt(), 0);
    EXPECT_EQ(files->property("pendingSetting").toMap().size(), 0);

    // People and end dates are reachable from the menu.
    QMetaObject::invokeMethod(files, "openActionMenu", Q_ARG(QVariant, QVariant::fromValue(folder)),
                              Q_ARG(QVariant, QVariant::fromValue(list)), Q_ARG(QVariant, 40), Q_ARG(QVariant, 40));
    spin(200);
    EXPECT_TRUE(obj("menuPeople")->property("visible").toBool());
    QMetaObject::invokeMethod(obj("menuPeople"), "triggered");
    spin(300);
    EXPECT_TRUE(obj("peopleDialog")->property("visible").toBool());
    EXPECT_EQ(settings.calls.last(), "people_list|7");
    QMetaObject::invokeMethod(obj("peopleDialog"), "close");
    spin(200);
    QMetaObject::invokeMethod(files, "openShareLimited", Q_ARG(QVariant, QVariant::fromValue(folder)));
    spin(300);
    EXPECT_TRUE(obj("expiryDialog")->property("visible").toBool());
    shot("files-expiry-dialog");
    QMetaObject::invokeMethod(obj("expiryDialog"), "close");
    spin(200);
}

TEST_F(Window, BulkBarActsOnTheTickedRows)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    auto* files = obj("page_files");
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    EXPECT_FALSE(obj("bulkBar")->property("visible").toBool());
    for (int i : {1, 2})
        QMetaObject::invokeMethod(files, "setSelected", Q_ARG(QVariant, QVariant::fromValue(row_at(files, i))),
                                  Q_ARG(QVariant, true));
    spin(100);
    EXPECT_TRUE(obj("bulkBar")->property("visible").toBool());
    EXPECT_EQ(obj("bulkCount")->property("text").toString(), "2 selected");
    shot("files-bulk-bar");
    QMetaObject::invokeMethod(obj("bulkDelete"), "clicked");
    EXPECT_EQ(engine->calls_named("delete_remote_item"),
              (QStringList{"delete_remote_item|a.txt", "delete_remote_item|clip.ts"}));
    EXPECT_EQ(files->property("selectedCount").toInt(), 0);
    EXPECT_FALSE(obj("bulkBar")->property("visible").toBool());

    call(files, "setAllVisibleSelected", {true});
    EXPECT_EQ(files->property("selectedCount").toInt(), 3);
    QMetaObject::invokeMethod(obj("bulkShare"), "clicked");
    EXPECT_EQ(engine->calls_named("set_public_state").size(), 3);
    EXPECT_EQ(files->property("selectedCount").toInt(), 0);
}

TEST_F(Window, NewDocumentPasswordAndDrops)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    auto* files = obj("page_files");
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);

    // A Markdown file at the root: "My Files" as the place, no desktop-app sentence, the name selected.
    call(files, "createFile", {"md"});
    spin(300);
    auto* doc = obj("newFileDialog");
    EXPECT_TRUE(doc->property("visible").toBool());
    EXPECT_EQ(doc->property("titleText").toString(), "New Markdown file");
    EXPECT_EQ(doc->property("subtitleText").toString(), "Created in My Files");
    auto* field = doc->findChild<QObject*>("nameField");
    EXPECT_EQ(field->property("selectedText").toString(), "Untitled");
    shot("files-new-document");
    QMetaObject::invokeMethod(doc->findChild<QObject*>("nameAccept"), "clicked");
    spin(200);
    EXPECT_EQ(engine->calls_named("create_new_file"), QStringList{"create_new_file|/|md|Untitled"});
    EXPECT_EQ(files->property("actionStatus").toString(), "Creating Untitled.md…");
    call(files, "createFile", {"docx"});
    spin(200);
    EXPECT_TRUE(doc->property("subtitleText").toString().endsWith("It opens in your desktop app straight away."));
    QMetaObject::invokeMethod(doc, "reject");
    spin(200);

    // The link password: no "Remove password" without one; with one it removes without reading the field.
    auto* pass = obj("passwordDialog");
    auto* folder_settings = &engine->_folder_settings;
    QJSValue folder = row_at(files, 0);
    QMetaObject::invokeMethod(files, "openPassword", Q_ARG(QVariant, QVariant::fromValue(folder)));
    spin(300);
    EXPECT_FALSE(pass->findChild<QObject*>("nameRemove")->property("visible").toBool());
    EXPECT_EQ(pass->findChild<QObject*>("nameField")->property("echoMode").toInt(), 2);
    QMetaObject::invokeMethod(pass, "reject");
    spin(200);
    folder.setProperty("fld_password", "1");
    QMetaObject::invokeMethod(files, "openPassword", Q_ARG(QVariant, QVariant::fromValue(folder)));
    spin(300);
    EXPECT_TRUE(pass->findChild<QObject*>("nameRemove")->property("visible").toBool());
    pass->findChild<QObject*>("nameField")->setProperty("text", "ignored");
    QMetaObject::invokeMethod(pass->findChild<QObject*>("nameRemove"), "clicked");
    spin(200);
    EXPECT_EQ(folder_settings->calls.last(), "set_password|Docs");
    EXPECT_EQ(row_at(files, 0).property("fld_password").toString(), "");

    // Drops: the URLs, or the lines of a text; none in the trash.
    EXPECT_TRUE(call(files, "dropItems", {QStringList{"file:///tmp/a.txt"}, ""}).toBool());
    EXPECT_EQ(engine->calls_named("upload_to_path").last(), "upload_to_path|/|file:///tmp/a.txt");
    files->setProperty("myFilesUploadActive", false);
    EXPECT_TRUE(call(files, "dropItems", {QStringList{}, "file:///tmp/b.txt\n\nfile:///tmp/c.txt\n"}).toBool());
    EXPECT_EQ(engine->calls_named("upload_to_path").last(), "upload_to_path|/|file:///tmp/b.txt|file:///tmp/c.txt");
    EXPECT_FALSE(call(files, "dropItems", {QStringList{"file:///tmp/d.txt"}, ""}).toBool())
        << "not while an upload of the page runs";
    files->setProperty("myFilesUploadActive", false);
    call(files, "openTrash");
    EXPECT_FALSE(call(files, "dropItems", {QStringList{"file:///tmp/d.txt"}, ""}).toBool());
    EXPECT_EQ(engine->calls_named("upload_to_path").size(), 2);
}

TEST_F(Window, GridGeometryAndView)
{
    load();
    auto* kinds = create(R"(import QtQuick
import "CorFileKinds.js" as Kinds
QtObject {
    function grid(span) { var g = Kinds.gridColumns(span); return g.columns + "x" + g.cell }
    function tiles(span) {
        var g = Kinds.gridColumns(span), out = [], end = 0
        for (var c = 0; c < g.columns; ++c) { var t = Kinds.tileSpan(c, g.columns, span); out.push(t.width); end = t.x + t.width }
        return out.join(",") + "|" + end
    }
    function folders(span) { return Kinds.folderColumns(span) }
})");
    ASSERT_TRUE(kinds);
    EXPECT_EQ(call(kinds, "grid", {1002}).toString(), "6x167");
    EXPECT_EQ(call(kinds, "grid", {900}).toString(), "6x150") << "six columns come nearer 155 px than five";
    EXPECT_EQ(call(kinds, "tiles", {1002}).toString(), "165,165,165,165,165,165|1000");
    EXPECT_EQ(call(kinds, "tiles", {1000}).toString().section('|', 1), "998") << "the row ends one gap short";
    EXPECT_EQ(call(kinds, "folders", {400}).toInt(), 2);
    EXPECT_EQ(call(kinds, "folders", {1400}).toInt(), 5);
    delete kinds;

    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    auto* files = obj("page_files");
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    call(files, "setGridMode", {true});
    spin(300);
    EXPECT_EQ(engine->calls_named("save_setting").last(), "save_setting|files_view|grid");
    auto* grid = obj("filesGrid");
    EXPECT_TRUE(grid->property("visible").toBool());
    EXPECT_FALSE(obj("filesList")->property("visible").toBool());
    EXPECT_EQ(grid->property("count").toInt(), 2) << "files are tiles, the folder is a card";
    shot("files-grid-dark");
    obj("status")->setProperty("darkMode", false);
    shot("files-grid-light");
    call(files, "setGridMode", {false});
    spin(200);
    EXPECT_TRUE(obj("filesList")->property("visible").toBool());
}

TEST_F(Window, VaultStateOfTheFolderOnScreen)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    auto* files = obj("page_files");
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    call(files, "setSelected", {QVariant::fromValue(row_at(files, 1)), true});
    emit engine->_vault.folderVaultState("Elsewhere", true);
    EXPECT_FALSE(files->property("inVault").toBool());
    emit engine->_vault.folderVaultState("/", true);
    EXPECT_TRUE(files->property("inVault").toBool());
    ASSERT_FALSE(engine->_vault.holds.isEmpty());
    EXPECT_TRUE(engine->_vault.holds.last()) << "the shown Vault folder is held open";
    emit engine->_vault.locked();
    EXPECT_EQ(files->property("selectedCount").toInt(), 0) << "locking clears the ticks inside a Vault";

    engine->calls.clear();
    emit engine->_vault.folderVaultChanged("Docs");
    EXPECT_EQ(engine->calls_named("list_remote_files_page").size(), 1);
    call(root, "showPage", {"account"});
    spin(300);
    EXPECT_FALSE(engine->_vault.holds.last()) << "a hidden page holds nothing";
}

// The tray's unlock opens the window's unlock dialog over a Vault folder; a success closes it and runs
// what waited for the key; Cancel runs nothing.
TEST_F(Window, VaultUnlockDialogFromTheTrayAndTheFilePage)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    auto* files = obj("page_files");
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    emit engine->_vault.folderVaultState("/", true);
    spin(200);
    shot("vault-folder-locked");

    auto* dialog = obj("vaultUnlockDialog");
    call(root, "onTrayAction", {"unlock", ""});
    spin(300);
    ASSERT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(engine->_vault.key_reads, 1) << "opening reads the key answer";
    engine->_vault.key_version = 2;
    emit engine->_vault.keysChanged();
    spin(50);
    shot("vault-unlock-dialog");
    emit engine->_vault.unlockFinished(false, "wrong_key", "Wrong key", "That key doesn't open your Vault.",
                                       "old_key_on_v2");
    spin(400);
    EXPECT_EQ(dialog->property("errorText").toString(),
              "Your key was changed by the encryption upgrade. Use the 24-character key you saved when you upgraded.");
    shot("vault-unlock-wrong-key");
    QMetaObject::invokeMethod(obj("vaultCancelButton"), "clicked");
    spin(200);
    EXPECT_FALSE(dialog->property("visible").toBool());

    // The file page's own ask runs its action once the Vault opens.
    engine->calls.clear();
    call(files, "ensureUnlocked", {QVariant::fromValue(QJSValue())});
    spin(200);
    ASSERT_TRUE(dialog->property("visible").toBool());
    engine->_vault.unlocked = true;
    emit engine->_vault.stateChanged();
    emit engine->_vault.unlockFinished(true, "", "", "", "");
    spin(300);
    EXPECT_FALSE(dialog->property("visible").toBool());
    shot("vault-folder-unlocked");
}

// The side pane shows the current item and reaches its settings; upload-link changes keep the sharing state.
TEST_F(Window, SidePaneShowsDetailsAndSettings)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    auto* files = obj("page_files");
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    QJSValue folder = row_at(files, 0);
    folder.setProperty("fld_public", 1);
    files->setProperty("selectedItem", QVariant::fromValue(folder));
    spin(100);
    EXPECT_EQ(obj("paneName")->property("text").toString(), "Docs");
    EXPECT_EQ(obj("paneAccess")->property("text").toString(), "Shared");
    shot("files-side-pane");
    auto& settings = engine->_folder_settings;
    QMetaObject::invokeMethod(files, "applyFolderSetting", Q_ARG(QVariant, QVariant::fromValue(folder)),
                              Q_ARG(QVariant, "uploadLink"), Q_ARG(QVariant, true));
    EXPECT_EQ(settings.calls.last(), "set_folder_links|Docs|1|1|uploadLink") << "the sharing state is sent as it is";
    EXPECT_TRUE(obj("paneUploadLinkSwitch")->property("checked").toBool());
    emit settings.itemSettingResult("Docs", "uploadLink", false, "No.", "");
    spin(50);
    EXPECT_FALSE(obj("paneUploadLinkSwitch")->property("checked").toBool()) << "the switch follows the roll-back";

    QMetaObject::invokeMethod(obj("panePeople"), "activated");
    spin(300);
    EXPECT_TRUE(obj("peopleDialog")->property("visible").toBool());
    QMetaObject::invokeMethod(obj("peopleDialog"), "close");
    spin(200);

    call(files, "setFolderPanelOpen", {false});
    EXPECT_EQ(engine->calls_named("save_setting").last(), "save_setting|files_folder_panel|0");
    spin(100);
    EXPECT_EQ(obj("sidePane")->property("width").toInt(), 44);
}

// "Copy Share Link": a shared item with a link only copies it; a private one is shared first.
TEST_F(Window, CopyShareLinkAndTheEndDateOffer)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    auto* files = obj("page_files");
    emit engine->qmlRemoteFilesPageReadyForPath("/", R"([
      {"Name":"shared.txt","FullPath":"shared.txt","public":0,"link":"https://site.invalid/abc","file_code":"abc"},
      {"Name":"mine.txt","FullPath":"mine.txt","public":1,"file_code":"def"}])",
                                                false, 1, 200, 2);
    spin(100);
    QJSValue mine = row_at(files, 0), shared = row_at(files, 1);
    ASSERT_EQ(shared.property("Name").toString(), "shared.txt");
    QMetaObject::invokeMethod(files, "copyLink", Q_ARG(QVariant, QVariant::fromValue(shared)));
    EXPECT_EQ(engine->_link_expiry.requests, QStringList{"copy|https://site.invalid/abc"});
    EXPECT_TRUE(engine->calls_named("share_and_copy_link").isEmpty()) << "no second sharing call";
    emit engine->qmlFileActionFinished("Copy Share Link", true, "Link copied");
    spin(200);
    auto* action = obj("filesToast")->findChild<QObject*>("toastAction");
    ASSERT_TRUE(action);
    EXPECT_TRUE(action->property("visible").toBool()) << "an end date is offered";
    EXPECT_EQ(action->property("text").toString(), "Set expiry");
    QMetaObject::invokeMethod(action, "clicked");
    spin(300);
    EXPECT_TRUE(obj("expiryDialog")->property("visible").toBool());
    QMetaObject::invokeMethod(obj("expiryDialog"), "close");
    spin(200);

    QMetaObject::invokeMethod(files, "copyLink", Q_ARG(QVariant, QVariant::fromValue(mine)));
    EXPECT_EQ(engine->calls_named("share_and_copy_link"), QStringList{"share_and_copy_link|mine.txt"});
    EXPECT_EQ(row_at(files, 0).property("public").toInt(), 0) << "shown shared at once";
}

TEST_F(Window, PullingPastTheTopReadsTheFolderAgain)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    auto* files = obj("page_files");
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    engine->calls.clear();
    auto* list = obj("filesList");
    list->setProperty("contentY", -30);
    call(files, "endPull");
    EXPECT_TRUE(engine->calls_named("list_remote_files_page").isEmpty()) << "not pulled far enough";
    list->setProperty("contentY", -80);
    EXPECT_TRUE(files->property("pullRefreshReady").toBool());
    call(files, "endPull");
    EXPECT_EQ(engine->calls_named("list_remote_files_page"), QStringList{"list_remote_files_page|/|1|200|0"});
    EXPECT_FALSE(files->property("pullRefreshReady").toBool());
}
