// The native player window, and the media-player helper role under a real X server.
#include "preview/native_media_player.h"
#include "base/paths.h"
#include "base/platform.h"
#include "preview_fixture.h"
#include "support/preview_access.h"

#include <QAudioOutput>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QVideoWidget>

#include <xcb/xcb.h>

using namespace previewtest;

// Milliseconds are cut to whole seconds, never rounded up: 59999 is still 00:59. Negative values
// count as zero. Hours appear from 3600000 on, without a leading zero, so 3725000 is one hour, two
// minutes and five seconds.
TEST(PlayerWindow, TimeText)
{
    const std::pair<qint64, const char*> cases[] = {{0, "00:00"},         {-5, "00:00"},        {999, "00:00"},
                                                    {59999, "00:59"},     {61000, "01:01"},     {3599999, "59:59"},
                                                    {3600000, "1:00:00"}, {3725000, "1:02:05"}, {45000000, "12:30:00"}};
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(NativeMediaPlayer::format_ms(ms), text) << ms;
}

TEST(PlayerWindow, LayoutControlsAndTheOneRetry)
{
    // Qt needs its application object before the first widget is built.
    widget_app();
    // The file does not exist, so nothing plays and the test drives the window by calling its
    // methods itself.
    NativeMediaPlayer audio_window("/nonexistent/a.mp3", "", "audio");
    EXPECT_EQ(audio_window.windowTitle(), "Media Preview");
    EXPECT_EQ(audio_window.title_label->text(), "Media Preview");
    // isHidden tells whether a widget was hidden on purpose, so it gives the layout even though
    // the window itself was never shown.
    EXPECT_FALSE(audio_window.audio_art->isHidden());
    EXPECT_TRUE(audio_window.video->isHidden());
    EXPECT_EQ(audio_window.time_label->text(), "00:00 / 00:00");
    EXPECT_EQ(audio_window.seek_slider->maximum(), 0);
    // The slider counts in percent and the audio output from 0 to 1, so 50 becomes 0.5.
    audio_window.volume_slider->setValue(50);
    EXPECT_FLOAT_EQ(audio_window.audio->volume(), 0.5f);
    // A negative duration leaves the slider's range at zero.
    audio_window.update_duration(-4);
    EXPECT_EQ(audio_window.seek_slider->maximum(), 0);
    audio_window.update_duration(90000);
    EXPECT_EQ(audio_window.seek_slider->maximum(), 90000);

    // The kind is compared exactly: "Audio" with a capital letter gets the video layout. The last
    // argument is the direct link that the retry below falls back to.
    NativeMediaPlayer video_window("http://127.0.0.1:9/preview/x/a.mp4", "Clip", "Audio",
                                   "https://files.example/a.mp4");
    EXPECT_TRUE(video_window.audio_art->isHidden());
    EXPECT_FALSE(video_window.video->isHidden());
    // Position reports wait while the handle is held; the label follows the handle.
    video_window.update_duration(120000);
    // From here until finish_seek the handle counts as held, so the report of 5000 must leave the
    // slider at 0.
    video_window.begin_seek();
    video_window.update_position(5000);
    EXPECT_EQ(video_window.seek_slider->value(), 0);
    // The label reads position, slash, duration; its first five characters are the position, and
    // 61000 gives 01:01.
    video_window.preview_seek(61000);
    EXPECT_EQ(video_window.time_label->text().left(5), "01:01");
    // This needs the duration set earlier: a slider clamps its value to its maximum, and 61000
    // fits only because that is 120000.
    video_window.seek_slider->setValue(61000);
    video_window.finish_seek();
    EXPECT_FALSE(NativeMediaPlayerTestAccess::seeking(video_window));
    // The button names what a click will do, not the present state, so a paused player shows
    // "Play".
    video_window.update_state(QMediaPlayer::PausedState);
    EXPECT_EQ(video_window.play_button->text(), "Play");
    video_window.update_state(QMediaPlayer::PlayingState);
    EXPECT_EQ(video_window.play_button->text(), "Pause");

    // The capture starts before the first error so that it holds the lines written during the
    // retry.
    enginetest::LogCapture log;
    // The first failure is not final: the window swaps its address for the direct link and reports
    // the retry instead of "boom".
    video_window.show_error(QMediaPlayer::NetworkError, "boom");
    EXPECT_EQ(video_window.status_label->text(), "Video: retrying direct stream...");
    EXPECT_EQ(NativeMediaPlayerTestAccess::url(video_window), "https://files.example/a.mp4");
    // An error without text leaves the status as it was, so the retry message stays.
    video_window.show_error(QMediaPlayer::NetworkError, "");
    EXPECT_EQ(video_window.status_label->text(), "Video: retrying direct stream...");
    // The direct link is already in use, so there is nothing left to try and the error text
    // reaches the person.
    video_window.show_error(QMediaPlayer::FormatError, "bad data");
    EXPECT_EQ(video_window.status_label->text(), "Video: bad data");
    // The loopback address is logged without its path, which holds the token.
    EXPECT_EQ(log.joined().find("/preview/x"), std::string::npos) << log.joined();
}

