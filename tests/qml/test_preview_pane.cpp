// The music panel, the now-playing bar and the file page's preview pane.
#include "qml/window_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>

#include "base/http_client.h"
#include "support/fake_service/fake_service.h"

using namespace qmltest;

namespace {
// These rows have no link, thumbnail or local icon key at all, so the player and the bar must cope
// with missing values.
QVariantList songs(int n)
{
    QVariantList out;
    for (int i = 0; i < n; ++i)
        out << QVariantMap{{"Name", QString("song%1.mp3").arg(i)},
                           {"FullPath", QString("Music/song%1.mp3").arg(i)},
                           {"file_code", QString("c%1").arg(i)},
                           {"Size", 4200000}};
    return out;
}
// Reads the property by name, so it serves labels, buttons and editors alike. An object without a
// text property gives an empty string; o itself must not be null.
QString text_of(QObject* o)
{
    return o->property("text").toString();
}
}  // namespace

TEST_F(Window, NowPlayingBarAndMusicPanelFollowThePlayer)
{
    load();
    call(root, "showPage", {"files"});
    spin(150);
    auto* player = obj("player");
    // No bar and no media back end until something plays.
    EXPECT_EQ(find_in(root, "nowPlayingBar"), nullptr);
    // An unset back end can read as a null variant or as a variant holding a null pointer, so both
    // count as none.
    EXPECT_TRUE(obj("audio")->property("backend").isNull() ||
                obj("audio")->property("backend").value<QObject*>() == nullptr);
    call(player, "playQueue", {songs(3), 1, "Music"});
    spin(50);
    auto* bar = obj("nowPlayingBar");
    EXPECT_TRUE(bar->property("visible").toBool());
    EXPECT_EQ(text_of(obj("barTitle")), "song1");
    EXPECT_EQ(text_of(obj("barSubtitle")), QString::fromUtf8("Loading…"));
    // The test has sent no answer for the track, so loading is cleared by hand. The second line
    // then falls back to the folder name given to playQueue.
    player->setProperty("loading", false);
    EXPECT_EQ(text_of(obj("barSubtitle")), "Music");
    shot("now-playing-bar");

    // The panel at three heights: artwork first goes, then the volume row.
    auto* panel = create("import QtQuick\nCorMusicPlayer { width: 420; height: 600 }");
    ASSERT_NE(panel, nullptr);
    const auto visible = [&](const char* name) { return find_in(panel, name)->property("visible").toBool(); };
    EXPECT_TRUE(visible("musicArtwork"));
    EXPECT_TRUE(visible("musicVolumeRow"));
    // The player's index 1 is shown counted from one, hence track 2.
    EXPECT_EQ(text_of(find_in(panel, "musicSubtitle")), QString::fromUtf8("Music · track 2 of 3"));
    EXPECT_EQ(text_of(find_in(panel, "musicQueueCount")), "3 tracks in folder");
    EXPECT_EQ(find_in(panel, "musicQueue")->property("currentIndex").toInt(), 1);
    // 540 and 539 stand on either side of the artwork's limit, so a shift by one pixel fails. 469
    // just shows that the volume row is gone by that height.
    for (const auto& [h, art, vol] : {std::tuple{540, true, true}, {539, false, true}, {469, false, false}}) {
        panel->setProperty("height", h);
        spin(20);
        EXPECT_EQ(visible("musicArtwork"), art) << h;
        EXPECT_EQ(visible("musicVolumeRow"), vol) << h;
    }
    // An error replaces the second line in both.
    player->setProperty("errorText", "Could not play this track");
    EXPECT_EQ(text_of(find_in(panel, "musicSubtitle")), "Could not play this track");
    EXPECT_EQ(text_of(obj("barSubtitle")), "Could not play this track");
    // Neither panel nor the visible lambda, which looks inside it, may be used after this line.
    delete panel;

    // A real sound plays once its address arrives.
    QTemporaryDir dir;
    const QString wav = dir.filePath("tone.wav");
    // A result other than 0, as when ffmpeg is absent, skips the playing part without failing the
    // test. The tone lasts three seconds, so a check every 50 ms can catch it playing.
    if (QProcess::execute("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", wav}) == 0) {
        player->setProperty("errorText", "");
        // The path is that of the current track, index 1; an answer for another path would be
        // ignored.
        emit engine->qmlAudioUrlReady("Music/song1.mp3", QUrl::fromLocalFile(wav).toString(), "song1.mp3", "");
        QElapsedTimer t;
        t.start();
        // Playback starts on its own time, so this waits for up to ten seconds but leaves as soon
        // as the player reports playing.
        while (!player->property("playing").toBool() && t.elapsed() < 10000)
            spin(50);
        EXPECT_TRUE(player->property("playing").toBool());
        EXPECT_NE(obj("audio")->property("backend").value<QObject*>(), nullptr);
    }

    // Mute keeps the stored volume; closing the bar stops and empties the queue.
    player->setProperty("muted", true);
    // 0.8 is what the player has had since loading, as this test sets no volume. Muting must not
    // write 0 over it, or unmuting would have nothing to go back to.
    EXPECT_DOUBLE_EQ(player->property("volume").toDouble(), 0.8);
    call(player, "stop");
    spin(50);
    // The bar is hidden and not destroyed, which is why the pointer taken earlier can still be
    // read.
    EXPECT_FALSE(bar->property("visible").toBool());
    EXPECT_EQ(engine->_vault.audio_stops, 1);
}

