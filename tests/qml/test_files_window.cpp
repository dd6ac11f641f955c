// The file page, its dialogs and pickers, the Transfers page and the window's notices.
#include <QKeyEvent>

#include <algorithm>

#include "qml/window_fixture.h"

using namespace qmltest;

namespace {

bool is_open(QObject* dialog)
{
    return dialog->property("visible").toBool() || dialog->property("opened").toBool();
}

// A closing dialog fades out; a slow (sanitized) run takes longer than the fade.
bool closes(QObject* dialog)
{
    return qmltest::spin_until([dialog] { return !is_open(dialog); }, 4000);
}

void press(QObject* root, int key)
{
    auto* w = qobject_cast<QQuickWindow*>(root);
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &down);
    QCoreApplication::sendEvent(w, &up);
}

void type_text(QObject* root, const QString& text)
{
    auto* w = qobject_cast<QQuickWindow*>(root);
    for (const QChar c : text) {
        QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &down);
    }
}

int shown_count(QObject* page)
{
    return page_row_count(page);
}

const char* kRootRows = R"([{"Name":"Docs","FullPath":"Docs","IsDir":true},
  {"Name":"a.txt","FullPath":"a.txt","IsDir":false,"Size":5,"file_code":"c1"}])";

}  // namespace

// Each picker and dialog of the window opens once; a picker whose QML parts are
// missing would end the process here instead of on a user's machine.
TEST_F(Window, EveryDialogAndPickerOpens)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(150);
    auto* files = obj("page_files");
    const std::pair<const char*, const char*> openers[] = {{"openUploadPicker", "uploadFilesPicker"},
                                                           {"openUploadFolderPicker", "uploadFolderPicker"},
                                                           {"openSaveCopyPicker", "saveCopyFolderPicker"},
                                                           {"openNewFolder", "newFolderDialog"}};
    // Dialogs are made when first asked for: each is waited for, as it opens and as it closes.
    const auto opened = [&](const char* name) {
        return spin_until([&] {
            try {
                return is_open(obj(name));
            } catch (const std::runtime_error&) {
                return false;  // not made yet
            }
        });
    };
    for (const auto& [fn, name] : openers) {
        call(files, fn);
        EXPECT_TRUE(opened(name)) << name;
        auto* dialog = obj(name);
        shot(QString("files-") + name);
        QMetaObject::invokeMethod(dialog, "reject");
        EXPECT_TRUE(closes(dialog)) << name;
    }

    call(root, "showPage", {"sync"});
    spin(150);
    call(obj("page_sync"), "openNewJobDialog", {""});
    ASSERT_TRUE(opened("syncPopup"));
    auto* popup = obj("syncPopup");
    for (const char* name : {"sourcePicker", "destinationPicker"}) {
        auto* picker = obj(name);
        EXPECT_TRUE(call(popup, "openPicker", {QVariant::fromValue(picker)}).toBool());
        EXPECT_TRUE(opened(name)) << name;
        shot(QString("sync-") + name);
        QMetaObject::invokeMethod(picker, "reject");
        EXPECT_TRUE(closes(picker)) << name;
    }
    QMetaObject::invokeMethod(popup, "close");
    spin(200);
}

// A picker whose parts cannot load is not opened: the window stays and says what is missing.
TEST_F(Window, PickerWithAMissingModuleSaysSo)
{
    load();
    EXPECT_EQ(call(root, "missingModule", {QStringList{"QtQuick", "Qt.labs.folderlistmodel"}}).toString(), "");
    root->setProperty("pickerModules", QStringList{"QtQuick.Layouts", "Qt.labs.nosuchmodule"});
    {
        QMutexLocker lock(&messages_lock());
        messages().clear();
    }
    call(root, "showPage", {"files"});
    spin(150);
    call(obj("page_files"), "openUploadPicker");
    spin(200);
    EXPECT_TRUE(root->findChildren<QObject*>("uploadFilesPicker").isEmpty()) << "not made without its modules";
    auto* toast = obj("windowToast");
    EXPECT_TRUE(toast->property("shown").toBool());
    EXPECT_TRUE(toast->property("error").toBool());
    EXPECT_EQ(toast->property("text").toString(),
              "This picker cannot open: the Qt module Qt.labs.nosuchmodule is not installed.");
    shot("picker-missing-module");
}

