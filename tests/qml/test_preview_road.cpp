// The file page as a quick person uses it: double clicks, right clicks and the card's buttons.
// What every preview road tells on the card, the full-screen preview, the item menu in its
// order, the texts of the side pane, link end dates, the Vault's key before an encrypted file,
// disguised names and the window's one kind table.
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include "base/file_kinds.h"
#include "base/http_client.h"
#include "support/fake_service/fake_service.h"
#include "qml/window_fixture.h"

using namespace qmltest;

namespace {

QRectF rect_of(QObject* o)
{
    auto* item = qobject_cast<QQuickItem*>(o);
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}

// The last of the calls, empty when there was none.
QString last_of(const QStringList& calls)
{
    return calls.isEmpty() ? QString() : calls.last();
}

QString text_of(QObject* o)
{
    return o ? o->property("text").toString() : QString();
}

// The list's row that shows `name`, scrolled into view.
QQuickItem* row_item(QObject* list, const QString& name)
{
    for (int i = 0; i < list->property("count").toInt(); ++i) {
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, i), Q_ARG(int, 0 /* Beginning */));
        QQuickItem* r = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, r), Q_ARG(int, i));
        if (r && text_of(crvtest::find_named(r, "rowName")) == name)
            return r;
    }
    return nullptr;
}

const char* kRows = R"([
  {"Name":"Docs","FullPath":"Docs","IsDir":true,"fld_id":7,"fld_public":0,"public":0,"versions_enabled":1},
  {"Name":"Safe","FullPath":"Safe","IsDir":true,"fld_id":8,"fld_vault":1},
  {"Name":"clip.mp4","FullPath":"clip.mp4","file_code":"c5"},
  {"Name":"config.yaml","FullPath":"config.yaml","file_code":"c7"},
  {"Name":"film.mkv","FullPath":"film.mkv","file_code":"c8"},
  {"Name":"movie.mp4","FullPath":"movie.mp4","file_code":"e3","file_key":"k"},
  {"Name":"notes.txt","FullPath":"notes.txt","file_code":"c2","public":0,"only_me":0},
  {"Name":"photo.png","FullPath":"photo.png","file_code":"c1"},
  {"Name":"report.pdf","FullPath":"report.pdf","file_code":"c6"},
  {"Name":"scan.png","FullPath":"scan.png","file_code":"e1","file_key":"k"},
  {"Name":"taxes.bin","FullPath":"taxes.bin","file_code":"e2","file_key":"k"}])";

}  // namespace

class PreviewRoad : public Window {
protected:
    QObject* files = nullptr;
    QQuickWindow* window = nullptr;

    void open()
    {
        files = open_files_page();
        window = qobject_cast<QQuickWindow*>(root);
        emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 11);
        spin(150);
    }
    QQuickItem* row(const QString& name)
    {
        QQuickItem* r = row_item(obj("filesList"), name);
        EXPECT_NE(r, nullptr) << name.toStdString();
        spin(30);
        return r;
    }
    // A double click on the row's name, as a person opens a file. A next click is no double click
    // however soon it comes: QTest's event clock moves a double-click interval on after every
    // release, and the rows go by the events' times.
    void open_row(const QString& name)
    {
        QQuickItem* r = row(name);
        if (!r)
            return;
        QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier,
                           rect_of(crvtest::find_named(r, "rowName")).center().toPoint());
        spin(50);
    }
    void right_click(const QString& name)
    {
        QQuickItem* r = row(name);
        if (!r)
            return;
        QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier,
                          rect_of(crvtest::find_named(r, "rowName")).center().toPoint());
        spin(250);
    }
    void click(QObject* target)
    {
        auto* item = qobject_cast<QQuickItem*>(target);
        ASSERT_TRUE(item && item->isVisible()) << (target ? target->objectName().toStdString() : "none");
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, rect_of(item).center().toPoint());
        spin(200);
    }
    QString status() { return text_of(obj("previewStatus")); }
    // The file the card shows, as the engine's answers name it.
    QString on_card() { return obj("previewPane")->property("path").toString(); }
    bool spinning()
    {
        QObject* spinner = find_in(obj("previewPane"), "previewSpinner");
        EXPECT_NE(spinner, nullptr);
        return spinner && spinner->property("visible").toBool();
    }
    // The item menu's shown entries, top to bottom ("-" for a divider).
    QStringList menu_entries()
    {
        QStringList out;
        auto* menu = obj("itemMenu");
        const int n = menu->property("count").toInt();
        for (int i = 0; i < n; ++i) {
            QQuickItem* it = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, it), Q_ARG(int, i));
            if (!it || !it->isVisible() || it->height() <= 0)
                continue;
            out << (it->inherits("QQuickMenuSeparator") ? QStringLiteral("-") : text_of(it));
        }
        return out;
    }
};