TEST_F(Window, FilePagePreviewsEveryKind)
{
    load();
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(150);
    auto* page = obj("page_files");
    // The page shows server thumbnails itself, so the row's thumbnail must load.
    const QString thumb = QUrl::fromLocalFile(CRV_SOURCE_DIR "/resources/icons/account.png").toString();
    // Two songs are among the seven rows so that a folder queue can be told from a single file.
    // photo.jpg alone has a link and a thumbnail, and tool.exe has no file_code.
    const QString rows = QString(R"([{"Name":"photo.jpg","FullPath":"P/photo.jpg","file_code":"c1","link":"https://s/1",
        "thumbnail":"%1"},{"Name":"notes.txt","FullPath":"P/notes.txt","file_code":"c2"},
        {"Name":"a.mp3","FullPath":"P/a.mp3","file_code":"c3"},{"Name":"b.mp3","FullPath":"P/b.mp3","file_code":"c4"},
        {"Name":"clip.mp4","FullPath":"P/clip.mp4","file_code":"c5"},{"Name":"tool.exe","FullPath":"P/tool.exe"},
        {"Name":"report.pdf","FullPath":"P/report.pdf","file_code":"c6"}])")
                             .arg(thumb);
    // The page goes to P first, so that the answer below is for the folder it is showing.
    call(page, "navigate", {"P"});
    emit engine->qmlRemoteFilesPageReadyForPath("P", rows, false, 1, 200, 7);
    spin(50);
    const QVariantList shown = page_rows(page);
    ASSERT_EQ(shown.size(), 7);
    // Looks a row up by name, so the test does not depend on the order the page shows. An unknown
    // name gives an invalid variant.
    const auto row = [&](const QString& name) {
        for (const auto& r : shown)
            if (r.toMap().value("Name") == name)
                return r;
        return QVariant();
    };
    auto* pane = obj("previewPane");

    call(page, "previewRow", {row("photo.jpg")});
    EXPECT_TRUE(pane->property("opened").toBool() || pane->property("visible").toBool());
    EXPECT_EQ(engine->calls_named("preview_remote_file_with_meta").last(),
              "preview_remote_file_with_meta|P/photo.jpg|c1|https://s/1|" + thumb + "|photo.jpg");
    emit engine->qmlPreviewReady("qrc:/icons/resources/icon_large.png", "image", "photo.jpg", "P/photo.jpg");
    EXPECT_EQ(pane->property("kind").toString(), "image");
    emit engine->qmlPreviewStatus("P/photo.jpg", true, "Preview loaded");
    // The image loads on its own time and may be ready already, so the loading text is checked
    // just while it is not. Status 1 is Image.Ready.
    if (obj("previewImage")->property("status").toInt() != 1) {
        EXPECT_EQ(text_of(obj("previewStatus")), QString::fromUtf8("Loading preview…")) << "not yet on screen";
    }
    for (int i = 0; i < 100 && obj("previewImage")->property("status").toInt() != 1; ++i)
        spin(20);
    EXPECT_EQ(text_of(obj("previewStatus")), "Preview loaded");
    shot("preview-image");

    call(page, "previewRow", {row("notes.txt")});
    // An answer for another path comes in between; the text on show at the end must be that of
    // notes.txt. The last argument tells whether the text was cut.
    emit engine->qmlTextPreviewReady("P/other.txt", "other.txt", "not this one", false);
    emit engine->qmlTextPreviewReady("P/notes.txt", "notes.txt", "hello there", true);
    EXPECT_EQ(pane->property("kind").toString(), "text");
    EXPECT_EQ(text_of(obj("previewText")), "hello there");
    shot("preview-text");

    call(page, "previewRow", {row("clip.mp4")});
    // A video's address goes on to the separate player window, and the pane keeps nothing but a
    // status text about it.
    emit engine->qmlPreviewReady("http://127.0.0.1:5/preview/t/clip.mp4", "video", "clip.mp4", "P/clip.mp4");
    EXPECT_EQ(engine->calls_named("open_native_video_player").last(),
              "open_native_video_player|http://127.0.0.1:5/preview/t/clip.mp4|clip.mp4");
    EXPECT_EQ(text_of(obj("previewStatus")), "Video: opened player");
    emit engine->qmlPreviewStatus("P/clip.mp4", true, "Proxy OK 200, video/mp4");
    EXPECT_EQ(text_of(obj("previewStatus")), "Video: opened player") << "the stream check is not for the person";

    // Both counts are taken while the video is still open. The next preview must close its window
    // once and, as an .exe has no preview, must not ask the engine for one.
    const int asked = engine->calls_named("preview_remote_file_with_meta").size();
    EXPECT_TRUE(engine->calls_named("close_video_players").isEmpty());
    call(page, "previewRow", {row("tool.exe")});
    EXPECT_EQ(engine->calls_named("close_video_players").size(), 1) << "the video window goes with its preview";
    EXPECT_EQ(text_of(obj("previewStatus")), "Preview is not available for this file type. You can still download it.");
    EXPECT_EQ(engine->calls_named("preview_remote_file_with_meta").size(), asked);

    // A song plays in the window's player with the folder's songs as its queue.
    call(page, "previewRow", {row("b.mp3")});
    spin(30);
    EXPECT_EQ(pane->property("kind").toString(), "audio");
    // The queue leaves out the files that are not songs: a.mp3 and b.mp3 remain, so b.mp3 has
    // index 1 although it is the fourth row of the list.
    EXPECT_EQ(obj("player")->property("queue").toList().size(), 2);
    EXPECT_EQ(obj("player")->property("index").toInt(), 1);
    EXPECT_EQ(engine->calls_named("request_audio_url").last(), "request_audio_url|P/b.mp3|c4||b.mp3");
    EXPECT_TRUE(obj("nowPlayingBar")->property("visible").toBool());
    shot("preview-music");
    // Moving to another preview does not end the music, so it is stopped by hand before the
    // document.
    call(obj("player"), "stop");

    // A document loads its viewer page in the web view, made only now.
    call(page, "previewRow", {row("report.pdf")});
    // A data: address holds the page itself, so the web view needs no server.
    emit engine->qmlPreviewReady("data:text/html,<h1>Quarterly report</h1>", "document", "report.pdf", "P/report.pdf");
    spin(300);
    auto* loader = obj("webLoader");
    EXPECT_TRUE(loader->property("active").toBool());
    EXPECT_EQ(loader->property("status").toInt(), 1);  // ready
    EXPECT_FALSE(obj("webFailed")->property("visible").toBool());
    EXPECT_EQ(obj("webPreview")->property("previewUrl").toString(), "data:text/html,<h1>Quarterly report</h1>");
    // The extra wait is spent just when pictures are being taken; an ordinary run skips it.
    if (!qEnvironmentVariable("CRV_QML_SHOT_DIR").isEmpty())
        spin(1500);  // the web view draws the page for the picture
    shot("preview-document");

    // The arrow hands only https, or this preview's own plain file copy, to the system.
    call(page, "previewRow", {row("report.pdf")});
    const QString copy = "file:///run/user/1000/CorvaneSyncPreview-x1/report.pdf";
    emit engine->qmlPreviewReady(copy, "document", "report.pdf", "P/report.pdf");
    spin(50);
    EXPECT_TRUE(obj("previewOpenOutside")->property("visible").toBool());
    // Besides plain http and script addresses, the list holds near misses: https with a user name
    // before the host, and a path that starts in the copy's own folder but climbs out with "..". A
    // test on the scheme or on the start of the path would let these through.
    const std::pair<QString, bool> urls[] = {
        {"https://files.example/d/report.pdf", true},
        {copy, true},
        {"http://files.example/d/report.pdf", false},
        {"https://user@files.example/x", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"file:///run/user/1000/CorvaneSyncPreview-x1/../../../etc/passwd", false},
        {"--version", false},
        {"", false},
    };
    for (const auto& [url, ok] : urls)
        EXPECT_EQ(call(pane, "mayOpenOutside", {url}).toBool(), ok) << url.toStdString();
    // The address is set directly, without a new preview, so the button must follow the property.
    // Plain http is refused even for the local stream.
    pane->setProperty("address", "http://127.0.0.1:5/preview/t/report.pdf");
    EXPECT_FALSE(obj("previewOpenOutside")->property("visible").toBool()) << "our stream stays in the window";
    pane->setProperty("address", copy);
    // The same row with a file_key counts as encrypted. The copy accepted a moment ago must now be
    // refused, so the answer depends on the row as well as on the address.
    QVariantMap vault = row("report.pdf").toMap();
    vault["file_key"] = "wrapped";
    pane->setProperty("row", vault);
    EXPECT_FALSE(call(pane, "mayOpenOutside", {copy}).toBool()) << "decrypted data never leaves the window";

    QMetaObject::invokeMethod(pane, "close");
    spin(30);
}

