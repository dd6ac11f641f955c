// The preview dispatcher, the music player's addresses, text previews, outside
// players, download and play, and the engine's URL opener, against the fake service.
#include "base/platform.h"
#include "preview/preview_proxy.h"
#include "preview_fixture.h"
#include "support/engine_access.h"

#include <QDialog>
#include <QPushButton>

#include <set>

using namespace previewtest;
using crvtest::FakeService;
using crvtest::Json;

namespace {

// Every answer of the engine, in order, as text, received on the test's thread.
class Events : public QObject {
public:
    // Every connection has this object as its context, so a signal from another thread is queued
    // and arrives only while the test processes events, whereas one emitted on the test's thread
    // is recorded at once. Tests that read items without waiting rely on the second case.
    explicit Events(FTPEngine& e)
    {
        connect(&e, &FTPEngine::qmlPreviewReady, this,
                [this](const QString& u, const QString& k, const QString& n, const QString& p) {
                    // The fourth argument goes to paths and not into the text, so the two lists
                    // are checked separately. Text, audio and copy answers add no path.
                    add({"ready", u, k, n});
                    paths << p;
                });
        connect(&e, &FTPEngine::qmlPreviewStatus, this, [this](const QString& p, bool ok, const QString& m) {
            add({"done", "Preview", ok ? "true" : "false", m});
            paths << p;
        });
        connect(&e, &FTPEngine::rclone_request_preview_file, this, [this](const QString& p, const QString& n) {
            add({"copy", p, n});
        });
        connect(&e, &FTPEngine::qmlTextPreviewReady, this,
                [this](const QString& p, const QString& n, const QString& t, bool cut) {
                    // Only the length is listed, which keeps a 2 MB text out of the compared
                    // lines; the text itself is in last_text.
                    add({"text", p, n, QString::number(t.size()), cut ? "cut" : "whole"});
                    last_text = t;
                });
        connect(&e, &FTPEngine::qmlAudioUrlReady, this,
                [this](const QString& p, const QString& u, const QString& n, const QString& m) {
                    // A failed request has an empty address and the reason in the last field,
                    // giving audio|path||name|reason.
                    add({"audio", p, u, n, m});
                });
    }
    void add(const QStringList& e) { items << e.join('|'); }
    // Waits until `n` answers came (or 15 s passed) and returns them.
    QStringList wait(int n)
    {
        // A timeout is not reported here: the list comes back short and the caller's comparison
        // fails. Entries from before the call count towards n, and an answer that comes after the
        // nth goes unseen.
        QElapsedTimer t;
        t.start();
        while (items.size() < n && t.elapsed() < 15000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return items;
    }
    QStringList items;
    // The file each preview answer and status named, in order.
    QStringList paths;
    QString last_text;
};

}  // namespace

class Dispatcher : public PreviewTest {
protected:
    void TearDown() override
    {
        // The hooks hold lambdas that refer to local variables of the test body, which are gone by
        // now, so they have to be dropped before the base tear-down could cause another call.
        crv::platform::reset_hooks();
        PreviewTest::TearDown();
    }
    QString proxy_origin() { return "http://127.0.0.1:" + QString::number(engine->preview().preview_proxy_port()); }
    // The page previews what it listed: the folders of these files are known plain, as the
    // root's listing tells the Vault.
    FTPEngine& listed()
    {
        // Signing in comes first, since it makes the engine that the listing is noted on. A folder
        // outside the five below, such as Q, stays unknown, and a later test depends on that.
        auto& e = signed_in();
        Json rows = Json::array();
        for (const char* f : {"P", "D", "M", "V", "T"})
            rows.push_back({{"Name", f}, {"FullPath", f}, {"IsDir", true}, {"fld_vault", 0}});
        e.vault_ui()->note_listing("", 1, crv::rows_of_window(rows));
        return e;
    }
};

TEST_F(Dispatcher, RouteTable)
{
    // Only hosted codes get a link. The code none is not among them, so the service answers 404
    // for it.
    const std::string pic = host_file("c-pic", "photo.jpg", "jpeg-bytes");
    const std::string song = host_file("c-song", "Song.MP3", "mp3-bytes");
    const std::string clip = host_file("c-clip", "clip.mov", "mov-bytes");
    const std::string doc = host_file("c-doc", "report.pdf", "pdf-bytes");
    auto& e = listed();
    e.save_setting("document_viewer_url", "https://viewer.example/view?");
    const QString share = "https://share.example/s/1";
    // The image rows go down the order of choice: the direct link wins though a share link and a
    // thumbnail are there, then the thumbnail, then the share link, and with none of them a copy
    // is asked for. The fake server sends application/octet-stream, so audio/mpeg and
    // video/quicktime in the proxy rows follow from the file names. An empty name is filled from
    // the path, as thumb.png shows.
    const struct {
        QString path, code, link, thumb, name;
        QStringList expected;  // answers; "*proxy" stands for a fresh proxy URL
    } cases[] = {
        {"P/photo.jpg",
         "c-pic",
         share,
         "https://t/1.jpg",
         "photo.jpg",
         {"ready|" + QString::fromStdString(pic) + "|image|photo.jpg", "done|Preview|true|Preview loaded"}},
        {"P/thumb.png",
         "none",
         share,
         "https://t/2.jpg",
         "",
         {"ready|https://t/2.jpg|image|thumb.png", "done|Preview|true|Preview loaded"}},
        {"P/share.gif",
         "none",
         share,
         "",
         "share.gif",
         {"ready|" + share + "|image|share.gif", "done|Preview|true|Preview loaded"}},
        {"P/nothing.webp", "none", "", "", "nothing.webp", {"copy|P/nothing.webp|nothing.webp"}},
        {"D/report.pdf",
         "c-doc",
         "",
         "",
         "report.pdf",
         {"ready|https://viewer.example/view?embedded=1&url=" +
              QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(doc))) + "|document|report.pdf",
          "done|Preview|true|Preview loaded"}},
        {"M/Song.MP3",
         "c-song",
         "",
         "",
         "Song.MP3",
         {"*proxy|audio|Song.MP3", "done|Preview|true|Proxy OK 200, audio/mpeg"}},
        {"V/clip.mov",
         "c-clip",
         "",
         "",
         "clip.mov",
         {"*proxy|video|clip.mov", "done|Preview|true|Proxy OK 200, video/quicktime"}},
    };
    for (const auto& c : cases) {
        Events ev(e);
        e.preview_remote_file_with_meta(c.path, c.code, c.link, c.thumb, c.name);
        QStringList got = ev.wait(static_cast<int>(c.expected.size()));
        // The proxy address is not known beforehand, so ready|address|audio|Song.MP3 is reduced to
        // *proxy|audio|Song.MP3, keeping the fields from the third on. Where a proxy is expected,
        // an address of another origin stays as it is and fails the comparison.
        for (QString& g : got)
            if (g.startsWith("ready|" + proxy_origin() + "/preview/"))
                g = "*proxy|" + g.section('|', 2);
        EXPECT_EQ(J(got), J(c.expected)) << c.path.toStdString();
        for (const QString& p : ev.paths)
            EXPECT_EQ(p, c.path) << "an answer that does not say which file it is for";
    }
    // Every direct link was asked by file code, and every hosted file shown was asked for.
    std::set<std::string> asked;
    for (const auto& r : fake.requests_for("file/direct_link")) {
        EXPECT_TRUE(r.has_param("file_code"));
        asked.insert(r.param("file_code"));
    }
    for (const char* code : {"c-pic", "c-doc", "c-song", "c-clip"})
        EXPECT_EQ(asked.count(code), 1u) << code;

    // Without a viewer the person is told so, and a local copy is asked for.
    e.save_setting("document_viewer_url", "");
    Events ev(e);
    e.preview_remote_file_with_meta("D/report.pdf", "c-doc", "", "", "report.pdf");
    // The status is a success even without a viewer, and it has to come before the request for the
    // copy.
    EXPECT_EQ(J(ev.wait(2)), J(QStringList{"done|Preview|true|No document viewer is set; opening a local copy",
                                           "copy|D/report.pdf|report.pdf"}));
}