// Download & Play, outside players, a cancel, a missing document viewer and the proxy's own
// check: the card says each step, and stops saying "Loading preview…" once the road ends.
TEST_F(PreviewRoad, TheCardTellsEveryStepOfAPreview)
{
    open();
    open_row("film.mkv");
    EXPECT_EQ(last_of(engine->calls_named("preview_remote_file_with_meta")),
              "preview_remote_file_with_meta|film.mkv|c8|||film.mkv");
    EXPECT_EQ(status(), QString::fromUtf8("Loading preview…"));
    EXPECT_TRUE(spinning());
    // The person chose "Download & Play" in the dispatcher's dialog.
    const QStringList steps = {"Downloading film.mkv for preview...", "Downloading film.mkv... 25%",
                               "Downloading film.mkv... 50%", "Downloading film.mkv... 75%",
                               "Downloading film.mkv... 99%"};
    for (const QString& step : steps) {
        emit engine->qmlPreviewStatus(on_card(), true, step);
        EXPECT_EQ(status(), step);
        EXPECT_TRUE(spinning()) << step.toStdString();
    }
    shot("preview-card-downloading");
    emit engine->qmlPreviewStatus(on_card(), true, "Playing film.mkv");
    EXPECT_EQ(status(), "Playing film.mkv");
    EXPECT_FALSE(spinning());

    // The other choices of that dialog, each on a fresh preview.
    for (const char* end : {"Opened in Movie Player", "Opened with system default", "Preview cancelled"}) {
        open_row("clip.mp4");
        emit engine->qmlPreviewStatus(on_card(), true, end);
        EXPECT_EQ(status(), end);
        EXPECT_FALSE(spinning()) << end;
    }
    shot("preview-card-cancelled");

    // The stream check is for the log; the video window's line stays.
    open_row("clip.mp4");
    emit engine->qmlPreviewReady("http://127.0.0.1:5/preview/t/clip.mp4", "video", "clip.mp4", "clip.mp4");
    emit engine->qmlPreviewStatus(on_card(), true, "Proxy OK 200, video/mp4");
    EXPECT_EQ(status(), "Video: opened player");

    // No document viewer: the local copy follows.
    open_row("report.pdf");
    emit engine->qmlPreviewStatus(on_card(), true, "No document viewer is set; opening a local copy");
    EXPECT_EQ(status(), "No document viewer is set; opening a local copy");
    EXPECT_TRUE(spinning()) << "the copy is on its way";
    emit engine->qmlPreviewReady("data:text/html,<h1>Report</h1>", "document", "report.pdf", "report.pdf");
    emit engine->qmlPreviewStatus(on_card(), true, "Opened local preview");
    EXPECT_EQ(status(), "Opened local preview");
    EXPECT_FALSE(spinning());

    // A failed download is shown as an error, and stays over a late success.
    open_row("film.mkv");
    emit engine->qmlPreviewStatus(on_card(), false, "Preview download failed: download status 206");
    EXPECT_EQ(status(), "Preview download failed: download status 206");
    EXPECT_FALSE(spinning());
}