// A picture is fetched by the window itself, over HTTPS from the fake service, trusting the
// app's own CA bundle; the status tells loaded only once it is on screen.
TEST_F(Window, PicturePreviewOverHttpsTrustsTheAppsBundle)
{
    // Set before the first fetch, so that the window's HTTPS requests are checked against this
    // bundle.
    crv::http::set_ca_file(crvtest::test_ca_file("cacert.pem"));
    crvtest::FakeService fake;
    const QByteArray picture = qmltest::png_picture();
    fake.on("/i/photo.png", [&](crvtest::FakeService&, const crvtest::RecordedRequest&) {
        return crvtest::HttpResponse::text(picture.toStdString(), 200, "image/png");
    });
    fake.on("/i/gone.png", [](crvtest::FakeService&, const crvtest::RecordedRequest&) {
        return crvtest::HttpResponse::text("not here", 404);
    });
    auto* page = open_files_page();
    auto* pane = obj("previewPane");
    // The engine says the same in both cases, "Preview loaded", and just the fetch differs. The
    // text shown at the end must therefore come from what the image itself reports.
    const struct {
        const char* path;
        int status;  // Image.Ready or Image.Error
        const char* shown;
    } cases[] = {{"/i/photo.png", 1, "Preview loaded"}, {"/i/gone.png", 3, "This file is empty or could not be read."}};
    for (const auto& c : cases) {
        const QVariantMap row{{"Name", "photo.png"}, {"FullPath", "P/photo.png"}, {"file_code", "c1"}};
        call(page, "previewRow", {row});
        // The preview's parts are made with the first preview.
        auto* image = obj("previewImage");
        // The second round previews the same path again, so the text has to go back to loading and
        // not keep the result of the first round.
        EXPECT_EQ(text_of(obj("previewStatus")), QString::fromUtf8("Loading preview…"));
        emit engine->qmlPreviewReady(QString::fromStdString(fake.site_root()) + c.path, "image", "photo.png",
                                     "P/photo.png");
        emit engine->qmlPreviewStatus("P/photo.png", true, "Preview loaded");
        // The event loop has not run since the address was given, so the image cannot have
        // reported an outcome yet. The engine's word alone must not change the text.
        EXPECT_EQ(text_of(obj("previewStatus")), QString::fromUtf8("Loading preview…")) << c.path;
        // Waits for the outcome this case expects, for about five seconds at most: 250 turns of 20
        // ms.
        for (int i = 0; i < 250 && image->property("status").toInt() != c.status; ++i)
            spin(20);
        ASSERT_EQ(image->property("status").toInt(), c.status) << c.path;
        EXPECT_EQ(text_of(obj("previewStatus")), c.shown) << c.path;
        if (c.status == 1) {
            // The size is that of the served picture, which shows that the fetched bytes were
            // decoded and that no icon stands in their place.
            EXPECT_EQ(image->property("sourceSize").toSize(), QSize(40, 30));
        }
    }
    {
        // The refused picture is also logged by Qt's image loader: expected here.
        QMutexLocker lock(&messages_lock());
        // Just the line about gone.png is taken out, so other logged messages stay. The lock ends
        // with this block because the window may log again while the steps below run.
        messages().removeIf([](const QString& m) { return m.contains("/i/gone.png - server replied: Not Found"); });
    }
    // Seen in both themes and right to left.
    call(page, "previewRow", {QVariantMap{{"Name", "photo.png"}, {"FullPath", "P/photo.png"}, {"file_code", "c1"}}});
    // The loop above ended on the failed picture, so the good one is loaded again before the
    // screenshots.
    emit engine->qmlPreviewReady(QString::fromStdString(fake.site_root()) + "/i/photo.png", "image", "photo.png",
                                 "P/photo.png");
    for (int i = 0; i < 250 && obj("previewImage")->property("status").toInt() != 1; ++i)
        spin(20);
    for (const bool dark : {true, false}) {
        obj("status")->setProperty("darkMode", dark);
        shot(dark ? "preview-https-picture-dark" : "preview-https-picture-light");
    }
    // Arabic turns the layout right to left; English is put back once the picture is taken.
    call(obj("i18n"), "load", {"ar", false});
    shot("preview-https-picture-ar");
    call(obj("i18n"), "load", {"en", false});
    QMetaObject::invokeMethod(pane, "close");
    spin(30);
}