TEST_F(Window, NameDialogsTakeFocusEnterAndEscape)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(300);
    auto* files = obj("page_files");
    call(files, "openNewFolder");
    auto* dialog = obj("newFolderDialog");
    auto* field = dialog->findChild<QObject*>("nameField");
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->property("activeFocus").toBool()) << "typing goes into the field at once";
    type_text(root, "  Reports ");
    EXPECT_EQ(field->property("text").toString(), "  Reports ");
    press(root, Qt::Key_Return);
    spin(200);
    EXPECT_FALSE(is_open(dialog));
    EXPECT_EQ(engine->calls_named("create_remote_folder"), QStringList{"create_remote_folder|Reports"});

    // Blanks only: the button stays off and Enter does nothing; Escape closes.
    call(files, "openNewFolder");
    spin(300);
    EXPECT_EQ(field->property("text").toString(), "") << "the field starts empty";
    type_text(root, "   ");
    EXPECT_FALSE(dialog->findChild<QObject*>("nameAccept")->property("enabled").toBool());
    press(root, Qt::Key_Return);
    spin(100);
    EXPECT_TRUE(is_open(dialog));
    press(root, Qt::Key_Escape);
    spin(200);
    EXPECT_FALSE(is_open(dialog));
    EXPECT_EQ(engine->calls_named("create_remote_folder").size(), 1);

    // Rename: the name is there and selected, leading blanks typed are sent as they are.
    call(files, "navigate", {"/"});
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRootRows, false, 1, 200, 2);
    spin(50);
    const QJSValue file = page_row(files, 1);
    QMetaObject::invokeMethod(files, "openRename", Q_ARG(QVariant, QVariant::fromValue(file)));
    spin(300);
    auto* rename = obj("renameDialog");
    auto* rename_field = rename->findChild<QObject*>("nameField");
    EXPECT_TRUE(rename_field->property("activeFocus").toBool());
    EXPECT_EQ(rename_field->property("selectedText").toString(), "a.txt");
    type_text(root, "  b.txt");
    shot("rename-dialog");
    press(root, Qt::Key_Enter);
    spin(200);
    EXPECT_EQ(engine->calls_named("rename_remote_item"), QStringList{"rename_remote_item|a.txt|  b.txt"});
    const QVariant pending = files->property("pendingRenameItem");
    EXPECT_TRUE(pending.isNull() || pending.metaType().id() == QMetaType::Nullptr) << pending.typeName();

    // The field and the buttons stay inside the frame in every language.
    auto* i18n = obj("i18n");
    const QList<QObject*> parts{field, dialog->findChild<QObject*>("nameAccept"),
                                dialog->findChild<QObject*>("nameCancel")};
    ASSERT_FALSE(parts.contains(nullptr));
    const auto card = [&] { return qobject_cast<QQuickItem*>(dialog->property("contentItem").value<QObject*>()); };
    const auto inside = [&](QObject* part) {
        auto* item = qobject_cast<QQuickItem*>(part);
        const QRectF r = item->mapRectToItem(card(), QRectF(0, 0, item->width(), item->height()));
        return r.left() >= -0.5 && r.right() <= card()->width() + 0.5;
    };
    for (const auto& l : i18n->property("languages").toList()) {
        const std::string code = l.toMap().value("code").toString().toStdString();
        call(i18n, "load", {l.toMap().value("code"), false});
        call(files, "openNewFolder");
        // Open, and laid out once the new texts are in: a frame or two after opening.
        spin_until(
            [&] {
                return dialog->property("opened").toBool() && card() && std::all_of(parts.begin(), parts.end(), inside);
            },
            3000);
        ASSERT_TRUE(dialog->property("opened").toBool()) << code;
        ASSERT_TRUE(card());
        for (QObject* part : parts)
            EXPECT_TRUE(inside(part)) << code << ": " << part->objectName().toStdString();
        if (code == "de" || code == "ar")
            shot("new-folder-" + QString::fromStdString(code));
        QMetaObject::invokeMethod(dialog, "reject");
        ASSERT_TRUE(closes(dialog)) << code;
    }
}