// An encrypted file the Vault could not show, handed to another app, or streamed to the player:
// the card ends its loading with what happened.
TEST_F(PreviewRoad, TheCardEndsAnEncryptedOpenWithItsOutcome)
{
    engine->_vault.unlocked = true;
    open();
    auto& vault = engine->_vault;

    open_row("taxes.bin");
    ASSERT_EQ(vault.vault_calls.filter("open_file|").size(), 1);
    EXPECT_EQ(status(), QString::fromUtf8("Loading preview…"));
    emit vault.notice("error", "Too large to open", "Too large to open here. Save a decrypted copy instead.", "", "t1");
    emit vault.taskDone("t1", false);
    spin(50);
    EXPECT_EQ(status(), "Too large to open. Too large to open here. Save a decrypted copy instead.");
    EXPECT_FALSE(spinning());
    shot("preview-card-vault-too-large");

    open_row("taxes.bin");
    emit vault.notice("info", "", "Opened with your default app", "", "t1");
    emit vault.taskDone("t1", true);
    EXPECT_EQ(status(), "Opened with your default app");
    EXPECT_FALSE(spinning());

    open_row("movie.mp4");
    emit vault.taskDone("t1", true);
    EXPECT_EQ(status(), "Video: opened player");
    EXPECT_TRUE(obj("paneVideoPlaying")->property("visible").toBool());

    // Cancelled from the progress dialog: no notice of its own comes. Another Vault task's words
    // meanwhile (a download's, an open's without a task) are not the open's outcome.
    open_row("taxes.bin");
    emit vault.notice("info", "", "Saved a decrypted copy to %1", "/home/a/Downloads", "t7");
    emit vault.notice("error", "Your Vault is locked", "Unlock it to see what is inside.", "", "");
    emit vault.taskDone("t7", true);
    EXPECT_EQ(status(), QString::fromUtf8("Loading preview…"));
    emit vault.taskDone("t1", false);
    EXPECT_EQ(status(), "Preview cancelled");
    EXPECT_FALSE(spinning());

    // A file the listing showed encrypted but without this account's key: the Vault's own answer.
    open_row("taxes.bin");
    emit vault.notice("error", "Shared by someone else",
                      "This file is encrypted and was shared by someone else, it can't be opened here.", "", "t1");
    emit vault.taskDone("t1", false);
    EXPECT_EQ(status(), "Shared by someone else. This file is encrypted and was shared by someone else, it can't be "
                        "opened here.");
    EXPECT_FALSE(spinning());
}

// Two files opened one after the other, faster than the first one's answer: that answer (a video
// window's address, a picture) never takes the card of the second, in either order.
TEST_F(PreviewRoad, ALateAnswerOfAFileLeftBehindNeverTakesTheCard)
{
    open();
    auto* pane = obj("previewPane");
    const QString picture = "qrc:/icons/resources/icon_large.png";
    const QString stream = "http://127.0.0.1:5/preview/t/clip.mp4";
    const auto answer = [&](const QString& name) {
        if (name == "clip.mp4") {
            emit engine->qmlPreviewReady(stream, "video", "clip.mp4", "clip.mp4");
            emit engine->qmlPreviewStatus("clip.mp4", true, "Proxy OK 200, video/mp4");
        } else {
            emit engine->qmlPreviewReady(picture, "image", "photo.png", "photo.png");
            emit engine->qmlPreviewStatus("photo.png", true, "Preview loaded");
        }
        spin(50);
    };
    for (const auto& [first, second] :
         {std::pair<QString, QString>{"clip.mp4", "photo.png"}, {"photo.png", "clip.mp4"}}) {
        const int windows = engine->calls_named("open_native_video_player").size();
        open_row(first);
        open_row(second);
        answer(first);
        EXPECT_EQ(pane->property("path").toString(), second);
        EXPECT_EQ(pane->property("shownName").toString(), second);
        EXPECT_EQ(pane->property("kind").toString(), "") << first.toStdString() << " took the card";
        EXPECT_EQ(status(), QString::fromUtf8("Loading preview…"));
        EXPECT_TRUE(spinning());
        EXPECT_EQ(engine->calls_named("open_native_video_player").size(), windows) << "a window for the file left";

        answer(second);
        EXPECT_EQ(pane->property("kind").toString(), second == "clip.mp4" ? "video" : "image");
        EXPECT_EQ(engine->calls_named("open_native_video_player").size(), windows + (second == "clip.mp4" ? 1 : 0));
        if (second == "clip.mp4") {
            EXPECT_EQ(last_of(engine->calls_named("open_native_video_player")),
                      "open_native_video_player|" + stream + "|clip.mp4");
            EXPECT_EQ(status(), "Video: opened player");
        } else {
            EXPECT_TRUE(spin_until([&] { return status() == "Preview loaded"; }, 3000)) << status().toStdString();
        }
        // Words of the file left, still coming, stay out of the card and its status line.
        emit engine->qmlPreviewStatus(first, false, "Proxy failed: timed out");
        EXPECT_NE(status(), "Proxy failed: timed out");
        EXPECT_NE(obj("page_files")->property("actionStatus").toString(), "Proxy failed: timed out");
    }
}

