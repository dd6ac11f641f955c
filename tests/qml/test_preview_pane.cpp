// The music panel, the now-playing bar and the file page's preview pane.
#include "qml/window_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>

#include "base/http_client.h"
#include "support/fake_service/fake_service.h"

using namespace qmltest;

namespace {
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
    auto* bar = obj("nowPlayingBar");
    auto* player = obj("player");
    EXPECT_FALSE(bar->property("visible").toBool());
    // No media back end until something plays.
    EXPECT_TRUE(obj("audio")->property("backend").isNull() ||
                obj("audio")->property("backend").value<QObject*>() == nullptr);
    call(player, "playQueue", {songs(3), 1, "Music"});
    spin(50);
    EXPECT_TRUE(bar->property("visible").toBool());
    EXPECT_EQ(text_of(obj("barTitle")), "song1");
    EXPECT_EQ(text_of(obj("barSubtitle")), QString::fromUtf8("Loading…"));
    player->setProperty("loading", false);
    EXPECT_EQ(text_of(obj("barSubtitle")), "Music");
    shot("now-playing-bar");

    // The panel at three heights: artwork first goes, then the volume row.
    auto* panel = create("import QtQuick\nCorMusicPlayer { width: 420; height: 600 }");
    ASSERT_NE(panel, nullptr);
    const auto visible = [&](const char* name) { return find_in(panel, name)->property("visible").toBool(); };
    EXPECT_TRUE(visible("musicArtwork"));
    EXPECT_TRUE(visible("musicVolumeRow"));
    EXPECT_EQ(text_of(find_in(panel, "musicSubtitle")), QString::fromUtf8("Music · track 2 of 3"));
    EXPECT_EQ(text_of(find_in(panel, "musicQueueCount")), "3 tracks in folder");
    EXPECT_EQ(find_in(panel, "musicQueue")->property("currentIndex").toInt(), 1);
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
    delete panel;