// A status line belongs to the folder or item it was about: it goes when the person moves
// on, except the line of a Move waiting for its destination.
TEST_F(Window, StatusLinesGoWhenThePersonMovesOn)
{
    auto* files = open_files_page();
    const auto status = [&] { return files->property("actionStatus").toString(); };
    call(files, "openTrash");
    emit engine->qmlFileActionFinished("Restore", true, "Restored");
    EXPECT_EQ(status(), "Restore: Restored");
    call(files, "navigate", {"/Pictures"});
    EXPECT_EQ(status(), "") << "the trash's answer stays in the trash";

    emit engine->qmlRemoteFilesPageReadyForPath(
        "Pictures", R"([{"Name":"a.txt","FullPath":"Pictures/a.txt"},{"Name":"b.txt","FullPath":"Pictures/b.txt"}])",
        false, 1, 200, 2);
    spin(50);
    const QVariant a = call(files, "rowAt", {0}), b = call(files, "rowAt", {1});
    files->setProperty("selectedItem", a);
    call(files, "saveTextEdit", {"text"});
    EXPECT_TRUE(status().startsWith("Saving")) << status().toStdString();
    files->setProperty("selectedItem", b);
    EXPECT_EQ(status(), "") << "another item is current";

    call(files, "startPaste", {"Move", a});
    call(files, "navigate", {"/Docs"});
    EXPECT_EQ(status(), "Move selected. Navigate to a destination folder and click Paste Here.");
    emit engine->qmlFileActionFinished("Sharing", true, "Sharing enabled");
    EXPECT_EQ(status(), "Sharing: Sharing enabled");
    call(files, "navigate", {"/"});
    EXPECT_EQ(status(), "Move selected. Navigate to a destination folder and click Paste Here.");
}

// Messages of the page go through its toast and leave again; successes only reach the status line.
TEST_F(Window, PageMessagesUseTheToastAndLeave)
{
    load();
    auto* files = obj("page_files");
    auto* toast = obj("filesToast");
    toast->setProperty("errorMs", 300);
    toast->setProperty("infoMs", 150);
    // Another page's answers are not the file page's business.
    for (const char* other : {"Mount options", "Exclude patterns", "Advanced settings"}) {
        emit engine->qmlFileActionFinished(other, false, "Saved elsewhere");
        EXPECT_EQ(files->property("actionStatus").toString(), "") << other;
        EXPECT_FALSE(toast->property("shown").toBool()) << other;
    }
    emit engine->qmlFileActionFinished("Create folder", true, "Created Photos");
    EXPECT_EQ(files->property("actionStatus").toString(), "Create folder: Created Photos");
    EXPECT_FALSE(toast->property("shown").toBool());

    emit engine->qmlFileActionFinished("Delete", false, "Could not delete the item.");
    EXPECT_TRUE(toast->property("shown").toBool());
    EXPECT_TRUE(toast->property("error").toBool());
    EXPECT_EQ(toast->property("text").toString(), "Could not delete the item.");
    spin(150);
    QElapsedTimer second;
    second.start();
    emit engine->qmlFileActionFinished("Rename", false, "Second failure");
    EXPECT_EQ(toast->property("text").toString(), "Second failure");
    ASSERT_TRUE(spin_until([&] { return !toast->property("shown").toBool(); }));
    // The first message's time would have ended 150 ms after the second came.
    EXPECT_GE(second.elapsed(), 250) << "a new message starts its time again";

    call(files, "previewRow", {QVariantMap{{"Name", "a.png"}, {"FullPath", "a.png"}, {"file_code", "c1"}}});
    emit engine->qmlPreviewStatus("a.png", false, "No preview");
    EXPECT_FALSE(toast->property("shown").toBool()) << "a failed preview only reaches the status line";
    EXPECT_EQ(files->property("actionStatus").toString(), "No preview");

    emit engine->qmlFileActionFinished("Copy Share Link", true, "Link copied");
    EXPECT_TRUE(toast->property("shown").toBool());
    EXPECT_FALSE(toast->property("error").toBool());
    EXPECT_TRUE(spin_until([&] { return !toast->property("shown").toBool(); }));
}