// "Save copy" of an encrypted file with the Vault locked: the master key first, then the folder;
// a cancelled unlock opens no folder picker.
TEST_F(PreviewRoad, SaveCopyAsksForTheKeyBeforeTheFolder)
{
    engine->_vault.encrypted_codes = {"e1", "e2", "e3"};
    open();
    auto& vault = engine->_vault;
    right_click("taxes.bin");
    click(obj("menuDownload"));
    auto* unlock = obj("vaultUnlockDialog");
    ASSERT_TRUE(unlock->property("visible").toBool()) << "the key is asked for first";
    EXPECT_EQ(find_in(root, "saveCopyFolderPicker"), nullptr) << "no folder before the key";
    QMetaObject::invokeMethod(unlock, "reject");
    spin(300);
    EXPECT_EQ(find_in(root, "saveCopyFolderPicker"), nullptr);

    right_click("taxes.bin");
    click(obj("menuDownload"));
    ASSERT_TRUE(unlock->property("visible").toBool());
    vault.unlocked = true;
    emit vault.stateChanged();
    emit vault.unlockFinished(true, "", "", "", "");
    auto* picker = obj("saveCopyFolderPicker");
    ASSERT_TRUE(spin_until([&] { return picker->property("opened").toBool(); }, 3000));
    EXPECT_EQ(picker->property("title").toString(), "Save copy");
    QMetaObject::invokeMethod(picker, "reject");
    spin(250);
    EXPECT_TRUE(vault.vault_calls.filter("save_copies|").isEmpty());
}

// A row listed while the service could not say whether it is in a Vault: it shows so, opens
// nothing (double click, "Preview", the card's buttons) and offers nothing that hands out a link.
TEST_F(PreviewRoad, ARowOfUnknownVaultStateOpensNothingAndSharesNothing)
{
    open();
    emit engine->qmlRemoteFilesPageReadyForPath("/",
                                                R"([{"Name":"plain.png","FullPath":"plain.png","file_code":"c1"},
            {"Name":"unsure.png","FullPath":"unsure.png","file_code":"u1","vault_unknown":1}])",
                                                false, 1, 200, 2);
    spin(150);
    const QString unknown = "Couldn't check whether this is in your Vault. Check your connection and try again.";
    EXPECT_NE(crvtest::find_named(row("unsure.png"), "rowVaultUnknownBadge"), nullptr);
    EXPECT_EQ(crvtest::find_named(row("plain.png"), "rowVaultUnknownBadge"), nullptr);
    for (const bool dark : {true, false}) {
        obj("status")->setProperty("darkMode", dark);
        shot(dark ? "files-row-vault-unknown-dark" : "files-row-vault-unknown");
    }
    call(obj("i18n"), "load", {"ar", false});
    spin(100);
    EXPECT_NE(crvtest::find_named(row("unsure.png"), "rowVaultUnknownBadge"), nullptr);
    shot("files-row-vault-unknown-ar");
    call(obj("i18n"), "load", {"en", false});
    spin(100);

    // A preview of the plain row is on the card; the unknown one does not replace it with anything.
    open_row("plain.png");
    const int asked = engine->calls_named("preview_remote_file_with_meta").size();
    open_row("unsure.png");
    EXPECT_EQ(engine->calls_named("preview_remote_file_with_meta").size(), asked);
    EXPECT_FALSE(obj("previewPane")->property("opened").toBool());
    EXPECT_EQ(text_of(obj("filesToast")), unknown);

    right_click("unsure.png");
    const QStringList entries = menu_entries();
    for (const char* link : {"Copy Share Link", "Sharing", "Link expires", "Share for a limited time",
                             "Set Link Password", "Download", "Copy"})
        EXPECT_FALSE(entries.contains(link)) << link << ": " << entries.join('|').toStdString();
    shot("files-item-menu-vault-unknown");
    for (const char* pane : {"paneSharing", "panePassword"})
        EXPECT_FALSE(obj(pane)->property("visible").toBool()) << pane << " hands out a link";
    click(obj("menuOpen"));
    EXPECT_EQ(engine->calls_named("preview_remote_file_with_meta").size(), asked);
    EXPECT_EQ(text_of(obj("filesToast")), unknown);

    // The page's own roads to a link say the same and send nothing.
    auto* page = obj("page_files");
    const QVariant r = page_rows(page).value(1);
    ASSERT_EQ(r.toMap().value("Name").toString(), "unsure.png");
    const int shares = engine->calls.size(), settings = engine->_folder_settings.calls.size();
    for (const char* fn : {"copyLink", "openPassword", "openShareLimited"})
        call(page, fn, {r});
    call(page, "setSharing", {r, true});
    EXPECT_EQ(engine->calls.size(), shares);
    EXPECT_EQ(engine->_folder_settings.calls.size(), settings);
    EXPECT_TRUE(engine->_vault.vault_calls.filter("copy_share_link").isEmpty());
}