TEST(PlayerWindow, ClosingHidesAtOnceAndReleasesOnce)
{
    widget_app();
    // The window is made on the heap and the test never deletes it, because closing makes it
    // delete itself. The QPointer turns null when that happens.
    QPointer<NativeMediaPlayer> w = new NativeMediaPlayer("/nonexistent/a.mp4", "T");
    int destroyed = 0;
    QObject::connect(w, &QObject::destroyed, [&] { ++destroyed; });
    w->show();
    w->close();
    // Asking again, by close or by reject, must neither fail nor start a second release.
    w->close();
    w->reject();
    EXPECT_TRUE(w->isHidden());
    // Hiding is immediate but the object is still there: it goes only once events run.
    EXPECT_FALSE(w.isNull());
    QElapsedTimer t;
    t.start();
    while (!w.isNull() && t.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents alone does not deliver deferred deletes when no event loop is running, so
        // they are sent by hand. Without this line the wait would run out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(w.isNull());
    EXPECT_EQ(destroyed, 1);
    // The release comes after a delay, not on the first turn of the events. The clock starts after
    // the closing calls, so the measured time is slightly short of the real one.
    EXPECT_GE(t.elapsed(), 100);
}

TEST_F(PreviewTest, EngineOpensAndForgetsNativeWindows)
{
    auto& e = make_engine();
    // An empty address opens no window and gives null, so callers must check the result.
    EXPECT_EQ(e.preview().open_native_media_player("", "x", "video"), nullptr);
    const QString proxied = e.preview().make_preview_proxy_url("https://files.example/a.mp4", "a.mp4", "video");
    auto* video = qobject_cast<NativeMediaPlayer*>(e.preview().open_native_media_player(proxied, "", "video"));
    auto* audio = qobject_cast<NativeMediaPlayer*>(e.preview().open_native_media_player(proxied, "", ""));
    ASSERT_TRUE(video && audio);
    // The engine finds the direct link behind the proxy address itself, but only when the caller
    // asks for "video". The second window was opened with an empty kind: it becomes a video window
    // all the same, yet gets no fallback.
    EXPECT_EQ(NativeMediaPlayerTestAccess::fallback_url(*video), "https://files.example/a.mp4");
    EXPECT_EQ(NativeMediaPlayerTestAccess::fallback_url(*audio), "");
    EXPECT_EQ(audio->kind, "video");
    EXPECT_EQ(video->windowTitle(), "Media Preview");
    EXPECT_EQ(e.preview().video_players().size(), 2);
    video->close();
    audio->close();
    QElapsedTimer t;
    t.start();
    // The engine's list is emptied by the windows going away, which needs events to run, so the
    // check waits up to three seconds.
    while (!e.preview().video_players().isEmpty() && t.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(e.preview().video_players().isEmpty());
}

// "Open External" never puts an address on another program's command line, where any user of
// the machine could read it: a proxy stream or a direct link goes through a private file that
// leads there, and a Vault stream (decrypted data on the Vault's own port) is not handed out,
// as the preview pane refuses it too.
TEST_F(PreviewTest, OpenExternalNeverPutsAnAddressOnACommandLine)
{
    auto& e = make_engine();
    QList<std::pair<QString, QString>> handed;
    // The hook stands in for the system's open call and records the target and the application.
    // Returning true reports success to the window.
    crv::platform::hooks().open = [&](const QString& target, const QString& app) {
        handed.append({target, app});
        return true;
    };
    const QString direct = "https://files.example/a.mp4?sig=s3cr3t";
    const QString proxied = e.preview().make_preview_proxy_url(direct, "a.mp4", "video");
    auto* video = qobject_cast<NativeMediaPlayer*>(e.preview().open_native_media_player(proxied, "A", "video"));
    ASSERT_TRUE(video);
    video->open_button->click();
    // This must stop the test on failure, since the next lines read the first entry.
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0].second, "");
    EXPECT_EQ(address_behind(handed[0].first), proxied);
    // After the retry on the direct link, that is what the file leads to.
    video->show_error(QMediaPlayer::NetworkError, "boom");
    video->open_button->click();
    ASSERT_EQ(handed.size(), 2);
    EXPECT_EQ(address_behind(handed[1].first), direct);
    // "sig=" would give away the direct link and "/preview/" the proxy address; neither may appear
    // in what was handed over.
    for (const auto& [target, app] : handed)
        EXPECT_FALSE(target.contains("sig=") || target.contains("/preview/")) << target.toStdString();

    // A loopback address on any port but the preview proxy's is refused, so the port has to differ
    // from it. If the proxy happens to sit on 65000, 65001 is taken.
    const int vault_port = e.preview().preview_proxy_port() == 65000 ? 65001 : 65000;
    auto* vault = qobject_cast<NativeMediaPlayer*>(
        e.preview().open_native_media_player(QString("http://127.0.0.1:%1/tok3n/v.mp4").arg(vault_port), "V", "video"));
    ASSERT_TRUE(vault);
    vault->open_button->click();
    // The count is still two: the click handed nothing over and only the status line changed.
    EXPECT_EQ(handed.size(), 2);
    EXPECT_EQ(vault->status_label->text(), "This link cannot be opened with another application.");

    auto* local =
        qobject_cast<NativeMediaPlayer*>(e.preview().open_native_media_player("/nonexistent/l.mp4", "L", "video"));
    ASSERT_TRUE(local);
    local->open_button->click();
    ASSERT_EQ(handed.size(), 3);
    // A local file is handed over as its plain path, as there is no address to keep private.
    EXPECT_EQ(handed[2], (std::pair<QString, QString>{"/nonexistent/l.mp4", ""}));
    // The hook refers to variables of this test, so it must be gone before they are.
    crv::platform::reset_hooks();
}