// Signed in, the page lists its folder on first show without a key press; signing out empties it.
TEST_F(Window, FirstShowListsAndSignOutClears)
{
    load();
    auto* files = obj("page_files");
    call(root, "showPage", {"files"});
    spin(400);
    EXPECT_TRUE(engine->calls_named("list_remote_files_page").isEmpty()) << "nothing is listed while signed out";
    emit engine->qmlUserAuthState("ann", "", true, "");
    spin(400);
    EXPECT_EQ(engine->calls_named("list_remote_files_page"), QStringList{"list_remote_files_page|/|1|200|0"});
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRootRows, false, 1, 200, 2);
    call(files, "navigate", {"Docs"});
    emit engine->qmlRemoteFilesPageReadyForPath("Docs", R"([{"Name":"x.txt","FullPath":"Docs/x.txt"}])", false, 1, 200,
                                                1);
    obj("searchField")->setProperty("text", "x");
    EXPECT_EQ(shown_count(files), 1);

    emit engine->qmlUserAuthDisconnected();
    spin(50);
    EXPECT_EQ(shown_count(files), 0);
    EXPECT_EQ(files->property("currentPath").toString(), "/");
    EXPECT_EQ(files->property("searchText").toString(), "");
    EXPECT_EQ(obj("searchField")->property("text").toString(), "");
    EXPECT_EQ(files->property("activeListRequestKey").toString(), "");
    // A late answer for the old account changes nothing.
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRootRows, false, 1, 200, 2);
    EXPECT_EQ(shown_count(files), 0);

    engine->calls.clear();
    emit engine->qmlUserAuthState("bob", "", true, "");
    spin(400);
    EXPECT_EQ(engine->calls_named("list_remote_files_page"), QStringList{"list_remote_files_page|/|1|200|0"});
}

TEST_F(Window, TransfersPageShowsRowsAndActsOnThem)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"transfers"});
    spin(150);
    auto* list = obj("transferList");
    EXPECT_TRUE(obj("emptyText")->property("visible").toBool());
    emit engine->qmlTransferStarted("Backup: Docs");
    emit engine->qmlTransferProgress("Backup: Docs", 0.42, 3, 7, "Uploading 42%");
    emit engine->qmlTransferStarted("report.pdf");
    emit engine->qmlTransferFinished("report.pdf", false, "Upload failed");
    // A job paused while it ran ends "Paused": amber, not a failure.
    emit engine->qmlTransferStarted("Mirror: Photos");
    emit engine->qmlTransferFinished("Mirror: Photos", false, "Paused");
    spin(100);
    EXPECT_EQ(list->property("count").toInt(), 3);
    const QVariantList rows = prop("transfers", "rows").toList();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toMap().value("state").toString(), "paused");
    EXPECT_EQ(rows[1].toMap().value("state").toString(), "failed");
    EXPECT_TRUE(obj("cancelAllButton")->property("enabled").toBool());
    for (const bool dark : {true, false}) {
        obj("status")->setProperty("darkMode", dark);
        shot(dark ? "transfers-rows-dark" : "transfers-rows-light");
    }
    call(obj("i18n"), "load", {"ar", false});
    shot("transfers-rows-ar");
    call(obj("i18n"), "load", {"en", false});
    QMetaObject::invokeMethod(obj("cancelAllButton"), "clicked");
    EXPECT_EQ(engine->calls_named("cancel_all_transfers").size(), 1);

    emit engine->qmlTransferFinished("Backup: Docs", true, "Done");
    spin(50);
    EXPECT_FALSE(obj("cancelAllButton")->property("enabled").toBool()) << "nothing runs any more";
    EXPECT_EQ(list->property("count").toInt(), 3);
    QMetaObject::invokeMethod(obj("clearListButton"), "clicked");
    spin(50);
    EXPECT_EQ(list->property("count").toInt(), 0);
    EXPECT_TRUE(prop("transfers", "rows").toList().isEmpty());
}

// Without a keyring the window says once that the password lives only until quitting.
TEST_F(Window, PasswordNoticeOnceWhenNothingRemembersIt)
{
    load();
    // The notice is made when it is first told.
    const auto told = [&] {
        QObject* notice = find_in(root, "passwordNotice");
        return notice && is_open(notice);
    };
    emit engine->qmlUserAuthState("ann", "", true, "");
    spin(200);
    EXPECT_FALSE(told()) << "a keyring answered";
    engine->remembered = false;
    emit engine->qmlUserAuthState("ann", "", false, "Incorrect username or password.");
    spin(200);
    EXPECT_FALSE(told()) << "only after a sign-in";
    emit engine->qmlUserAuthState("ann", "", true, "");
    spin(300);
    ASSERT_TRUE(told());
    auto* notice = obj("passwordNotice");
    shot("password-notice");
    QMetaObject::invokeMethod(obj("passwordNoticeOk"), "clicked");
    spin(200);
    EXPECT_FALSE(is_open(notice));
    emit engine->qmlUserAuthState("ann", "", true, "");
    spin(200);
    EXPECT_FALSE(is_open(notice)) << "once a run";
}