// With the Vault locked, an encrypted file asks for the key first and opens after the unlock;
// a cancelled unlock starts nothing.
TEST_F(PreviewRoad, AnEncryptedFileAsksForTheKeyFirst)
{
    open();
    auto& vault = engine->_vault;
    open_row("scan.png");
    auto* unlock = obj("vaultUnlockDialog");
    ASSERT_TRUE(unlock->property("visible").toBool()) << "the key is asked for first";
    EXPECT_TRUE(vault.vault_calls.filter("open_file|").isEmpty());
    shot("preview-vault-asks-key");
    QMetaObject::invokeMethod(unlock, "reject");
    spin(300);
    EXPECT_TRUE(vault.vault_calls.filter("open_file|").isEmpty());
    EXPECT_FALSE(obj("previewPane")->property("opened").toBool()) << "nothing was started";
    EXPECT_TRUE(obj("paneDetails")->property("visible").toBool()) << "the row's details, as the click made it current";

    open_row("scan.png");
    ASSERT_TRUE(unlock->property("visible").toBool());
    vault.unlocked = true;
    emit vault.stateChanged();
    emit vault.unlockFinished(true, "", "", "", "");
    spin(300);
    ASSERT_EQ(vault.vault_calls.filter("open_file|").size(), 1);
    EXPECT_EQ(vault.vault_calls.filter("open_file|")[0], "open_file|e1");
    EXPECT_EQ(status(), QString::fromUtf8("Loading preview…"));
}

// The eye of the card opens the picture or the document over 90 % of the page; Close ends it.
TEST_F(PreviewRoad, FullScreenPreviewFromTheCardsEye)
{
    open();
    open_row("photo.png");
    EXPECT_FALSE(obj("previewFullScreen")->property("visible").toBool()) << "nothing to show yet";
    emit engine->qmlPreviewReady("qrc:/icons/resources/icon_large.png", "image", "photo.png", "photo.png");
    ASSERT_TRUE(spin_until([&] { return obj("previewImage")->property("status").toInt() == 1; }));
    click(obj("previewFullScreen"));
    auto* full = obj("fullPreview");
    ASSERT_TRUE(spin_until([&] { return full->property("opened").toBool(); }, 3000));
    EXPECT_EQ(qRound(full->property("width").toDouble()), qRound(files->property("width").toDouble() * 0.9));
    EXPECT_EQ(qRound(full->property("height").toDouble()), qRound(files->property("height").toDouble() * 0.9));
    EXPECT_EQ(text_of(obj("fullPreviewTitle")), "photo.png");
    EXPECT_EQ(text_of(obj("fullPreviewClose")), "Close");
    auto* image = obj("fullPreviewImage");
    EXPECT_EQ(image->property("source").toUrl(), QUrl("qrc:/icons/resources/icon_large.png"));
    ASSERT_TRUE(spin_until([&] { return image->property("status").toInt() == 1; }));
    for (const bool dark : {false, true}) {
        obj("status")->setProperty("darkMode", dark);
        shot(dark ? "preview-full-dark" : "preview-full-light");
    }
    call(obj("i18n"), "load", {"ar", false});
    shot("preview-full-ar");
    call(obj("i18n"), "load", {"en", false});
    click(obj("fullPreviewClose"));
    ASSERT_TRUE(spin_until([&] { return !full->property("visible").toBool(); }, 3000));

    // A document: its web view is made in the dialog while it is open.
    open_row("report.pdf");
    emit engine->qmlPreviewReady("data:text/html,<h1>Quarterly report</h1>", "document", "report.pdf", "report.pdf");
    spin(300);
    click(obj("previewFullScreen"));
    ASSERT_TRUE(spin_until([&] { return full->property("opened").toBool(); }, 3000));
    auto* web = obj("fullPreviewWeb");
    EXPECT_TRUE(web->property("active").toBool());
    EXPECT_FALSE(obj("webLoader")->property("active").toBool()) << "the card's own view rests meanwhile";
    EXPECT_EQ(text_of(obj("fullPreviewTitle")), "report.pdf");
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spin_until([&] { return !full->property("visible").toBool(); }, 3000));
    EXPECT_FALSE(web->property("active").toBool());
    EXPECT_TRUE(obj("webLoader")->property("active").toBool());
}