// While the service cannot say whether a folder is in a Vault, none of its files takes a plain
// road (link, proxy, text, rclone copy): each is refused with the words of the other actions, and
// once the service answers again the same request goes on by itself. A file of a Vault folder
// that no listing showed with a key is never fetched plain either.
TEST_F(Dispatcher, NoPlainRoadForAFileOfAnUnknownOrVaultFolder)
{
    host_file("c-pic", "photo.jpg", "jpeg-bytes");
    auto& e = listed();
    const QString unknown = "Couldn't check whether this is in your Vault. Check your connection and try again.";
    // Q is not among the listed folders, so the engine has to ask for it, and this answer tells it
    // nothing.
    fake.answer_always("folder/list", FakeService::html_500());
    // Four entry points, one per row. Three answer with a failed status; the music player answers
    // through its own signal, with an empty address and the same words.
    const struct {
        std::function<void()> ask;
        QString said;
    } roads[] = {
        {[&] { e.preview_remote_file_with_meta("Q/photo.jpg", "c-pic", "https://s/1", "https://t/1", "photo.jpg"); },
         "done|Preview|false|" + unknown},
        {[&] { e.preview_text_file("Q/notes.txt", "c-txt", "notes.txt"); }, "done|Preview|false|" + unknown},
        {[&] { e.preview().preview_remote_file("Q/scan.png"); }, "done|Preview|false|" + unknown},
        {[&] { e.request_audio_url("Q/song.mp3", "c-song", "https://s/2", "song.mp3"); },
         "audio|Q/song.mp3||song.mp3|" + unknown},
    };
    for (const auto& road : roads) {
        Events ev(e);
        road.ask();
        EXPECT_EQ(J(ev.wait(1)), J(QStringList{road.said}));
    }
    EXPECT_EQ(fake.count("file/direct_link"), 0u);

    // The service is back: the request waits for its answer and then goes on.
    fake.clear_scripts();
    // The failing answer is dropped first, and this one lists Q as a plain folder. The success
    // that follows shows that a failed check is not remembered as an answer.
    fake.answer_always("folder/list",
                       FakeService::api(200, "OK",
                                        {{"folders", Json::array({{{"name", "Q"}, {"fld_id", 5}, {"fld_vault", 0}}})},
                                         {"files", Json::array()}}));
    {
        Events ev(e);
        e.preview_remote_file_with_meta("Q/photo.jpg", "c-pic", "", "", "photo.jpg");
        const QStringList got = ev.wait(2);
        ASSERT_EQ(got.size(), 2) << J(got);
        EXPECT_EQ(got[0], "ready|" + QString::fromStdString(links["c-pic"]) + "|image|photo.jpg");
        EXPECT_EQ(ev.paths, (QStringList{"Q/photo.jpg", "Q/photo.jpg"}));
    }

    // A Vault folder's file without a recorded key.
    e.vault_ui()->note_listing("", 1,
                               crv::rows_of_window(Json::array(
                                   {{{"Name", "Safe"}, {"FullPath", "Safe"}, {"IsDir", true}, {"fld_vault", 1}}})));
    // The photo above has used a link request already, so the final check compares with this count
    // and not with zero.
    const size_t links_asked = fake.count("file/direct_link");
    Events ev(e);
    // Safe is known to be a Vault folder, so the words differ from those for an unknown one. The
    // codes k1 and k2 have no hosted file; the unchanged count at the end shows that no link was
    // even asked for.
    e.preview_remote_file_with_meta("Safe/scan.png", "k1", "", "", "scan.png");
    e.preview().preview_remote_file("Safe/other.png");
    e.request_audio_url("Safe/song.mp3", "k2", "", "song.mp3");
    const QString keyless = "This file is encrypted and was shared by someone else, it can't be opened here.";
    EXPECT_EQ(J(ev.wait(3)), J(QStringList{"done|Preview|false|" + keyless, "done|Preview|false|" + keyless,
                                           "audio|Safe/song.mp3||song.mp3|" + keyless}));
    EXPECT_EQ(ev.paths, (QStringList{"Safe/scan.png", "Safe/other.png"}));
    EXPECT_EQ(fake.count("file/direct_link"), links_asked);
}