// An encrypted picture comes from the Vault controller; its decrypted copy is handed back when
// the preview closes or moves on, and at once when it comes for a file no longer previewed.
TEST_F(Window, EncryptedPictureIsShownAndItsCopyHandedBack)
{
    engine->_vault.unlocked = true;
    auto* page = open_files_page();
    auto* pane = obj("previewPane");
    auto& vault = engine->_vault;
    // The file_key is what sends a preview to the Vault controller. Both rows have one, so moving
    // from the first to the second stays within the Vault.
    const QVariantMap secret{{"Name", "s.png"}, {"FullPath", "V/s.png"}, {"file_code", "e1"}, {"file_key", "k"}};
    const QVariantMap other{{"Name", "t.png"}, {"FullPath", "V/t.png"}, {"file_code", "e2"}, {"file_key", "k"}};
    const QString picture = QUrl::fromLocalFile(CRV_SOURCE_DIR "/resources/icons/account.png").toString();
    // Filters the call log anew on each use. The log is not cleared, so the sizes checked below
    // add up: 1, then 2, then 3.
    const auto handed_back = [&] { return vault.vault_calls.filter("close_preview|"); };

    call(page, "previewRow", {secret});
    ASSERT_EQ(vault.vault_calls.filter("open_file|").size(), 1);
    EXPECT_EQ(text_of(obj("previewStatus")), QString::fromUtf8("Loading preview…"));
    // The answer carries the address to show, then the name, the path of the decrypted copy and
    // the Vault path that tells which file it is for. The address is an ordinary icon here; what
    // the test follows is the copy's path, which must come back through close_preview.
    emit vault.previewReady("t1", "image", picture, "s.png", "/tmp/v/s.png", "V/s.png");
    EXPECT_EQ(pane->property("kind").toString(), "image");
    EXPECT_EQ(pane->property("tempPath").toString(), "/tmp/v/s.png");
    for (int i = 0; i < 100 && obj("previewImage")->property("status").toInt() != 1; ++i)
        spin(20);
    EXPECT_EQ(text_of(obj("previewStatus")), "Preview loaded");
    shot("preview-vault-picture");

    // Another file: the first copy goes; a late copy of the first file goes at once, unseen.
    call(page, "previewRow", {other});
    EXPECT_EQ(handed_back(), QStringList{"close_preview|/tmp/v/s.png"});
    // The late answer names V/s.png while V/t.png is awaited. Dropping it without handing it back
    // would leave a decrypted copy on disk that nothing keeps track of.
    emit vault.previewReady("t0", "image", picture, "s.png", "/tmp/v/late.png", "V/s.png");
    EXPECT_EQ(handed_back().size(), 2);
    EXPECT_EQ(handed_back().last(), "close_preview|/tmp/v/late.png");
    // The late copy must not be remembered here, or closing the pane would hand it back a second
    // time.
    EXPECT_EQ(pane->property("tempPath").toString(), "");
    emit vault.previewReady("t2", "image", picture, "t.png", "/tmp/v/t.png", "V/t.png");
    EXPECT_EQ(pane->property("tempPath").toString(), "/tmp/v/t.png");

    // Closed: handed back once.
    QMetaObject::invokeMethod(pane, "close");
    spin(30);
    // Three copies came and three went back: s.png, late.png and t.png. A fourth entry would mean
    // that closing handed one back twice.
    EXPECT_EQ(handed_back().size(), 3);
    EXPECT_EQ(handed_back().last(), "close_preview|/tmp/v/t.png");
    EXPECT_EQ(pane->property("tempPath").toString(), "");
}