// The card's arrow hands the picture's link, token and all, to the engine, which opens it by a
// private file; the card then says how it was opened.
TEST_F(PreviewRoad, TheCardsArrowOpensThroughTheEngine)
{
    crv::http::set_ca_file(crvtest::test_ca_file("cacert.pem"));
    crvtest::FakeService fake;
    const QByteArray picture = qmltest::png_picture();
    fake.on("/d/photo.png", [&](crvtest::FakeService&, const crvtest::RecordedRequest&) {
        return crvtest::HttpResponse::text(picture.toStdString(), 200, "image/png");
    });
    open();
    open_row("photo.png");
    const QString link = QString::fromStdString(fake.site_root()) + "/d/photo.png?token=s3cr3t";
    emit engine->qmlPreviewReady(link, "image", "photo.png", "photo.png");
    emit engine->qmlPreviewStatus(on_card(), true, "Preview loaded");
    ASSERT_TRUE(spin_until([&] { return obj("previewImage")->property("status").toInt() == 1; }));
    EXPECT_EQ(status(), "Preview loaded");
    click(obj("previewOpenOutside"));
    EXPECT_EQ(engine->calls_named("open_preview_outside"), QStringList{"open_preview_outside|" + link + "|photo.png"});
    emit engine->qmlPreviewStatus(on_card(), true, "Opened with system default");
    EXPECT_EQ(status(), "Opened with system default");
    EXPECT_FALSE(spinning());
}

// The item menu in its order, "Edit text" for a text file, and the two switch rows that stay
// open on their new state. No entry offers a folder to people; a Vault's people row does nothing.
TEST_F(PreviewRoad, ItemMenuOrderSwitchesAndNoPeopleForAVault)
{
    engine->_versions.set_available(true);
    open();
    right_click("notes.txt");
    EXPECT_EQ(menu_entries(), (QStringList{"Preview", "Edit text", "Rename", "Download", "-", "Copy Share Link", "Move",
                                           "Copy", "Sharing", "Link expires", "Set Link Password", "-", "Delete"}));
    shot("files-item-menu-text-file");
    QMetaObject::invokeMethod(obj("itemMenu"), "close");
    spin(200);

    right_click("Docs");
    EXPECT_EQ(menu_entries(),
              (QStringList{"Open Folder", "Copy Share Link", "Enable Upload Link", "Folder settings", "Encrypt folder",
                           "Rename", "Download", "-", "Move", "Copy", "File versions: on", "Sharing",
                           "Share for a limited time", "Set Link Password", "-", "Delete"}));
    // The sharing switch: shown at once, sent, and the menu stays open on it.
    auto* sharing = obj("menuSharing");
    click(sharing);
    EXPECT_EQ(last_of(engine->_folder_settings.calls), "set_folder_links|Docs|1|0|sharedLink");
    EXPECT_TRUE(obj("itemMenu")->property("visible").toBool());
    EXPECT_TRUE(obj("menuSharingSwitch")->property("checked").toBool());
    EXPECT_TRUE(obj("menuExpiryRow")->property("visible").toBool()) << "a shared row shows its end date";
    click(obj("menuVersions"));
    EXPECT_EQ(last_of(engine->_versions.asked), "folder|7|Docs|0");
    EXPECT_TRUE(obj("itemMenu")->property("visible").toBool());
    EXPECT_EQ(text_of(obj("menuVersions")), "File versions: off");
    shot("files-item-menu-switches");
    QTest::keyClick(window, Qt::Key_Escape);
    spin(250);

    // A Vault folder: nothing in its menu shares it with people, and its people row is dead.
    right_click("Safe");
    EXPECT_FALSE(menu_entries().contains("People"));
    QMetaObject::invokeMethod(obj("itemMenu"), "close");
    spin(200);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      rect_of(crvtest::find_named(row("Safe"), "rowName")).center().toPoint());
    spin(50);
    auto* people = obj("peopleRow");
    ASSERT_TRUE(people->property("visible").toBool());
    EXPECT_EQ(people->property("note").toString(), "A Vault can't be shared with people.");
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, rect_of(people).center().toPoint());
    spin(300);
    EXPECT_TRUE(engine->_folder_settings.calls.filter("people_").isEmpty());
    EXPECT_TRUE(find_in(root, "peopleDialog") == nullptr || !obj("peopleDialog")->property("visible").toBool());
    // Inside a Vault every folder is a Vault folder.
    emit engine->_vault.folderVaultState("/", true);
    spin(50);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      rect_of(crvtest::find_named(row("Docs"), "rowName")).center().toPoint());
    spin(50);
    EXPECT_DOUBLE_EQ(people->property("opacity").toDouble(), 0.65);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, rect_of(people).center().toPoint());
    spin(300);
    EXPECT_TRUE(engine->_folder_settings.calls.filter("people_").isEmpty());
}