    // A real sound plays once its address arrives.
    QTemporaryDir dir;
    const QString wav = dir.filePath("tone.wav");
    if (QProcess::execute("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", wav}) == 0) {
        player->setProperty("errorText", "");
        emit engine->qmlAudioUrlReady("Music/song1.mp3", QUrl::fromLocalFile(wav).toString(), "song1.mp3", "");
        QElapsedTimer t;
        t.start();
        while (!player->property("playing").toBool() && t.elapsed() < 10000)
            spin(50);
        EXPECT_TRUE(player->property("playing").toBool());
        EXPECT_NE(obj("audio")->property("backend").value<QObject*>(), nullptr);
    }

    // Mute keeps the stored volume; closing the bar stops and empties the queue.
    player->setProperty("muted", true);
    EXPECT_DOUBLE_EQ(player->property("volume").toDouble(), 0.8);
    call(player, "stop");
    spin(50);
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
    const QString rows = QString(R"([{"Name":"photo.jpg","FullPath":"P/photo.jpg","file_code":"c1","link":"https://s/1",
        "thumbnail":"%1"},{"Name":"notes.txt","FullPath":"P/notes.txt","file_code":"c2"},
        {"Name":"a.mp3","FullPath":"P/a.mp3","file_code":"c3"},{"Name":"b.mp3","FullPath":"P/b.mp3","file_code":"c4"},
        {"Name":"clip.mp4","FullPath":"P/clip.mp4","file_code":"c5"},{"Name":"tool.exe","FullPath":"P/tool.exe"},
        {"Name":"report.pdf","FullPath":"P/report.pdf","file_code":"c6"}])")
                             .arg(thumb);
    call(page, "navigate", {"P"});
    emit engine->qmlRemoteFilesPageReadyForPath("P", rows, false, 1, 200, 7);
    spin(50);
    const QVariantList shown = page_rows(page);
    ASSERT_EQ(shown.size(), 7);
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
    emit engine->qmlPreviewReady("qrc:/icons/resources/icon_large.png", "image", "photo.jpg");
    EXPECT_EQ(pane->property("kind").toString(), "image");
    emit engine->qmlFileActionFinished("Preview", true, "Preview loaded");
    if (obj("previewImage")->property("status").toInt() != 1) {
        EXPECT_EQ(text_of(obj("previewStatus")), QString::fromUtf8("Loading preview…")) << "not yet on screen";
    }
    for (int i = 0; i < 100 && obj("previewImage")->property("status").toInt() != 1; ++i)
        spin(20);
    EXPECT_EQ(text_of(obj("previewStatus")), "Preview loaded");
    shot("preview-image");

    call(page, "previewRow", {row("notes.txt")});
    emit engine->qmlTextPreviewReady("P/other.txt", "other.txt", "not this one", false);
    emit engine->qmlTextPreviewReady("P/notes.txt", "notes.txt", "hello there", true);
    EXPECT_EQ(pane->property("kind").toString(), "text");
    EXPECT_EQ(text_of(obj("previewText")), "hello there");
    shot("preview-text");

    call(page, "previewRow", {row("clip.mp4")});
    emit engine->qmlPreviewReady("http://127.0.0.1:5/preview/t/clip.mp4", "video", "clip.mp4");
    EXPECT_EQ(engine->calls_named("open_native_video_player").last(),
              "open_native_video_player|http://127.0.0.1:5/preview/t/clip.mp4|clip.mp4");
    EXPECT_EQ(text_of(obj("previewStatus")), "Video: opened player");
    emit engine->qmlFileActionFinished("Preview", true, "Proxy OK 200, video/mp4");
    EXPECT_EQ(text_of(obj("previewStatus")), "Video: opened player") << "the stream check is not for the person";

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
    EXPECT_EQ(obj("player")->property("queue").toList().size(), 2);
    EXPECT_EQ(obj("player")->property("index").toInt(), 1);
    EXPECT_EQ(engine->calls_named("request_audio_url").last(), "request_audio_url|P/b.mp3|c4||b.mp3");
    EXPECT_TRUE(obj("nowPlayingBar")->property("visible").toBool());
    shot("preview-music");
    call(obj("player"), "stop");

    // A document loads its viewer page in the web view, made only now.
    call(page, "previewRow", {row("report.pdf")});
    emit engine->qmlPreviewReady("data:text/html,<h1>Quarterly report</h1>", "document", "report.pdf");
    spin(300);
    auto* loader = obj("webLoader");
    EXPECT_TRUE(loader->property("active").toBool());
    EXPECT_EQ(loader->property("status").toInt(), 1);  // ready
    EXPECT_FALSE(obj("webFailed")->property("visible").toBool());
    EXPECT_EQ(obj("webPreview")->property("previewUrl").toString(), "data:text/html,<h1>Quarterly report</h1>");
    if (!qEnvironmentVariable("CRV_QML_SHOT_DIR").isEmpty())
        spin(1500);  // the web view draws the page for the picture
    shot("preview-document");

    // The arrow hands only https, or this preview's own plain file copy, to the system.
    call(page, "previewRow", {row("report.pdf")});
    const QString copy = "file:///run/user/1000/CorvaneSyncPreview-x1/report.pdf";
    emit engine->qmlPreviewReady(copy, "document", "report.pdf");
    spin(50);
    EXPECT_TRUE(obj("previewOpenOutside")->property("visible").toBool());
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
    pane->setProperty("address", "http://127.0.0.1:5/preview/t/report.pdf");
    EXPECT_FALSE(obj("previewOpenOutside")->property("visible").toBool()) << "our stream stays in the window";
    pane->setProperty("address", copy);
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
    crv::http::set_ca_file(crvtest::test_ca_file("cacert.pem"));
    crvtest::FakeService fake;
    QByteArray picture;
    {
        QImage img(40, 30, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        QBuffer buf(&picture);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
    }
    fake.on("/i/photo.png", [&](crvtest::FakeService&, const crvtest::RecordedRequest&) {
        return crvtest::HttpResponse::text(picture.toStdString(), 200, "image/png");
    });
    fake.on("/i/gone.png", [](crvtest::FakeService&, const crvtest::RecordedRequest&) {
        return crvtest::HttpResponse::text("not here", 404);
    });
    auto* page = open_files_page();
    auto* pane = obj("previewPane");
    auto* image = obj("previewImage");
    const struct {
        const char* path;
        int status;  // Image.Ready or Image.Error
        const char* shown;
    } cases[] = {{"/i/photo.png", 1, "Preview loaded"}, {"/i/gone.png", 3, "This file is empty or could not be read."}};
    for (const auto& c : cases) {
        const QVariantMap row{{"Name", "photo.png"}, {"FullPath", "P/photo.png"}, {"file_code", "c1"}};
        call(page, "previewRow", {row});
        EXPECT_EQ(text_of(obj("previewStatus")), QString::fromUtf8("Loading preview…"));
        emit engine->qmlPreviewReady(QString::fromStdString(fake.site_root()) + c.path, "image", "photo.png");
        emit engine->qmlFileActionFinished("Preview", true, "Preview loaded");
        EXPECT_EQ(text_of(obj("previewStatus")), QString::fromUtf8("Loading preview…")) << c.path;
        for (int i = 0; i < 250 && image->property("status").toInt() != c.status; ++i)
            spin(20);
        ASSERT_EQ(image->property("status").toInt(), c.status) << c.path;
        EXPECT_EQ(text_of(obj("previewStatus")), c.shown) << c.path;
        if (c.status == 1) {
            EXPECT_EQ(image->property("sourceSize").toSize(), QSize(40, 30));
        }
    }
    {
        // The refused picture is also logged by Qt's image loader: expected here.
        QMutexLocker lock(&messages_lock());
        messages().removeIf([](const QString& m) { return m.contains("/i/gone.png - server replied: Not Found"); });
    }
    // Seen in both themes and right to left.
    call(page, "previewRow", {QVariantMap{{"Name", "photo.png"}, {"FullPath", "P/photo.png"}, {"file_code", "c1"}}});
    emit engine->qmlPreviewReady(QString::fromStdString(fake.site_root()) + "/i/photo.png", "image", "photo.png");
    for (int i = 0; i < 250 && image->property("status").toInt() != 1; ++i)
        spin(20);
    for (const bool dark : {true, false}) {
        obj("status")->setProperty("darkMode", dark);
        shot(dark ? "preview-https-picture-dark" : "preview-https-picture-light");
    }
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
    auto* page = open_files_page();
    auto* pane = obj("previewPane");
    auto& vault = engine->_vault;
    const QVariantMap secret{{"Name", "s.png"}, {"FullPath", "V/s.png"}, {"file_code", "e1"}, {"file_key", "k"}};
    const QVariantMap other{{"Name", "t.png"}, {"FullPath", "V/t.png"}, {"file_code", "e2"}, {"file_key", "k"}};
    const QString picture = QUrl::fromLocalFile(CRV_SOURCE_DIR "/resources/icons/account.png").toString();
    const auto handed_back = [&] { return vault.vault_calls.filter("close_preview|"); };

    call(page, "previewRow", {secret});
    ASSERT_EQ(vault.vault_calls.filter("open_file|").size(), 1);
    EXPECT_EQ(text_of(obj("previewStatus")), QString::fromUtf8("Loading preview…"));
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
    emit vault.previewReady("t0", "image", picture, "s.png", "/tmp/v/late.png", "V/s.png");
    EXPECT_EQ(handed_back().size(), 2);
    EXPECT_EQ(handed_back().last(), "close_preview|/tmp/v/late.png");
    EXPECT_EQ(pane->property("tempPath").toString(), "");
    emit vault.previewReady("t2", "image", picture, "t.png", "/tmp/v/t.png", "V/t.png");
    EXPECT_EQ(pane->property("tempPath").toString(), "/tmp/v/t.png");

    // Closed: handed back once.
    QMetaObject::invokeMethod(pane, "close");
    spin(30);
    EXPECT_EQ(handed_back().size(), 3);
    EXPECT_EQ(handed_back().last(), "close_preview|/tmp/v/t.png");
    EXPECT_EQ(pane->property("tempPath").toString(), "");
}