namespace {
// The item's rectangle in the window.
QRectF scene_rect(QObject* o)
{
    // Window coordinates let items with different parents be compared. An object that is no visual
    // item gives an empty rectangle, which no rectangle contains or intersects.
    auto* item = qobject_cast<QQuickItem*>(o);
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}
// Climbs the visual parents and not the QObject owners, since what counts is where an item is
// drawn. An item counts as inside itself, and an object that is no visual item is inside nothing.
bool inside(QObject* o, QObject* ancestor)
{
    for (auto* item = qobject_cast<QQuickItem*>(o); item; item = item->parentItem())
        if (item == ancestor)
            return true;
    return false;
}
// The folder comes first and the files follow by name. Tests below pick rows by position: 0 is
// Docs, 2 is notes.txt and 4 is report.pdf, so a row added before these would shift them.
const char* kPreviewRows = R"([
  {"Name":"Docs","FullPath":"Docs","IsDir":true},
  {"Name":"clip.mp4","FullPath":"clip.mp4","file_code":"c5"},
  {"Name":"notes.txt","FullPath":"notes.txt","file_code":"c2","Size":9},
  {"Name":"photo.png","FullPath":"photo.png","file_code":"c1"},
  {"Name":"report.pdf","FullPath":"report.pdf","file_code":"c6","Size":52000},
  {"Name":"song.mp3","FullPath":"song.mp3","file_code":"c3"}])";
}  // namespace