// The side pane's titles and rows as the Parts word them, and the "Save copy" picker's title.
TEST_F(PreviewRoad, SidePaneTextsAndTheSaveCopyPicker)
{
    engine->_vault.encrypted_codes = {"e1", "e2", "e3"};
    engine->_vault.unlocked = true;
    open();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      rect_of(crvtest::find_named(row("notes.txt"), "rowName")).center().toPoint());
    spin(50);
    EXPECT_EQ(text_of(obj("paneTitle")), "Details");
    EXPECT_EQ(obj("paneSharing")->property("label").toString(), "Shared link");
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      rect_of(crvtest::find_named(row("Docs"), "rowName")).center().toPoint());
    spin(50);
    EXPECT_EQ(text_of(obj("paneTitle")), "Folder settings");
    EXPECT_EQ(text_of(obj("paneOpenFolder")), "Open folder");
    for (const bool dark : {false, true}) {
        obj("status")->setProperty("darkMode", dark);
        shot(dark ? "side-pane-folder-dark" : "side-pane-folder-light");
    }
    call(obj("i18n"), "load", {"ar", false});
    shot("side-pane-folder-ar");
    call(obj("i18n"), "load", {"en", false});
    obj("status")->setProperty("darkMode", false);

    right_click("scan.png");
    auto* download = obj("menuDownload");
    EXPECT_EQ(text_of(download), "Save copy");
    click(download);
    auto* picker = obj("saveCopyFolderPicker");
    ASSERT_TRUE(spin_until([&] { return picker->property("opened").toBool(); }, 3000));
    EXPECT_EQ(picker->property("title").toString(), "Save copy");
    QMetaObject::invokeMethod(picker, "reject");
    spin(250);
}

// Saving an end date says what was saved: the time left, or that the link does not end.
TEST_F(PreviewRoad, SavingALinkEndDateConfirmsIt)
{
    open();
    auto& expiry = engine->_link_expiry;
    const struct {
        const char* option;
        const char* result;
        const char* said;
    } cases[] = {{"expiryOption_60", R"({"left":3600,"shared":true})", "Saved. 1 hour left"},
                 {"expiryOption_never", R"({"left":null,"shared":true})", "The link does not end"}};
    for (const auto& c : cases) {
        right_click("notes.txt");
        click(obj("menuExpiryRow"));
        auto* dialog = obj("expiryDialog");
        ASSERT_TRUE(spin_until([&] { return dialog->property("opened").toBool(); }, 3000));
        click(obj(c.option));
        click(obj("expirySave"));
        ASSERT_FALSE(expiry.requests.isEmpty());
        EXPECT_TRUE(last_of(expiry.requests).contains(R"("purpose":"set")")) << last_of(expiry.requests).toStdString();
        emit expiry.expiryResult("notes.txt", "set", true, "", c.result);
        spin(100);
        EXPECT_EQ(text_of(obj("filesToast")), c.said);
        EXPECT_EQ(files->property("actionStatus").toString(), c.said);
    }
    shot("files-expiry-saved");
}

// A right-to-left override (U+202E) makes "invoice", the override and "fdp.exe" read "invoiceexe.pdf": every place that shows a
// name shows the control as \u202E instead.
TEST_F(PreviewRoad, DisguisedNamesAreEscapedWhereverShown)
{
    const QString disguised = QString::fromUtf8("invoice\u202Efdp.txt");
    const QString shown = "invoice\\u202Efdp.txt";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        QFile f(QDir(dir.path()).filePath(disguised));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    open();
    // The file picker.
    call(files, "openUploadPicker");
    auto* picker = obj("uploadFilesPicker");
    ASSERT_TRUE(spin_until([&] { return picker->property("opened").toBool(); }, 3000));
    picker->setProperty("currentFolder", QUrl::fromLocalFile(dir.path()));
    auto* list = find_in(picker, "pickerList");
    QQuickItem* entry = nullptr;
    // The home folder's listing may still be on screen a moment.
    ASSERT_TRUE(spin_until(
        [&] {
            entry = nullptr;
            if (list->property("count").toInt() == 1)
                QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, 0));
            return entry && entry->property("fileName").toString() == disguised;
        },
        5000));
    QStringList texts;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* i) {
        if (i->property("text").isValid())
            texts << i->property("text").toString();
        for (auto* c : i->childItems())
            collect(c);
    };
    collect(entry);
    EXPECT_TRUE(texts.contains(shown)) << texts.join('|').toStdString();
    EXPECT_FALSE(texts.contains(disguised));
    QMetaObject::invokeMethod(picker, "reject");
    spin(250);

    // The preview card's title and its status line.
    emit engine->qmlRemoteFilesPageReadyForPath(
        "/", QString(R"([{"Name":"%1","FullPath":"%1","file_code":"c9"}])").arg(disguised), false, 1, 200, 1);
    spin(150);
    open_row(shown);
    emit engine->qmlPreviewStatus(on_card(), false, "Could not load text: " + disguised);
    EXPECT_EQ(status(), "Could not load text: " + shown);

    // The Transfers page.
    emit engine->qmlTransferStarted("Upload " + disguised);
    emit engine->qmlTransferFinished("Upload " + disguised, false, "Could not upload " + disguised);
    call(root, "showPage", {"transfers"});
    spin(300);
    QStringList page;
    std::function<void(QQuickItem*)> all = [&](QQuickItem* i) {
        if (i->isVisible() && i->property("text").isValid())
            page << i->property("text").toString();
        for (auto* c : i->childItems())
            all(c);
    };
    all(qobject_cast<QQuickItem*>(obj("page_transfers")));
    EXPECT_TRUE(page.contains("Upload " + shown)) << page.join('|').toStdString();
    EXPECT_TRUE(page.contains("Could not upload " + shown));
    for (const QString& t : page)
        EXPECT_FALSE(t.contains(QChar(0x202E))) << t.toStdString();
    shot("transfers-disguised-name");
}