// A file chosen in the "Upload files" picker is uploaded into the folder on screen.
TEST_F(Window, UploadThroughThePicker)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("report.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello");
    f.close();
    auto* files = open_files_page();
    call(files, "navigate", {"Docs"});
    call(files, "openUploadPicker");
    spin(300);
    auto* picker = obj("uploadFilesPicker");
    ASSERT_TRUE(is_open(picker));
    picker->setProperty("currentFolder", QUrl::fromLocalFile(dir.path()));
    spin(300);
    picker->setProperty("selectedFile", QUrl::fromLocalFile(f.fileName()));
    spin(100);
    ASSERT_EQ(picker->property("selectedFiles").toList().size(), 1);
    QMetaObject::invokeMethod(picker, "accepted");
    QMetaObject::invokeMethod(picker, "close");
    spin(200);
    EXPECT_EQ(engine->calls_named("upload_to_path"),
              QStringList{"upload_to_path|Docs|" + QUrl::fromLocalFile(f.fileName()).toString()});
    EXPECT_TRUE(files->property("myFilesUploadActive").toBool());
    EXPECT_TRUE(prop("status", "uploadInProgress").toBool());
    emit engine->qmlUploadProgress(0.5);
    emit engine->qmlUserNotifyFileUploadingDone();
    EXPECT_FALSE(files->property("myFilesUploadActive").toBool());
    EXPECT_FALSE(prop("status", "uploadInProgress").toBool());
}

// An encrypted file is downloaded as a decrypted copy into a picked folder and shared with a link
// the Vault makes; a plain file next to it takes the plain roads.
TEST_F(Window, EncryptedFilesDownloadAsCopiesAndShareThroughTheVault)
{
    auto* files = open_files_page();
    QTemporaryDir dir;
    engine->_vault.encrypted_codes = {"v1"};
    engine->_vault.unlocked = true;
    const QVariantMap secret{
        {"Name", "secret.txt"}, {"FullPath", "V/secret.txt"}, {"IsDir", false}, {"file_code", "v1"}, {"public", 0}};
    const QVariantMap plain{{"Name", "plain.txt"}, {"FullPath", "V/plain.txt"}, {"IsDir", false}, {"file_code", "p1"}};

    call(files, "copyLink", {secret});
    ASSERT_EQ(engine->_vault.vault_calls.size(), 1);
    EXPECT_TRUE(engine->_vault.vault_calls[0].startsWith("copy_share_link|"))
        << engine->_vault.vault_calls[0].toStdString();
    EXPECT_TRUE(engine->calls_named("share_and_copy_link").isEmpty());

    call(files, "downloadRow", {plain});
    EXPECT_EQ(engine->calls_named("download_remote_path").size(), 1);
    call(files, "downloadRow", {secret});
    spin(300);
    auto* picker = obj("saveCopyFolderPicker");
    ASSERT_TRUE(is_open(picker));
    picker->setProperty("selectedFolder", QUrl::fromLocalFile(dir.path()));
    QMetaObject::invokeMethod(picker, "accepted");
    QMetaObject::invokeMethod(picker, "close");
    spin(200);
    ASSERT_EQ(engine->_vault.vault_calls.size(), 2);
    EXPECT_TRUE(engine->_vault.vault_calls[1].startsWith("save_copies|[{"));
    EXPECT_TRUE(engine->_vault.vault_calls[1].contains("secret.txt"));
    EXPECT_TRUE(engine->_vault.vault_calls[1].endsWith("|" + dir.path()));
    EXPECT_EQ(engine->calls_named("download_remote_path").size(), 1) << "no plain download of the encrypted file";

    // A lock closes the preview of an encrypted file.
    call(files, "previewRow", {secret});
    spin(300);
    auto* pane = obj("previewPane");
    ASSERT_TRUE(pane->property("opened").toBool());
    emit engine->_vault.locked();
    spin(300);
    EXPECT_FALSE(pane->property("opened").toBool());
}