// The preview and the text editor are part of the side pane's card, not windows over the page:
// they follow the current row, and the editor saves through the engine's text save.
TEST_F(Window, PreviewAndEditorLiveInTheSidePaneCard)
{
    auto* page = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kPreviewRows, false, 1, 200, 6);
    spin(100);
    // The page's rows are JavaScript objects here, so the match is wrapped in a variant for call
    // and setProperty. An unknown name gives an invalid variant.
    const auto row = [&](const QString& name) {
        for (int i = 0, n = page_row_count(page); i < n; ++i)
            if (page_row(page, i).property("Name").toString() == name)
                return QVariant::fromValue(page_row(page, i));
        return QVariant();
    };
    const auto current = [&] { return page->property("selectedItem").value<QJSValue>().property("Name").toString(); };
    auto* side = obj("sidePane");
    auto* pane = obj("previewPane");
    ASSERT_TRUE(inside(pane, side));
    // The class is asked for by name, which needs no private Qt header. A popup would be drawn
    // over the page and not within the card.
    EXPECT_FALSE(pane->inherits("QQuickPopup"));

    // A picture shows inside the card, for the row it made current.
    call(page, "previewRow", {row("photo.png")});
    EXPECT_EQ(current(), "photo.png");
    emit engine->qmlPreviewReady("qrc:/icons/resources/icon_large.png", "image", "photo.png", "photo.png");
    auto* image = obj("previewImage");
    // The checks on size and place below mean nothing until the picture has loaded, so the test
    // stops here if it does not.
    ASSERT_TRUE(spin_until([&] { return image->property("status").toInt() == 1; }));
    EXPECT_TRUE(image->property("visible").toBool());
    EXPECT_TRUE(scene_rect(side).contains(scene_rect(image)));
    // A picture shrunk to almost nothing would also lie inside the card, so its width is checked
    // as well.
    EXPECT_GT(scene_rect(image).width(), 100);
    // A picture leaves the pane at this width; the online document further down widens it.
    EXPECT_EQ(side->property("width").toInt(), 340);
    EXPECT_EQ(text_of(obj("previewHeading")), "Preview");
    EXPECT_EQ(text_of(obj("previewStatus")), "Preview loaded");
    EXPECT_FALSE(obj("paneDetails")->property("visible").toBool()) << "the picture fills the card";
    for (const bool dark : {false, true}) {
        obj("status")->setProperty("darkMode", dark);
        shot(dark ? "side-pane-preview-dark" : "side-pane-preview-light");
    }
    call(obj("i18n"), "load", {"ar", false});
    shot("side-pane-preview-ar");
    call(obj("i18n"), "load", {"en", false});
    // The theme loop ended on dark, so light is put back for the steps that follow.
    obj("status")->setProperty("darkMode", false);

    // A video hands off to its window; moving to another row closes both.
    call(page, "previewRow", {row("clip.mp4")});
    emit engine->qmlPreviewReady("http://127.0.0.1:5/preview/t/clip.mp4", "video", "clip.mp4", "clip.mp4");
    EXPECT_TRUE(obj("paneDetails")->property("visible").toBool()) << "the video's card shows its details";
    EXPECT_TRUE(obj("paneVideoPlaying")->property("visible").toBool());
    EXPECT_FALSE(obj("paneOpen")->property("visible").toBool()) << "no \"Play video\" while it plays";
    EXPECT_TRUE(engine->calls_named("close_video_players").isEmpty());
    // The row changes without a preview call, so the pane has to notice the new selectedItem by
    // itself. The count of 1 shows that the video window was closed once and not again by the
    // pane.
    page->setProperty("selectedItem", row("Docs"));
    EXPECT_FALSE(pane->property("opened").toBool());
    EXPECT_EQ(engine->calls_named("close_video_players").size(), 1);

    // Music keeps playing while another row is current.
    call(page, "previewRow", {row("song.mp3")});
    // The same kind of row change that closed the video must leave the pane open for a song.
    page->setProperty("selectedItem", row("notes.txt"));
    EXPECT_TRUE(pane->property("opened").toBool());
    EXPECT_EQ(text_of(obj("previewHeading")), "Now playing");
    call(obj("player"), "stop");
    QMetaObject::invokeMethod(pane, "close");

    // "Edit" opens the text in the card's editor; Save sends it, and a saved edit becomes the text.
    call(page, "startTextEdit", {row("notes.txt")});
    // Editing starts with a request for the text. The editor opens when the answer comes for that
    // path, and then just if its last argument is false, meaning the text is whole.
    EXPECT_EQ(engine->calls_named("preview_text_file").last(), "preview_text_file|notes.txt|c2|notes.txt");
    emit engine->qmlTextPreviewReady("notes.txt", "notes.txt", "one\ntwo", false);
    auto* editor = obj("previewText");
    EXPECT_TRUE(pane->property("editing").toBool());
    EXPECT_FALSE(editor->property("readOnly").toBool());
    EXPECT_TRUE(inside(editor, side));
    EXPECT_EQ(text_of(obj("previewHeading")), "Editing");
    editor->setProperty("text", "one\ntwo\nthree");
    spin(20);
    // Lines are counted as line breaks plus one: two breaks give three lines.
    EXPECT_EQ(text_of(obj("previewLines")), "3 lines");
    for (const bool dark : {false, true}) {
        obj("status")->setProperty("darkMode", dark);
        shot(dark ? "side-pane-editor-dark" : "side-pane-editor-light");
    }
    call(obj("i18n"), "load", {"ar", false});
    shot("side-pane-editor-ar");
    call(obj("i18n"), "load", {"en", false});
    obj("status")->setProperty("darkMode", false);
    // Emitting clicked runs the button's handler without a mouse event, so its place on screen
    // does not matter.
    QMetaObject::invokeMethod(obj("previewSave"), "clicked");
    EXPECT_EQ(engine->calls_named("save_text_file").last(), "save_text_file|notes.txt|c2|notes.txt|one\ntwo\nthree");
    EXPECT_EQ(page->property("actionStatus").toString(), QString::fromUtf8("Saving notes.txt…"));
    // This is the engine's success answer, after which the pane is checked to have left editing.
    // The saved text becomes the pane's own, so the Cancel below goes back to three lines and not
    // to the two that were first loaded.
    emit engine->qmlFileActionFinished("Save", true, "Saved notes.txt to Corvane");
    EXPECT_FALSE(pane->property("editing").toBool());
    EXPECT_TRUE(editor->property("readOnly").toBool());
    EXPECT_EQ(pane->property("text").toString(), "one\ntwo\nthree");
    // Cancel puts the text back.
    QMetaObject::invokeMethod(obj("previewEdit"), "clicked");
    editor->setProperty("text", "scribble");
    QMetaObject::invokeMethod(obj("previewCancelEdit"), "clicked");
    EXPECT_EQ(text_of(editor), "one\ntwo\nthree");
    // Still one save, the one from before: Cancel sent nothing to the engine.
    EXPECT_TRUE(engine->calls_named("save_text_file").size() == 1);

    // A text too large to edit is only shown, cut.
    call(page, "startTextEdit", {row("notes.txt")});
    // True marks the text as cut. Were it editable, a save would put the shortened text in place
    // of the whole file, so the Edit button is hidden too.
    emit engine->qmlTextPreviewReady("notes.txt", "notes.txt", "big", true);
    EXPECT_FALSE(pane->property("editing").toBool());
    EXPECT_FALSE(obj("previewEdit")->property("visible").toBool());
    EXPECT_EQ(text_of(obj("filesToast")->findChild<QObject*>("toastText")), "This file is too large to edit here.");

    // A PDF: "Preview online" starts the web view, "Hide online preview" and "Hide" turn it off.
    page->setProperty("selectedItem", row("report.pdf"));
    EXPECT_EQ(text_of(obj("paneOpen")), "Preview online");
    QMetaObject::invokeMethod(obj("paneOpen"), "clicked");
    // The label turns at the click, before the engine has given an address.
    EXPECT_EQ(text_of(obj("paneOpen")), "Hide online preview");
    emit engine->qmlPreviewReady("data:text/html,<h1>Report</h1>", "document", "report.pdf", "report.pdf");
    spin(200);
    EXPECT_TRUE(obj("webLoader")->property("active").toBool());
    // The heading and the hide button share the top of the card; measured in the window, they must
    // not overlap.
    EXPECT_FALSE(scene_rect(obj("previewHeading")).intersects(scene_rect(obj("previewHideWeb"))));
    EXPECT_EQ(text_of(obj("previewStatus")), "") << "nothing is loading now";
    // The pane takes 46 percent of the page but at least 460: a page 1200 wide gives 552, and one
    // 900 wide would give 414 and so gets 460.
    EXPECT_EQ(side->property("width").toInt(), std::max(460, qRound(0.46 * page->property("width").toDouble())));
    QMetaObject::invokeMethod(obj("previewHideWeb"), "clicked");
    spin(50);
    // An inactive loader drops the web view instead of hiding it. The row stays current, so its
    // details come back and the button offers the preview again.
    EXPECT_FALSE(obj("webLoader")->property("active").toBool());
    EXPECT_TRUE(obj("paneDetails")->property("visible").toBool());
    EXPECT_EQ(text_of(obj("paneOpen")), "Preview online");

    // The close button lets go of the row too.
    QMetaObject::invokeMethod(obj("previewClose"), "clicked");
    EXPECT_FALSE(pane->property("opened").toBool());
    // A cleared row can read as a null variant or as a variant holding a JavaScript null, so
    // either is accepted.
    EXPECT_TRUE(page->property("selectedItem").isNull() || page->property("selectedItem").value<QJSValue>().isNull());
}