// The player speaks the person's language, right to left where it is written so.
TEST_F(PreviewTest, NativeWindowTakesThePersonsLanguage)
{
    auto& e = make_engine();
    // The person's own language folder, which the app reads as it reads its built-in files.
    const QString langs = QDir(crv::get_working_app_folder(false, false)).filePath("languages");
    ASSERT_TRUE(QDir().mkpath(langs));
    // QFile::copy does not overwrite and returns false when the target exists, so the folder must
    // not hold these files yet.
    for (const char* f : {"en.json", "de.json", "ar.json"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(CRV_SOURCE_DIR "/resources/languages/") + f, QDir(langs).filePath(f)));
    // The order of the words must match the order in which the loop below collects them. The last
    // case goes from Arabic back to English, which shows that the right-to-left direction does not
    // stick.
    const struct {
        QString code;
        QStringList words;  // title, play, restart, open external, a failure, the refused link
        Qt::LayoutDirection direction;
    } cases[] = {
        {"de",
         {"Medienvorschau", "Abspielen", "Neu starten", "Extern öffnen", "Video: bad data",
          "Dieser Link kann nicht mit einer anderen Anwendung geöffnet werden."},
         Qt::LeftToRight},
        {"ar",
         {"معاينة الوسائط", "تشغيل", "إعادة التشغيل", "فتح في تطبيق خارجي", "الفيديو: bad data",
          "لا يمكن فتح هذا الرابط بتطبيق آخر."},
         Qt::RightToLeft},
        {"en",
         {"Media Preview", "Play", "Restart", "Open External", "Video: bad data",
          "This link cannot be opened with another application."},
         Qt::LeftToRight},
    };
    for (const auto& c : cases) {
        // The language is saved before the window opens, so the window is built with it.
        e.save_setting("language", c.code);
        // The empty title lets the translated default show. No direct link is known for this
        // address, so the first error is final and no retry text gets in between.
        auto* w = qobject_cast<NativeMediaPlayer*>(
            e.preview().open_native_media_player("http://127.0.0.1:9/tok3n/v.mp4", "", "video"));
        ASSERT_TRUE(w);
        w->update_state(QMediaPlayer::PausedState);
        w->show_error(QMediaPlayer::FormatError, "bad data");
        // The status is read here because the click below replaces it. In the error only the
        // leading word is translated; the player's own "bad data" is passed through.
        QStringList shown{w->windowTitle(), w->play_button->text(), w->restart_button->text(), w->open_button->text(),
                          w->status_label->text()};
        w->open_button->click();  // a loopback stream is not handed to another program
        shown << w->status_label->text();
        EXPECT_EQ(shown, c.words) << c.code.toStdString();
        EXPECT_EQ(w->layoutDirection(), c.direction) << c.code.toStdString();
        // With this variable set, a picture of each window is saved there for a look by eye;
        // otherwise the step is skipped.
        if (const QString dir = qEnvironmentVariable("CRV_QML_SHOT_DIR"); !dir.isEmpty())
            w->grab().save(QDir(dir).filePath("player-" + c.code + ".png"));
        w->close();
    }
}