// The window's kind table is the app's one table: every extension finds the same kind in both,
// and a person can preview and edit every text type of it.
TEST_F(PreviewRoad, TheWindowUsesTheOneKindTable)
{
    open();
    auto* kinds = create("import QtQuick\nimport \"CorFileKinds.js\" as Kinds\n"
                         "QtObject { function kind(n) { return Kinds.fileKind(n) } }");
    ASSERT_NE(kinds, nullptr);
    for (const auto& [kind, exts] : crv::file_kind_table())
        for (const auto ext : exts) {
            const QString name = "x." + QString::fromLatin1(ext.data(), qsizetype(ext.size())).toUpper();
            EXPECT_EQ(call(kinds, "kind", {name}).toString().toStdString(),
                      crv::kind_name(crv::file_kind(name.toStdString())))
                << name.toStdString();
        }
    EXPECT_EQ(call(kinds, "kind", {"tool.exe"}).toString(), "File");
    delete kinds;

    open_row("config.yaml");
    EXPECT_EQ(last_of(engine->calls_named("preview_remote_file_with_meta")),
              "preview_remote_file_with_meta|config.yaml|c7|||config.yaml");
    EXPECT_EQ(status(), QString::fromUtf8("Loading preview…"));
    right_click("config.yaml");
    auto* edit = obj("menuEditText");
    EXPECT_TRUE(edit->property("visible").toBool());
    EXPECT_EQ(text_of(edit), "Edit text");
    click(edit);
    EXPECT_EQ(last_of(engine->calls_named("preview_text_file")), "preview_text_file|config.yaml|c7|config.yaml");
}

// A Vault upload that the lost connection cut: its Transfers row says what happened and how to
// go on, whole, in both themes and right to left.
TEST_F(PreviewRoad, ACutVaultUploadRowSaysHowToStartAgain)
{
    load();
    obj("status")->setProperty("connected", true);
    const QString cut = "The connection dropped and the upload stopped. Upload it again once you're back online; "
                        "files already in Corvane are skipped.";
    emit engine->qmlTransferStarted("Upload Trip");
    emit engine->qmlTransferFinished("Upload Trip", false, cut);
    call(root, "showPage", {"transfers"});
    spin(300);
    for (const char* lang : {"en", "ar"}) {
        call(obj("i18n"), "load", {lang, false});
        spin(150);
        QQuickItem* said = nullptr;
        const QString want = call(obj("i18n"), "t", {cut}).toString();
        std::function<void(QQuickItem*)> find = [&](QQuickItem* i) {
            if (i->inherits("QQuickText") && i->property("text").toString() == want)
                said = i;
            for (auto* c : i->childItems())
                find(c);
        };
        find(qobject_cast<QQuickItem*>(obj("page_transfers")));
        ASSERT_NE(said, nullptr) << lang;
        EXPECT_FALSE(said->property("truncated").toBool()) << lang << ": the row cuts its own advice";
        for (const bool dark : {false, true}) {
            obj("status")->setProperty("darkMode", dark);
            shot(QString("transfers-vault-upload-cut-%1%2").arg(lang, dark ? "-dark" : ""));
        }
    }
}