TEST_F(Dispatcher, TextPreviewLimitsAndFailures)
{
    const int limit = FTPEngine::TEXT_PREVIEW_LIMIT;
    // A file that just fills the limit of 2097152 bytes is reported as cut, and one byte less as
    // whole; these two files sit on either side of that edge.
    host_file("c-full", "full.txt", std::string(limit, 'a'));
    host_file("c-under", "under.txt", std::string(limit - 1, 'b'));
    host_file("c-empty", "empty.txt", "");
    // Five bytes are served: the three-byte UTF-8 mark is dropped and two characters remain.
    host_file("c-bom", "bom.md", "\xEF\xBB\xBFhi");
    auto& e = listed();
    // A text answer comes first even when loading fails, with length 0, and the status after it
    // tells an empty file from a failure.
    const struct {
        QString code, name;
        QStringList expected;
        QString text;
    } cases[] = {
        {"c-full",
         "full.txt",
         {"text|T/full.txt|full.txt|2097152|cut", "done|Preview|true|Preview loaded (first 2 MB)"},
         {}},
        {"c-under", "under.txt", {"text|T/under.txt|under.txt|2097151|whole", "done|Preview|true|Preview loaded"}, {}},
        {"c-empty", "empty.txt", {"text|T/empty.txt|empty.txt|0|whole", "done|Preview|true|Preview loaded"}, ""},
        {"c-bom", "bom.md", {"text|T/bom.md|bom.md|2|whole", "done|Preview|true|Preview loaded"}, "hi"},
        {"c-none",
         "gone.txt",
         {"text|T/gone.txt|gone.txt|0|whole",
          "done|Preview|false|Could not load text: Could not get a download link for this file"},
         ""},
    };
    for (const auto& c : cases) {
        Events ev(e);
        e.preview_remote_file_with_meta("T/" + c.name, c.code, "", "", c.name);
        EXPECT_EQ(J(ev.wait(2)), J(c.expected)) << c.name.toStdString();
        EXPECT_EQ(ev.paths, QStringList{"T/" + c.name});
        // A text given as {} is null and skips this check, so the 2 MB strings are not compared;
        // "" is empty but not null and is checked.
        if (!c.text.isNull()) {
            EXPECT_EQ(ev.last_text, c.text);
        }
    }
    // A link whose file answers 404.
    links["c-404"] = fake.site_root() + "/files/missing.txt";
    // The link lookup reads links at the time of the request, so the code added above resolves and
    // only the file itself fails. The message then names the HTTP status, where the unknown code
    // got no link at all.
    fake.on("/files/missing.txt",
            [](FakeService&, const crvtest::RecordedRequest&) { return crvtest::HttpResponse::text("gone", 404); });
    Events ev(e);
    e.preview_text_file("T/missing.txt", "c-404", "");
    EXPECT_EQ(J(ev.wait(2)), J(QStringList{"text|T/missing.txt|missing.txt|0|whole",
                                           "done|Preview|false|Could not load text: HTTP status 404"}));
}