// The Vault's own dialogs from the file page: New Vault from the New menu,
// Encrypt folder from a folder's menu, the progress card of a Vault task, a
// Vault folder saved as decrypted copies, and the controller's messages.
TEST_F(Window, VaultDialogsAndDownloadsFromTheFilePage)
{
    engine->_vault.unlocked = true;
    auto* files = open_files_page();
    const QVariantMap docs{{"Name", "Docs"}, {"FullPath", "Docs"}, {"IsDir", true}, {"fld_id", "7"}};
    const QVariantMap safe{{"Name", "Safe"}, {"FullPath", "Safe"}, {"IsDir", true}, {"fld_vault", 1}};

    // New Vault: the menu entry opens the dialog; Create waits for the key answer and a name.
    QMetaObject::invokeMethod(obj("newMenu"), "open");
    spin(200);
    auto* entry = obj("newVaultEntry");
    EXPECT_TRUE(entry->property("visible").toBool());
    QMetaObject::invokeMethod(entry, "triggered");
    QMetaObject::invokeMethod(obj("newMenu"), "close");
    spin(300);
    auto* newVault = obj("newVaultDialog");
    ASSERT_TRUE(is_open(newVault));
    EXPECT_FALSE(obj("newVaultCreate")->property("enabled").toBool());
    emit engine->_vault.keysLoaded(true, "", "", "");
    type_text(root, "Family");
    spin(100);
    EXPECT_TRUE(obj("newVaultCreate")->property("enabled").toBool());
    shot("files-newVaultDialog");
    press(root, Qt::Key_Return);
    EXPECT_TRUE(closes(newVault));
    EXPECT_TRUE(engine->_vault.vault_calls.contains("create_vault|Family"));

    // Encrypt folder: offered for a plain folder only, with its id.
    EXPECT_TRUE(call(files, "canEncryptFolder", {docs}).toBool());
    EXPECT_FALSE(call(files, "canEncryptFolder", {safe}).toBool());
    call(files, "openEncryptFolder", {docs});
    spin(300);
    auto* encrypt = obj("encryptFolderDialog");
    ASSERT_TRUE(is_open(encrypt));
    emit engine->_vault.keysLoaded(true, "", "", "");
    spin(100);
    shot("files-encryptFolderDialog");
    QMetaObject::invokeMethod(obj("encryptConfirm"), "clicked");
    EXPECT_TRUE(closes(encrypt));
    EXPECT_TRUE(engine->_vault.vault_calls.contains("encrypt_folder|7|Docs"));

    // The progress card waits before it shows, and Cancel cancels its task.
    auto* card = obj("vaultProgressDialog");
    QElapsedTimer waited;
    waited.start();
    emit engine->_vault.taskStarted("t1", "holiday.mov", "decrypt");
    spin(0);
    EXPECT_FALSE(is_open(card));
    ASSERT_TRUE(spin_until([&] { return is_open(card); }));
    EXPECT_GE(waited.elapsed(), 200) << "the card waits before it shows";
    emit engine->_vault.taskProgress("t1", 0.37);
    shot("files-vaultProgressDialog");
    QMetaObject::invokeMethod(obj("vaultTaskCancel"), "clicked");
    EXPECT_TRUE(closes(card));
    EXPECT_TRUE(engine->_vault.vault_calls.contains("cancel_task|t1"));
    emit engine->_vault.taskDone("t1", false);

    // A Vault folder comes down as decrypted copies into a folder picked under "Save copy".
    QTemporaryDir dir;
    call(files, "downloadRow", {safe});
    spin(300);
    auto* picker = obj("vaultCopyFolderPicker");
    ASSERT_TRUE(is_open(picker));
    EXPECT_EQ(picker->property("title").toString(), "Save copy");
    picker->setProperty("selectedFolder", QUrl::fromLocalFile(dir.path()));
    QMetaObject::invokeMethod(picker, "accepted");
    QMetaObject::invokeMethod(picker, "close");
    spin(200);
    ASSERT_TRUE(engine->_vault.vault_calls.last().startsWith("download_items|[{"));
    EXPECT_TRUE(engine->_vault.vault_calls.last().contains("\"Safe\""));
    EXPECT_TRUE(engine->_vault.vault_calls.last().endsWith("|" + dir.path()));
    EXPECT_TRUE(engine->calls_named("download_remote_path").isEmpty());

    // The controller's messages reach the page's toast, translated and filled.
    emit engine->_vault.notice("info", "", "Vault '%1' created", "Family", "");
    spin(100);
    EXPECT_EQ(obj("filesToast")->property("text").toString(), "Vault 'Family' created");
}