// A decrypted picture in the card goes, with its copy, when the Vault locks.
TEST_F(Window, VaultLockClosesTheDecryptedPreviewInTheCard)
{
    engine->_vault.unlocked = true;
    auto* page = open_files_page();
    auto* pane = obj("previewPane");
    auto& vault = engine->_vault;
    const QVariantMap secret{{"Name", "s.png"}, {"FullPath", "V/s.png"}, {"file_code", "e1"}, {"file_key", "k"}};
    const QString picture = QUrl::fromLocalFile(CRV_SOURCE_DIR "/resources/icons/account.png").toString();
    call(page, "previewRow", {secret});
    emit vault.previewReady("t1", "image", picture, "s.png", "/tmp/v/s.png", "V/s.png");
    // The lock must meet a picture that is already on screen, so the test waits for it first.
    ASSERT_TRUE(spin_until([&] { return obj("previewImage")->property("status").toInt() == 1; }));
    EXPECT_TRUE(inside(obj("previewImage"), obj("sidePane")));
    emit vault.locked();
    spin(20);
    EXPECT_FALSE(pane->property("opened").toBool());
    // Comparing the whole list also rules out a second hand-back, one from the lock and another
    // from the closing pane.
    EXPECT_EQ(vault.vault_calls.filter("close_preview|"), QStringList{"close_preview|/tmp/v/s.png"});
}