TEST_F(Dispatcher, MusicPlayerAddresses)
{
    host_file("c-song", "song.mp3", "mp3-bytes");
    auto& e = listed();
    Events ev(e);
    e.request_audio_url("M/a.ogg", "c-ogg", "", "");
    // Answered at once, without asking the service.
    EXPECT_EQ(J(ev.items), J(QStringList{"audio|M/a.ogg||a.ogg|This format needs the download player"}));
    EXPECT_EQ(fake.count("file/direct_link"), 0u);
    // The next two requests may be answered in either order, so their answers are found by content
    // below, not by position.
    e.request_audio_url("M/song.mp3", "c-song", "", "song.mp3");
    e.request_audio_url("M/none.mp3", "c-none", "", "none.mp3");
    const QStringList got = ev.wait(3);
    ASSERT_EQ(got.size(), 3);
    // The address is the third field of audio|path|address|name|message. value(0) yields an empty
    // text when no entry matches, so the next check fails without reading past the list.
    const QString url = got.filter("M/song.mp3").value(0).section('|', 2, 2);
    EXPECT_TRUE(url.startsWith(proxy_origin() + "/preview/")) << url.toStdString();
    EXPECT_TRUE(got.contains("audio|M/none.mp3||none.mp3|Could not get a link for this track"));
    // The proxy URL maps back to the direct link, and it ends at sign-out.
    EXPECT_EQ(e.preview().preview_direct_url_for_proxy_url(url), QString::fromStdString(links["c-song"]));
    EXPECT_TRUE(e.preview().check_preview_proxy_url(url).first);
    // Signing out ends the mapping but not the server: the old address is still answered, now with
    // 404.
    e.try_disconnect();
    EXPECT_EQ(e.preview().preview_direct_url_for_proxy_url(url), "");
    EXPECT_EQ(e.preview().check_preview_proxy_url(url).second, "Proxy OK 404, text/html; charset=utf-8");
}