// Bidirectional controls in a name are shown escaped, so "photo<RLO>gpj.exe" cannot pass for a
// picture; the row keeps the name as stored. A name no file system holds cannot be sent.
TEST_F(Window, NamesShowBidiControlsEscapedAndLongNamesAreRefused)
{
    auto* files = open_files_page();
    auto* text = create(R"(import QtQuick
import "CorText.js" as CorText
QtObject {
    function shown(n) { return CorText.shownName(n) }
    function fits(n) { return CorText.nameFits(n) }
})");
    ASSERT_TRUE(text);
    const std::pair<QString, QString> shown[] = {
        {"photo\u202Egpj.exe", "photo\\u202Egpj.exe"},
        {"a\u200Eb\u200Fc\u061Cd", "a\\u200Eb\\u200Fc\\u061Cd"},
        {"\u2066x\u2069\u202A\u202C", "\\u2066x\\u2069\\u202A\\u202C"},
        {"שלום.txt", "שלום.txt"},
        {"plain name.pdf", "plain name.pdf"},
    };
    for (const auto& [name, want] : shown)
        EXPECT_EQ(call(text, "shown", {name}).toString(), want) << want.toStdString();
    EXPECT_EQ(call(text, "shown", {QVariant()}).toString(), "");
    const std::pair<QString, bool> fits[] = {
        {QString(255, 'a'), true},
        {QString(256, 'a'), false},
        {QString(127, QChar(0xE9)) + "a", true},                        // 255 bytes
        {QString(127, QChar(0xE9)) + "ab", false},                      // 256 bytes
        {QString::fromUcs4(U"\U0001F600").repeated(63) + "abc", true},  // 4 bytes each: 255
        {QString::fromUcs4(U"\U0001F600").repeated(64), false},
    };
    for (const auto& [name, want] : fits)
        EXPECT_EQ(call(text, "fits", {name}).toBool(), want) << name.size();
    delete text;

    emit engine->qmlRemoteFilesPageReadyForPath(
        "/", R"([{"Name":"photo\u202Egpj.exe","FullPath":"photo\u202Egpj.exe","IsDir":false}])", false, 1, 200, 1);
    spin(100);
    EXPECT_EQ(obj("rowName")->property("text").toString(), "photo\\u202Egpj.exe");
    EXPECT_EQ(page_row(files, 0).property("Name").toString(), "photo\u202Egpj.exe") << "the stored name is kept";

    // The name dialogs: a name one byte too long (a new document's kind counts) cannot be sent.
    struct Case {
        QVariantList open;
        const char* dialog;
        QString name;
        const char* call;
        int calls;
    };
    const Case cases[] = {
        {{"openNewFolder"}, "newFolderDialog", QString(256, 'n'), "create_remote_folder", 0},
        {{"openNewFolder"}, "newFolderDialog", QString(255, 'n'), "create_remote_folder", 1},
        {{"createFile", "md"}, "newFileDialog", QString(253, 'n'), "create_new_file", 0},
        {{"createFile", "md"}, "newFileDialog", QString(252, 'n'), "create_new_file", 1},
    };
    for (const auto& c : cases) {
        const QString method = c.open[0].toString();
        call(files, method.toUtf8().constData(), c.open.mid(1));
        spin(250);
        auto* dialog = obj(c.dialog);
        dialog->findChild<QObject*>("nameField")->setProperty("text", c.name);
        spin(20);
        const bool ok = c.calls > 0;
        EXPECT_EQ(dialog->findChild<QObject*>("nameAccept")->property("enabled").toBool(), ok) << c.name.size();
        EXPECT_EQ(dialog->findChild<QObject*>("nameTooLong")->property("visible").toBool(), !ok);
        press(root, Qt::Key_Return);
        spin(200);
        EXPECT_EQ(engine->calls_named(c.call).size(), c.calls) << c.name.size();
        if (is_open(dialog))
            QMetaObject::invokeMethod(dialog, "reject");
        EXPECT_TRUE(closes(dialog));
    }
}