// The video window goes with the preview that opened it, with the sign-out and with the app.
TEST_F(PreviewTest, VideoWindowsCloseWithThePreviewSignOutAndQuit)
{
    auto& e = make_engine();
    // The check inside is EXPECT because ASSERT returns without a value, which a lambda with a
    // result does not allow.
    const auto open = [&] {
        auto* w =
            qobject_cast<NativeMediaPlayer*>(e.preview().open_native_media_player("/nonexistent/a.mp4", "A", "video"));
        EXPECT_TRUE(w && w->isVisible());
        return QPointer<NativeMediaPlayer>(w);
    };
    // Runs events until the engine's list is empty and tells whether it got there within three
    // seconds.
    const auto gone = [&] {
        QElapsedTimer t;
        t.start();
        while (!e.preview().video_players().isEmpty() && t.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return e.preview().video_players().isEmpty();
    };

    auto first = open();
    e.close_video_players();
    // No events have run since the close, so the object still exists and may be asked.
    EXPECT_TRUE(first->isHidden()) << "hidden at once";
    EXPECT_TRUE(gone());

    auto second = open();
    e.try_disconnect();
    EXPECT_TRUE(second->isHidden());
    EXPECT_TRUE(gone());

    auto third = open();
    // No events are run by the test after this call, so shutdown must itself finish the deletion
    // that the two cases above left to the event loop.
    e.shutdown();
    EXPECT_TRUE(third.isNull()) << "quitting leaves no player window behind";
    EXPECT_TRUE(e.preview().video_players().isEmpty());
}

namespace {

// A display of our own for the helper process, ended with the test.
class XServer {
public:
    // On any failure the constructor just returns and display stays empty, which the test takes as
    // a reason to skip.
    XServer()
    {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty())
            return;
        // Xvfb picks a free display itself and names it on standard output, so tests that run
        // side by side never share one.
        server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        if (!server.waitForStarted(5000))
            return;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // The number can arrive in pieces, and only the line break shows that it is complete:
        // without it "12" could be read as "1". The loop also ends when the server dies or ten
        // seconds pass.
        while (!out.contains('\n') && t.elapsed() < 10000 && server.state() == QProcess::Running) {
            server.waitForReadyRead(200);
            out += server.readAllStandardOutput();
        }
        bool ok = false;
        const int n = out.trimmed().toInt(&ok);
        if (ok && server.state() == QProcess::Running)
            display = QString(":%1").arg(n);
    }
    ~XServer()
    {
        // The server is asked to end first, so that it can clean up after itself, and killed only
        // if it does not. For a server that never started these calls do nothing.
        server.terminate();
        if (!server.waitForFinished(3000)) {
            server.kill();
            server.waitForFinished(2000);
        }
    }
    QProcess server;
    // In the form ":5", ready for DISPLAY; empty when there is no usable server.
    QString display;
};

// The top-level window of that title, or 0.
xcb_window_t find_window(xcb_connection_t* c, const QByteArray& title)
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Only direct children of the root are looked at. That is enough on this display, as no window
    // manager runs there to wrap a window in a frame. Replies from xcb belong to the caller and
    // must be freed.
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
    if (!tree)
        return 0;
    xcb_window_t found = 0;
    xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        auto* prop = xcb_get_property_reply(
            c, xcb_get_property(c, 0, kids[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        if (prop) {
            // The property is not closed by a NUL, so its length has to be passed along.
            const QByteArray name(static_cast<const char*>(xcb_get_property_value(prop)),
                                  xcb_get_property_value_length(prop));
            auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
            // A hidden window can still exist and keep its title. Asking for a viewable one makes
            // hiding and destroying look the same to the caller: both give 0.
            if (name == title && attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE)
                found = kids[i];
            free(attrs);
            free(prop);
        }
    }
    free(tree);
    return found;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    // The 0 lets the server create the atom if no program has named it yet.
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
}

// What a window manager sends when the person clicks the close button.
void ask_to_close(xcb_connection_t* c, xcb_window_t w)
{
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 makes the receiver read the data as 32-bit values, which is what the atom and the
    // time are.
    ev.format = 32;
    ev.window = w;
    ev.type = atom(c, "WM_PROTOCOLS");
    ev.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window, here the helper.
    xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    // xcb keeps requests in a buffer, so without the flush the message might not leave before the
    // caller sleeps.
    xcb_flush(c);
}

}  // namespace

// A clip without and with a sound track; the machine has no sound device (the helper gets a sound
// server address that does not exist), so the picture plays alone.
class MediaPlayerRole : public ::testing::TestWithParam<bool> {};

TEST_P(MediaPlayerRole, ShowsARealVideoAndExitsWhenClosed)
{
    const bool with_sound = GetParam();
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    // Declared before the helper process, so it is destroyed after it and the display outlives its
    // user.
    XServer x;
    if (ffmpeg.isEmpty() || x.display.isEmpty())
        GTEST_SKIP() << "Xvfb and ffmpeg are needed";
    QTemporaryDir dir;
    // The space in the name checks that the path reaches the helper as one argument.
    const QString clip = dir.filePath("red clip.mp4");
    QStringList make{"-v", "error", "-f", "lavfi", "-i", "color=c=0xE02020:s=320x240:d=4:r=25"};
    if (with_sound)
        make << "-f"
             << "lavfi"
             << "-i"
             << "sine=frequency=440:duration=4"
             << "-c:a"
             << "aac";
    make << "-pix_fmt"
         << "yuv420p"
         << "-c:v"
         << "libx264" << clip;
    ASSERT_EQ(QProcess::execute(ffmpeg, make), 0);

    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    // The temporary home keeps the helper away from the settings of the person running the tests.
    env.insert("HOME", dir.path());
    env.insert("PULSE_SERVER", "unix:" + dir.filePath("no-sound-server"));
    env.insert("XDG_RUNTIME_DIR", dir.path());
    helper.setProcessEnvironment(env);
    // The helper's error output goes straight to the test's own, where it helps to explain a
    // failure.
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(CRV_APP_EXE, {"--media-player", clip, "Red Clip", "video"});
    ASSERT_TRUE(helper.waitForStarted(10000));

    xcb_connection_t* conn = xcb_connect(x.display.toUtf8().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(conn));
    xcb_window_t window = 0;
    QElapsedTimer t;
    t.start();
    // The loop gives up early when the helper has ended, since no window can come any more.
    while (!window && t.elapsed() < 20000 && helper.state() == QProcess::Running) {
        QThread::msleep(100);
        window = find_window(conn, "Red Clip");
    }
    ASSERT_NE(window, 0u) << "the player window did not appear";

    // The picture of the clip is on screen: a frame of the display holds its red.
    bool red = false;
    const QString shot = dir.filePath("shot.png");
    for (int attempt = 0; attempt < 20 && !red; ++attempt) {
        QThread::msleep(250);
        // ffmpeg does not overwrite a file without being told to, and an old picture must not be
        // mistaken for a new one. If the grab fails, the image is empty and the loops below do
        // nothing.
        QFile::remove(shot);
        QProcess::execute(ffmpeg, {"-v", "error", "-f", "x11grab", "-video_size", "1280x800", "-i", x.display,
                                   "-frames:v", "1", shot});
        const QImage img(shot);
        // Every eighth pixel is enough: the clip is 320 by 240, so many samples fall on it.
        for (int y = 0; y < img.height() && !red; y += 8)
            for (int xx = 0; xx < img.width() && !red; xx += 8) {
                const QColor c = img.pixelColor(xx, y);
                // The clip's colour is 224, 32, 32. The limits are wide because the video encoding
                // and the way back to RGB shift it a little.
                red = c.red() > 180 && c.green() < 80 && c.blue() < 80;
            }
    }
    EXPECT_TRUE(red) << "no frame of the clip was seen";

    ask_to_close(conn, window);
    bool hidden = false;
    t.restart();
    for (int i = 1; !hidden && t.elapsed() < 5000; ++i) {
        QThread::msleep(100);
        hidden = find_window(conn, "Red Clip") == 0;
        // Every tenth round, about once a second, the request is repeated in case the first came
        // too early.
        if (!hidden && i % 10 == 0)
            ask_to_close(conn, window);  // closing runs once, however often it is asked for
    }
    xcb_disconnect(conn);
    EXPECT_TRUE(hidden) << "the window stayed on screen";
    if (!helper.waitForFinished(10000 * crvtest::time_scale())) {
        helper.kill();
        helper.waitForFinished(3000);
        FAIL() << "the helper did not exit after its window closed";
    }
    // A crash would also make the window vanish, so the way the process ended is checked apart
    // from its exit code.
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0);
}

// The second part turns the flag into a readable test name.
INSTANTIATE_TEST_SUITE_P(Clips, MediaPlayerRole, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithSound" : "PictureOnly"; });