TEST_F(Dispatcher, OpensOnlySafeAddressesThroughThePlatformLayer)
{
    QStringList opened;
    // Stands in for handing something to the system and records the program, if one is named, with
    // its target. Returning true reports that it opened.
    crv::platform::hooks().open = [&](const QString& target, const QString& app) {
        opened << (app.isEmpty() ? target : app + " " + target);
        return true;
    };
    auto& e = listed();
    const QString mail = "mailto:support@corvane.com?subject=CorvaneSync%20error%20log&body=x";
    emit e.openUrlRequested(mail);  // what the support-log worker does
    // None of these may reach the hook: plain http, a local file, a word that reads like a
    // command-line option, and a script address.
    for (const char* bad : {"http://evil.example/x", "file:///etc/passwd", "--version", "javascript:x"})
        FTPEngineTestAccess::_open_url(e, bad);
    FTPEngineTestAccess::_open_url(e, "https://corvane.com/help");
    QCoreApplication::processEvents();
    EXPECT_EQ(J(opened), J(QStringList{mail, "https://corvane.com/help"}));

    // An outside player is the saved one; a link that is not https never reaches it. The link
    // (a bearer of the file) is never an argument: the player gets a private playlist that holds it.
    QTemporaryDir bin;
    const QString player = bin.filePath("myplayer");
    // An empty file is enough to be a player that exists, as the hook does not start it. The
    // temporary QFile closes at the end of the line.
    QFile(player).open(QIODevice::WriteOnly);
    e.save_setting("external_media_player", player);
    Events ev(e);
    QList<std::pair<QString, QString>> handed;
    crv::platform::hooks().open = [&](const QString& target, const QString& app) {
        handed.append({target, app});
        return true;
    };
    const QString link = "https://files.example/d/movie.mkv?token=s3cr3t&x=1";
    e.preview().open_in_external_player(link);
    e.preview().open_in_external_player("http://files.example/d/movie.mkv");
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0].second, player);
    EXPECT_TRUE(handed[0].first.endsWith(".m3u")) << handed[0].first.toStdString();
    // address_behind returns the link only when group and others have no rights to the file or its
    // folder, so this checks the privacy too.
    EXPECT_EQ(address_behind(handed[0].first), link);
    EXPECT_EQ(J(ev.items), J(QStringList{"done|Preview|true|Opened in myplayer",
                                         "done|Preview|false|This link cannot be opened with another application."}));

    // A deleted player is asked for again; a cancelled chooser opens the system's handler.
    QFile::remove(player);
    int asked = 0;
    // Returns an empty path, as a cancelled chooser does, without a dialog that would wait for a
    // person.
    EngineServicesTestAccess::set_external_player_picker(e.preview(), [&] {
        ++asked;
        return QString();
    });
    handed.clear();
    e.preview().open_in_external_player(link);
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0].second, "");
    // Without a player the link goes out as a web page, not a playlist, for the system's handler.
    EXPECT_TRUE(handed[0].first.endsWith(".html")) << handed[0].first.toStdString();
    EXPECT_EQ(address_behind(handed[0].first), link);
    EXPECT_EQ(ev.items.last(), "done|Preview|true|Opened with system default");
}