// The side pane's last status line sits under its buttons, never over them.
TEST_F(Window, SidePaneStatusLineStaysUnderItsButtons)
{
    auto* page = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kPreviewRows, false, 1, 200, 6);
    spin(100);
    auto* side = obj("sidePane");
    auto* status = obj("actionStatus");
    auto* window = qobject_cast<QQuickWindow*>(root);
    ASSERT_NE(window, nullptr);
    // A long line makes the status take up room, which is what could push it into the buttons.
    const QString line = "Upload finished: 12 files reached My Files/Projects/2026/Quarterly reports and summaries";
    for (const QSize size : {QSize(1280, 820), QSize(1100, 640)}) {
        window->resize(size);
        // These are the positions in kPreviewRows of a folder, a text and a PDF.
        for (const int index : {0, 2, 4}) {
            page->setProperty("selectedItem", QVariant::fromValue(page_row(page, index)));
            page->setProperty("actionStatus", line);
            spin(100);
            // Measured after the layout has settled. Both passes of check below compare against
            // this one rectangle.
            const QRectF text = scene_rect(status);
            ASSERT_TRUE(status->property("visible").toBool());
            EXPECT_TRUE(scene_rect(side).contains(text)) << index;
            // What shows of a button: the details scroll, so a button may be partly out of view.
            auto* details = obj("paneDetails");
            // This is the part of the scrolling details that shows in the window, used to clip the
            // buttons that lie in them.
            const QRectF view = scene_rect(details);
            int buttons = 0;
            // A std::function is used because the walk calls itself, which a plain lambda cannot
            // do by name. A hidden item ends its branch, as its children do not show either.
            std::function<void(QQuickItem*)> check = [&](QQuickItem* item) {
                if (!item->isVisible())
                    return;
                if (item->inherits("QQuickAbstractButton") && item->objectName() != "paneToggle") {
                    // A button in the scrolling details counts just as far as it shows: one from
                    // 500 to 540 in a view ending at 520 is judged as 500 to 520. Buttons
                    // elsewhere count whole.
                    const QRectF shown = inside(item, details) ? scene_rect(item) & view : scene_rect(item);
                    // A button scrolled fully out of view is neither checked nor counted.
                    if (shown.isEmpty())
                        return;
                    ++buttons;
                    EXPECT_FALSE(shown.intersects(text))
                        << item->objectName().toStdString() << " under the status line, row " << index << ", "
                        << size.height();
                }
                for (auto* c : item->childItems())
                    check(c);
            };
            check(qobject_cast<QQuickItem*>(side));
            // Scrolled to its end, the last buttons show, still above the line.
            const double end = details->property("contentHeight").toDouble() - details->property("height").toDouble();
            // Content 700 high in a view of 500 scrolls to 200. Content shorter than the view
            // would give a negative end, so 0 is the least.
            details->setProperty("contentY", std::max(0.0, end));
            spin(20);
            check(qobject_cast<QQuickItem*>(side));
            // Back to the top, so that the next row is measured from the same place.
            details->setProperty("contentY", 0);
            // Guards against an empty check: had the walk found no buttons, nothing could have
            // overlapped and the test would pass. A button seen in both passes counts twice.
            EXPECT_GT(buttons, 4) << index;
            if (index == 2 && size.height() == 820)
                shot("side-pane-status-line");
        }
    }
}

// The New and Upload menus and the text editor take the theme's colours, light and dark.
TEST_F(Window, FilePageMenusAndEditorFollowTheTheme)
{
    auto* page = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kPreviewRows, false, 1, 200, 6);
    spin(100);
    auto* theme = obj("theme");
    // Reads the theme at the time of the call, so the expected colour follows the darkMode value
    // set just before.
    const auto colour = [&](const char* name) { return theme->property(name).value<QColor>(); };
    for (const bool dark : {false, true}) {
        obj("status")->setProperty("darkMode", dark);
        for (const char* name : {"newMenu", "uploadMenu"}) {
            auto* menu = obj(name);
            QMetaObject::invokeMethod(menu, "open");
            // The menu gets time to open fully before its colours and place are read.
            spin(200);
            auto* card = menu->property("background").value<QObject*>();
            ASSERT_NE(card, nullptr);
            EXPECT_EQ(card->property("color").value<QColor>(), colour("surface")) << name << dark;
            // The border is an object of its own with a color property, so it takes a second
            // lookup.
            EXPECT_EQ(card->property("border").value<QObject*>()->property("color").value<QColor>(), colour("border"))
                << name << dark;
            EXPECT_EQ(card->property("radius").toInt(), 10);
            // Starts as null so that the check below catches both an empty menu and a call that
            // did not go through.
            QQuickItem* first = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, first), Q_ARG(int, 0));
            ASSERT_NE(first, nullptr);
            auto* label = first->property("contentItem").value<QObject*>();
            EXPECT_EQ(label->property("color").value<QColor>(), colour("text")) << name << dark;
            // Inside the window.
            const QRectF in_window = scene_rect(card);
            EXPECT_GE(in_window.left(), 0) << name;
            EXPECT_LE(in_window.right(), root->property("width").toDouble()) << name;
            shot(QString("files-%1-%2").arg(name, dark ? "dark" : "light"));
            // Closed, with time to go, before the next menu opens, so that no two menus share a
            // picture.
            QMetaObject::invokeMethod(menu, "close");
            spin(200);
        }
        // Row 2 is notes.txt. The answer below has false as its last argument, so the text opens
        // for editing and the frame takes its editing colour.
        call(page, "startTextEdit", {QVariant::fromValue(page_row(page, 2))});
        emit engine->qmlTextPreviewReady("notes.txt", "notes.txt", "hello", false);
        auto* editor = obj("previewText");
        EXPECT_EQ(editor->property("color").value<QColor>(), colour("text")) << dark;
        EXPECT_EQ(editor->property("selectionColor").value<QColor>(), colour("accent")) << dark;
        EXPECT_EQ(obj("previewTextFrame")->property("color").value<QColor>(), colour("surface")) << "editing, " << dark;
        // Closing ends the edit, so the dark round opens the editor afresh.
        QMetaObject::invokeMethod(obj("previewClose"), "clicked");
    }
}