// The preview card's "open with the default app": a link with its token reaches the system only
// inside a private file; a plain copy only from this run's preview folder, never through a link out.
TEST_F(Dispatcher, TheCardsOutsideOpenHandsLinksOverByFile)
{
    auto& e = listed();
    QList<std::pair<QString, QString>> handed;
    crv::platform::hooks().open = [&](const QString& target, const QString& app) {
        handed.append({target, app});
        return true;
    };
    const QDir folder(crv::engine::PreviewService::preview_folder());
    const QString copy = folder.filePath("report.pdf");
    ASSERT_TRUE(QFile(copy).open(QIODevice::WriteOnly));
    QTemporaryDir outside;
    const QString secret = QDir(outside.path()).filePath("secret.txt");
    ASSERT_TRUE(QFile(secret).open(QIODevice::WriteOnly));
    // The path of this link lies in the preview folder but its target does not, so a check of the
    // path text alone would let it through.
    ASSERT_TRUE(QFile::link(secret, folder.filePath("leak.txt")));
    const QString link = "https://files.example/d/report.pdf?token=s3cr3t";
    // Two rows open and five are refused: a file outside, a link that leads outside, a file that
    // does not exist, a plain http address and an option-like word.
    const struct {
        QString url;
        QString said;
    } cases[] = {
        {link, "done|Preview|true|Opened with system default"},
        {QUrl::fromLocalFile(copy).toString(), "done|Preview|true|Opened with system default"},
        {QUrl::fromLocalFile(secret).toString(),
         "done|Preview|false|This link cannot be opened with another application."},
        {QUrl::fromLocalFile(folder.filePath("leak.txt")).toString(),
         "done|Preview|false|This link cannot be opened with another application."},
        {QUrl::fromLocalFile(folder.filePath("gone.pdf")).toString(),
         "done|Preview|false|This link cannot be opened with another application."},
        {"http://files.example/d/report.pdf",
         "done|Preview|false|This link cannot be opened with another application."},
        {"--version", "done|Preview|false|This link cannot be opened with another application."},
    };
    for (const auto& c : cases) {
        Events ev(e);
        handed.clear();
        e.open_preview_outside(c.url, "D/report.pdf");
        EXPECT_EQ(J(ev.items), J(QStringList{c.said})) << c.url.toStdString();
        EXPECT_EQ(ev.paths, QStringList{"D/report.pdf"});
        if (c.url == link) {
            ASSERT_EQ(handed.size(), 1);
            EXPECT_TRUE(handed[0].first.endsWith(".html")) << handed[0].first.toStdString();
            EXPECT_EQ(address_behind(handed[0].first), link);
        } else if (c.said.contains("true")) {
            ASSERT_EQ(handed.size(), 1);
            // Compared in canonical form, since the folder's own path may go through a symbolic
            // link, as temporary folders do on some systems.
            EXPECT_EQ(handed[0].first, QFileInfo(copy).canonicalFilePath());
        } else {
            EXPECT_TRUE(handed.isEmpty()) << c.url.toStdString();
        }
    }
}

TEST_F(Dispatcher, UnstreamableMediaAskHowToPlay)
{
    host_file("c-mkv", "movie.mkv", "mkv-bytes");
    auto& e = listed();
    // Changing the player ends as a cancel, because the chooser set below returns no path, while
    // opening in an external player without one falls to the system's handler.
    const struct {
        const char* button;
        QString expected;
    } cases[] = {{"Cancel", "done|Preview|true|Preview cancelled"},
                 {"Change Player...", "done|Preview|true|Preview cancelled"},
                 {"Open in External Player...", "done|Preview|true|Opened with system default"}};
    QStringList opened;
    crv::platform::hooks().open = [&](const QString& target, const QString&) {
        opened << target;
        return true;
    };
    EngineServicesTestAccess::set_external_player_picker(e.preview(), [] { return QString(); });
    for (const auto& c : cases) {
        Events ev(e);
        QString title;
        // The dialog is modal and may hold the test's thread in an event loop of its own. A timer
        // fires in that loop too, so it can still press the button.
        QTimer clicker;
        clicker.setInterval(50);
        QObject::connect(&clicker, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            title = dialog->windowTitle();
            if (const QString shots = qEnvironmentVariable("CRV_QML_SHOT_DIR"); !shots.isEmpty())
                dialog->grab().save(QDir(shots).filePath("preview-options.png"));
            for (auto* b : dialog->findChildren<QPushButton*>())
                if (b->text() == c.button)
                    b->click();
        });
        clicker.start();
        e.preview_remote_file_with_meta("V/movie.mkv", "c-mkv", "", "", "movie.mkv");
        QElapsedTimer t;
        t.start();
        // A title means that the timer has found the dialog; without one the loop gives up after
        // 15 s and the title check fails.
        while (title.isEmpty() && t.elapsed() < 15000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        clicker.stop();
        EXPECT_EQ(title, "Preview Options");
        const QStringList got = ev.wait(c.expected.isEmpty() ? 0 : 1);
        EXPECT_EQ(J(got), c.expected.toStdString()) << c.button;
    }
    // The list spans all three rows: only the last button may open something, and it hands over a
    // private file with the direct link.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(address_behind(opened[0]), QString::fromStdString(links["c-mkv"]));
}

TEST_F(Dispatcher, DownloadAndPlayWritesThroughPartAndStartsTheHelper)
{
    const std::string body(300000, 'v');
    const std::string link = host_file("c-mkv", "movie.mkv", body);
    auto& e = listed();
    QTemporaryDir bin;
    const QString args_file = bin.filePath("args");
    const QString helper = bin.filePath("helper.sh");
    {
        // The block closes the script before it is started: buffered text could be missing
        // otherwise, and Linux refuses to run a file that is still open for writing.
        QFile f(helper);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Written whole, then renamed, so the test never reads half a list.
        f.write(("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_file + ".tmp' && mv '" +
                 args_file + ".tmp' '" + args_file + "'\n")
                    .toUtf8());
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    EngineServicesTestAccess::set_media_helper_program(e.preview(), helper);
    e.save_setting("language", "de");  // the helper's window speaks it too
    Events ev(e);
    e.preview().download_and_play_media(QString::fromStdString(link), "Films/movie.mkv", "video");
    // At most one message per quarter, rising; the last one never says 100.
    const QStringList got = ev.wait(6);
    // Six answers: the start, four steps of progress, and playing.
    ASSERT_EQ(got.size(), 6) << J(got);
    EXPECT_EQ(got.first(), "done|Preview|true|Downloading movie.mkv for preview...");
    EXPECT_EQ(got.last(), "done|Preview|true|Playing movie.mkv");
    int previous = 0;
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(got[i].startsWith("done|Preview|true|Downloading movie.mkv... ")) << got[i].toStdString();
        // Takes 50 from a text that ends in "... 50%": the last word without its percent sign.
        const int percent = got[i].section(' ', -1).chopped(1).toInt();
        // Step i has to have reached its quarter: 25, 50, 75, and 99 in place of 100 for the
        // fourth.
        EXPECT_GE(percent, std::min(25 * i, 99));
        EXPECT_GT(percent, previous);
        previous = percent;
    }
    EXPECT_EQ(previous, 99);
    const QString copy = QDir(crv::engine::PreviewService::preview_folder()).filePath("movie.mkv");
    EXPECT_EQ(QFileInfo(copy).size(), static_cast<qint64>(body.size()));
    EXPECT_FALSE(QFileInfo::exists(copy + ".part"));
    // The expected value is no flags at all: neither group nor others may read the folder.
    EXPECT_EQ(QFileInfo(crv::engine::PreviewService::preview_folder()).permissions() &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    QElapsedTimer t;
    t.start();
    // The helper is a process of its own, so its file may appear after the playing message; this
    // waits up to 5 s.
    while (!QFileInfo::exists(args_file) && t.elapsed() < 5000)
        QThread::msleep(20);
    QFile args(args_file);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // One argument per line and in this order: the mode switch, the copy, its display name, the
    // kind and the language.
    EXPECT_EQ(QString::fromUtf8(args.readAll()), "--media-player\n" + copy + "\nmovie.mkv\nvideo\nde\n");

    // A failed download leaves nothing behind and says why; sign-out empties the folder.
    Events failed(e);
    fake.on("/files/nothing.mkv",
            [](FakeService&, const crvtest::RecordedRequest&) { return crvtest::HttpResponse::text("gone", 404); });
    // The empty path leaves no name to show, so the message says media and the partial file would
    // be media.part.
    e.preview().download_and_play_media(fake.site_root().c_str() + QString("/files/nothing.mkv"), "", "audio");
    EXPECT_EQ(J(failed.wait(2)), J(QStringList{"done|Preview|true|Downloading media for preview...",
                                               "done|Preview|false|Preview download failed: download status 404"}));
    EXPECT_FALSE(QFileInfo::exists(QDir(crv::engine::PreviewService::preview_folder()).filePath("media.part")));
    e.try_disconnect();
    EXPECT_FALSE(QFileInfo::exists(copy));
}
