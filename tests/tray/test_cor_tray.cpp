/*
 * Tests the tray's pictures, menu, text bar, translations, commands and icon animation against a
 * fake engine that records what it is asked. The fixture ties a CorTray to that engine and to a
 * TrayStatus with a fixed clock. Menu tests write the tray's snapshot by hand and then rebuild or
 * refresh, so they don't depend on how a tick works the snapshot out. Controller tests go the
 * other way: they emit engine signals or call commands, then look at the snapshot, the icon and
 * the engine's records.
 */
#include "tray_access.h"
#include "tray/cor_tray.h"

#include "support/one_app.h"
#include "tray/animated_tray_icon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QWidgetAction>
#include <QWindow>

#include <memory>
#include <thread>

namespace crv::tray {

// The tray's private parts that its tests look at.
struct CorTrayTestAccess {
    static const QMap<QString, QWidget*>& widgets(const CorTray& t) { return t._widgets; }
    static std::optional<QString> last_state(const CorTray& t) { return t._last_state; }
    static QIcon icon(const CorTray& t, const QString& name) { return t._icon(name); }
    static void soon(CorTray& t) { t._soon(); }
    // Returned for writing: tests put in the state they want drawn, and the next tick may
    // overwrite it.
    static Snapshot& snapshot(CorTray& t) { return t._snapshot; }
    static QMenu* menu(const CorTray& t) { return t._menu.get(); }
    static const TrFn& tr(const CorTray& t) { return t._tr_fn; }
    // Tells a full rebuild from an update in place, which can leave the same lines behind.
    static int build_count(const CorTray& t) { return t._build_count; }
    static bool uses_widgets(const CorTray& t) { return t._use_widgets; }
};

}  // namespace crv::tray

using namespace crv::tray;
using Access = CorTrayTestAccess;

namespace {

QApplication* ui_app()
{
    return one_app<QApplication>("tray_ui_tests");
}

// Keeps each command in a plain field for the tests to read. The transfer signals that tests emit
// on it come from TrayCommands. Q_OBJECT in a source file needs the .moc include at the end of
// this file.
class FakeEngine : public TrayCommands {
    Q_OBJECT
public:
    bool paused = false;
    int retries = 0;
    int locks = 0;
    QString strings = "{}";
    QMap<QString, QString> settings;
    QList<QStringList> actions;

    QString get_setting(const QString& key, const QString& def) override { return settings.value(key, def); }
    // Languages other than "de" get an empty JSON object, so their texts come back as the keys
    // themselves.
    QString get_language_strings(const QString& code) override { return code == "de" ? strings : QString("{}"); }
    bool get_dark_mode() override { return false; }
    void set_sync_paused(bool p) override { paused = p; }
    void retry_failed() override { ++retries; }
    // Calls are kept in order as {action, argument}. Tests take them off the front, so a call
    // nobody expected stays in the list and shows up later.
    void tray_action(const QString& action, const QString& arg) override { actions.append({action, arg}); }
    void lock_vault() override { ++locks; }
};

// Reads the pause flag from the engine on each question, so a pause set through the command is
// seen at once without copying it here.
struct View : TrayEngine {
    FakeEngine* e;
    bool connected = true;
    explicit View(FakeEngine* engine) : e(engine) {}
    bool is_connected() const override { return connected; }
    bool sync_paused() const override { return e->paused; }
};

// The order of the members matters: they are built from top to bottom and destroyed in reverse, so
// the application outlives the icon, and the engine outlives the view and the status that use it.
struct TrayFixture : ::testing::Test {
    QApplication* app = ui_app();  // first: widgets need the application
    FakeEngine engine;
    std::shared_ptr<View> view = std::make_shared<View>(&engine);
    int clock_calls = 0;
    // The time stands still at 1000 seconds, so ages in the texts can't drift during a test. The
    // counter shows that the status has asked for the time.
    TrayStatus status{view, [this] {
                          ++clock_calls;
                          return 1000.0;
                      }};
    QSystemTrayIcon icon;
    std::unique_ptr<CorTray> make(const QString& platform = "linux")
    {
        return std::make_unique<CorTray>(options(platform));
    }
    // The tray gets bare pointers to fixture members, so it must be gone before the fixture is.
    // The dark provider says true while the engine says false, which lets the style sheet check
    // show that the provider wins.
    CorTrayOptions options(const QString& platform = "linux")
    {
        CorTrayOptions o;
        o.tray = &icon;
        o.engine = &engine;
        o.quit_callback = [] {};
        o.dark_provider = [] { return true; };
        o.platform = platform;
        o.status = &status;
        return o;
    }
    // Turns the menu into text for comparing: "-" for a separator, "[key]" for a line made of a
    // widget, otherwise the action's own text. A widget missing from the map would show as "[]".
    static QStringList lines(const CorTray& t)
    {
        QStringList out;
        for (QAction* a : Access::menu(t)->actions()) {
            if (a->isSeparator())
                out << "-";
            else if (auto* w = qobject_cast<QWidgetAction*>(a))
                out << "[" + Access::widgets(t).key(w->defaultWidget()) + "]";
            else
                out << a->text();
        }
        return out;
    }
};

// Allows a small difference in each colour channel for blending and rounding. Alpha is not
// compared, so tests that care about opacity check it on its own.
bool close_to(QColor a, QColor b, int tol = 3)
{
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

}  // namespace

using TrayImages = TrayFixture;
using TrayMenu = TrayFixture;
using TrayController = TrayFixture;

TEST_F(TrayImages, SizesBadgesAndGrey)
{
    EXPECT_EQ(icon_sizes("darwin"), std::make_pair(22, 44));
    // An empty platform name takes the same sizes as darwin.
    EXPECT_EQ(icon_sizes(""), std::make_pair(22, 44));
    EXPECT_EQ(icon_sizes("linux"), std::make_pair(16, 32));
    QImage logo(512, 512, QImage::Format_ARGB32);
    logo.fill(QColor(255, 255, 255));
    EXPECT_EQ(compose_icon(logo, "idle", 22, 2).width(), 44);
    EXPECT_EQ(compose_icon(logo, "idle", 22, 2).devicePixelRatio(), 2);
    EXPECT_EQ(compose_icon(logo, "idle", 22, 1.5).width(), 33);
    // 22 times 1.75 is 38.5, and the picture is 38 pixels wide, not 39.
    EXPECT_EQ(compose_icon(logo, "idle", 22, 1.75).width(), 38);
    // Syncing has no badge of its own here; the movement comes from the animated icon.
    EXPECT_EQ(compose_icon(logo, "idle", 22).toImage(), compose_icon(logo, "syncing", 22).toImage());

    // The badge sits in the bottom right; its disc shows the state's colour beside the sign.
    const QImage att = compose_icon(logo, "attention", 44).toImage();
    // For 44 pixels the radius is 13.2 and the centre is at 30.36. The disc is read at (39, 30),
    // the white sign at (30, 27), and (5, 5) lies well outside the badge, on the logo.
    const double r = 0.3 * 44, c = 44 - r - 0.44;
    EXPECT_TRUE(close_to(att.pixelColor(int(c + 0.7 * r), int(c)), QColor("#e5484d")));
    EXPECT_TRUE(close_to(att.pixelColor(int(c), int(c - 0.2 * r)), Qt::white));
    EXPECT_TRUE(close_to(att.pixelColor(5, 5), Qt::white));
    // Paused: the grey logo at 0.62 opacity, the badge at full strength.
    const QImage paused = compose_icon(logo, "paused", 44).toImage();
    EXPECT_NEAR(paused.pixelColor(5, 5).alphaF(), 0.62, 0.01);
    // Read at (30, 40), below the centre but still inside the radius of 13.2.
    EXPECT_TRUE(close_to(paused.pixelColor(int(c), int(c + 0.8 * r)), QColor("#f2a93b")));
    EXPECT_NEAR(compose_icon(logo, "offline", 44).toImage().pixelColor(5, 5).alphaF(), 0.5, 0.01);

    // Pure colours show the weight of each channel: 0.299, 0.587 and 0.114 of 255 are 76.2, 149.7
    // and 29.07, and the fraction is cut off, so green gives 149. The last pixel is fully
    // transparent and must keep both its alpha and its grey value.
    QImage rgb(4, 1, QImage::Format_ARGB32);
    rgb.setPixel(0, 0, qRgba(255, 255, 255, 255));
    rgb.setPixel(1, 0, qRgba(255, 0, 0, 255));
    rgb.setPixel(2, 0, qRgba(0, 255, 0, 255));
    rgb.setPixel(3, 0, qRgba(0, 0, 255, 0));
    const QImage g = _gray(rgb);
    EXPECT_EQ(qRed(g.pixel(0, 0)), 255);
    EXPECT_EQ(qRed(g.pixel(1, 0)), 76);
    EXPECT_EQ(qGreen(g.pixel(2, 0)), 149);
    EXPECT_EQ(qBlue(g.pixel(3, 0)), 29);
    EXPECT_EQ(qAlpha(g.pixel(3, 0)), 0);
    EXPECT_EQ(qRed(rgb.pixel(1, 0)), 255);  // the argument is left alone
}

TEST_F(TrayImages, SvgPaletteAndWidgets)
{
    const QPixmap pm = svg_pixmap("circle-check", "#2ECC71");
    EXPECT_EQ(pm.width(), 32);
    EXPECT_EQ(pm.devicePixelRatio(), 2);
    const QImage img = pm.toImage();
    // Guards the loop below: a blank picture has no opaque pixel to compare and would pass
    // unnoticed.
    bool stroke = false;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y).alpha() == 255) {
                stroke = true;
                // Only fully opaque pixels are compared, as the smoothed edges may lose exact
                // colour. name() writes lower case, whatever case the colour was given in.
                EXPECT_EQ(img.pixelColor(x, y).name(), "#2ecc71");
            }
    EXPECT_TRUE(stroke);
    EXPECT_EQ(svg_pixmap("lock", "#000", 18).width(), 36);
    EXPECT_EQ(svg_pixmap("lock", "#000", 16, 1.5).width(), 24);
    EXPECT_THROW(svg_pixmap("no-such-icon", "#000"), std::runtime_error);

    const QString dark = menu_stylesheet(MenuPalette(true));
    EXPECT_TRUE(dark.startsWith("QMenu { background: #14181d; color: #f4f6f9; border: 1px solid #242b34;"));
    // Placeholders of QString::arg start with a percent sign, so one left unfilled would show
    // here.
    EXPECT_FALSE(dark.contains('%'));
    EXPECT_TRUE(menu_stylesheet(MenuPalette(false)).contains("background: #eef1f5"));

    MenuPalette pal(true);
    Bar bar(pal);
    bar.resize(200, 4);
    // Sets a value, paints the bar into an empty picture and reads a pixel near its left end,
    // which tells whether any filled part is drawn.
    auto first_pixel = [&](std::optional<double> v) {
        bar.set_value(v);
        QImage out(200, 4, QImage::Format_ARGB32);
        out.fill(Qt::transparent);
        bar.render(&out);
        return out.pixelColor(2, 2);
    };
    EXPECT_TRUE(close_to(first_pixel(0.004), QColor(pal.track)));
    // Half a percent of 200 pixels is one pixel, yet the pixel at x = 2 already has the accent
    // colour: a small share is drawn wider than it is. At 0.004 nothing is filled.
    EXPECT_TRUE(close_to(first_pixel(0.005), QColor(pal.accent)));
    EXPECT_TRUE(close_to(first_pixel(std::nullopt), QColor(pal.track)));
    // No value counts as 0, and the 7 below is held to 1.
    EXPECT_EQ(bar.value(), 0.0);
    first_pixel(7);
    EXPECT_EQ(bar.value(), 1.0);

    Row row(pal, "lock", QString(), "Title");
    // The row is never shown, so isVisible() would be false for each part; isHidden() tells
    // whether the part itself was hidden.
    EXPECT_TRUE(row.sub()->isHidden());
    EXPECT_TRUE(row.right()->isHidden());
    row.set_texts("Title", "", "5 min left");
    EXPECT_TRUE(row.sub()->isHidden());
    EXPECT_FALSE(row.right()->isHidden());
    EXPECT_EQ(row.icon()->size(), QSize(18, 18));
    const QPixmap before = row.icon()->pixmap();
    row.set_icon(QString(), QString());
    // An empty icon name leaves the old picture in place. Equal cache keys mean the very same
    // pixmap, not a new one that looks alike.
    EXPECT_EQ(row.icon()->pixmap().cacheKey(), before.cacheKey());
    Row big(pal, "lock", QString(), APP_NAME, QString(), QString(), true, false, QPixmap(64, 64));
    EXPECT_EQ(big.icon()->size(), QSize(32, 32));
    EXPECT_EQ(big.icon()->pixmap().width(), 64);  // a logo wins over a name
}

TEST_F(TrayMenu, LinesOfTheWidgetForm)
{
    auto t = make();
    Access::snapshot(*t).signed_in = false;
    Access::snapshot(*t).pause_label = "Pause syncing";
    t->rebuild_menu();
    // The second rebuild must replace the lines of the first, not add to them.
    t->rebuild_menu();
    EXPECT_EQ(Access::build_count(*t), 2);
    EXPECT_EQ(lines(*t), QStringList({"[header]", "-", "[status]", "-", "Open CorvaneSync", "Pause syncing",
                                      "Upload files…", "-", "Quit CorvaneSync"}));
    // Action 6 is "Upload files…", which is off while signed out. Separators count in these
    // positions, so a new line in the menu moves them.
    EXPECT_FALSE(Access::menu(*t)->actions()[6]->isEnabled());
    EXPECT_EQ(Access::menu(*t)->styleSheet(), menu_stylesheet(MenuPalette(true)));

    Snapshot s;
    s.signed_in = true;
    s.paused = true;
    s.pause_label = "Resume syncing";
    // The count may be larger than the list: seven problems are counted here, but three have a
    // text to show.
    s.problems = {{"A : x"}, {"B : y"}, {"C : z"}};
    s.problem_count = 7;
    s.show_retry = true;
    s.recent = {{"a.txt", "up", false, "just now", ""}, {"b", "down", true, "1 min ago", "Docs"}};
    s.vault = VaultLine{true, 5, "5 min left"};
    Access::snapshot(*t) = s;
    t->rebuild_menu();
    // The tab in a recent line makes Qt put the time in the menu's shortcut column.
    EXPECT_EQ(lines(*t), QStringList({"[header]",
                                      "-",
                                      "[status]",
                                      "A : x",
                                      "B : y",
                                      "C : z",
                                      "Show what needs attention",
                                      "-",
                                      "[recent_label]",
                                      "a.txt\tjust now",
                                      "b\t1 min ago",
                                      "-",
                                      "Open CorvaneSync",
                                      "Resume syncing",
                                      "Upload files…",
                                      "Retry now",
                                      "-",
                                      "[vault]",
                                      "Lock Vault now",
                                      "-",
                                      "Quit CorvaneSync"}));
    // Action 14 is "Upload files…" again, now usable because the snapshot is signed in.
    EXPECT_TRUE(Access::menu(*t)->actions()[14]->isEnabled());
    EXPECT_EQ(qobject_cast<Label*>(Access::widgets(*t).value("recent_label"))->label->text(), "RECENT");
    EXPECT_EQ(qobject_cast<Row*>(Access::widgets(*t).value("vault"))->right()->text(), "5 min left");

    // Recent lines ask the window for their folder, "/" when they have none.
    Access::menu(*t)->actions()[9]->trigger();
    Access::menu(*t)->actions()[10]->trigger();
    EXPECT_EQ(engine.actions, (QList<QStringList>{{"files", "/"}, {"files", "Docs"}}));

    t->clear_menu();
    EXPECT_TRUE(Access::menu(*t)->actions().isEmpty());
    EXPECT_TRUE(Access::widgets(*t).isEmpty());
    // Clearing a menu that is already empty must do no harm.
    t->clear_menu();
}

TEST_F(TrayMenu, RefreshInPlaceOrRebuild)
{
    auto t = make();
    Access::snapshot(*t).signed_in = true;
    Access::snapshot(*t).status = {"syncing", "Syncing", "", 0.2};
    t->rebuild_menu();
    // This pointer is good only until the next rebuild. The checks below read it after a refresh
    // that keeps the widgets, and not again once the new problem line has forced a rebuild.
    auto* row = qobject_cast<Row*>(Access::widgets(*t).value("status"));
    ASSERT_TRUE(row && row->bar());
    Access::snapshot(*t).status = {"syncing", "Syncing 3 of 9 files", "", 0.7};
    t->refresh_menu();
    EXPECT_EQ(Access::build_count(*t), 1);
    EXPECT_EQ(row->title()->text(), "Syncing 3 of 9 files");
    EXPECT_DOUBLE_EQ(row->bar()->value(), 0.7);
    // A new problem adds a line, which an update in place can't do, so the refresh rebuilds and
    // the count goes from 1 to 2.
    Access::snapshot(*t).problems = {{"J : bad"}};
    Access::snapshot(*t).problem_count = 1;
    t->refresh_menu();
    EXPECT_EQ(Access::build_count(*t), 2);

    // The native form: plain lines, no style sheet, and nothing moves while open.
    auto mac = make("darwin");
    EXPECT_FALSE(Access::uses_widgets(*mac));
    // An unknown state name must not stop the menu from being built; title, detail and progress
    // are still shown.
    Access::snapshot(*mac).status = {"weird", "Up to date", "Checked just now", 0.5};
    Access::snapshot(*mac).header_sub = "";
    mac->rebuild_menu();
    EXPECT_EQ(Access::menu(*mac)->styleSheet(), "");
    const QStringList l = lines(*mac);
    // The empty header text keeps its line, so the second entry is an empty string and not the
    // separator.
    EXPECT_EQ(l.mid(0, 6),
              QStringList({"CorvaneSync", "", "-", "Up to date", "Checked just now", CorTray::text_bar(0.5)}));
    Access::snapshot(*mac).status.title = "changed";
    mac->refresh_menu();
    EXPECT_EQ(lines(*mac), l);
    // A mask icon lets macOS recolour the picture to suit the menu.
    EXPECT_TRUE(Access::icon(*mac, "lock").isMask());
}

TEST(TrayTextBar, Cells)
{
    const QString F = QString(QChar(0x25B0)), E = QString(QChar(0x25B1));
    EXPECT_EQ(CorTray::text_bar(0.5), F.repeated(9) + E.repeated(9) + "  50%");
    // A quarter of 18 cells is 4.5, which fills 4; 12.5 percent below is likewise written as 12.
    EXPECT_EQ(CorTray::text_bar(0.25), F.repeated(4) + E.repeated(14) + "  25%");
    EXPECT_TRUE(CorTray::text_bar(0.125).endsWith("  12%"));
    // Only the cells are held to the bar's length. The number is written as it came, so 1.3 fills
    // all 18 cells and says 130%, and -0.2 fills none and says -20%.
    EXPECT_EQ(CorTray::text_bar(1.3), F.repeated(18) + "  130%");
    EXPECT_EQ(CorTray::text_bar(-0.2), E.repeated(18) + "  -20%");
    EXPECT_EQ(CorTray::text_bar(0.5, 4), F.repeated(2) + E.repeated(2) + "  50%");
}

TEST_F(TrayController, InstallTickAndCommands)
{
    auto t = make();
    t->install();
    EXPECT_FALSE(icon.icon().isNull());
    EXPECT_EQ(Access::last_state(*t), QString("idle"));
    EXPECT_EQ(icon.toolTip(), "CorvaneSync \u00b7 Up to date");
    EXPECT_EQ(icon.contextMenu(), Access::menu(*t));

    // Transfer signals feed the model; a failed one makes the tray ask for attention.
    emit engine.transferStarted("Upload a.txt");
    // Checked straight after the emit, without running the event loop: the model has to take the
    // signal within the call.
    EXPECT_NE(peek(status)._active().find("Upload a.txt"), nullptr);
    emit engine.transferFinished("Upload a.txt", false, "denied");
    t->tick();
    EXPECT_EQ(Access::snapshot(*t).state, "attention");
    // The place to open depends on what is wrong: with a failed transfer it is "transfers", and
    // once the retry has cleared the problems it is "sync".
    t->do_attention();
    EXPECT_EQ(engine.actions.takeFirst(), QStringList({"attention", "transfers"}));
    t->do_retry();
    EXPECT_EQ(engine.retries, 1);
    EXPECT_EQ(Access::snapshot(*t).problem_count, 0);
    t->do_attention();
    EXPECT_EQ(engine.actions.takeFirst(), QStringList({"attention", "sync"}));
    t->do_upload();
    t->do_unlock();
    EXPECT_EQ(engine.actions.takeFirst(), QStringList({"upload", ""}));
    EXPECT_EQ(engine.actions.takeFirst(), QStringList({"unlock", ""}));

    t->do_pause();
    EXPECT_TRUE(engine.paused);
    // No tick is called in between, so the pause command has to bring the snapshot up to date by
    // itself. The second call reads the flag back and resumes.
    EXPECT_EQ(Access::snapshot(*t).state, "paused");
    t->do_pause();
    EXPECT_FALSE(engine.paused);
    t->do_lock();
    EXPECT_EQ(engine.locks, 1);
    // Retry, pause and lock have engine calls of their own and must leave no entry among the
    // actions.
    EXPECT_TRUE(engine.actions.isEmpty());

    // Every _soon brings its own tick.
    const int before = clock_calls;
    for (int i = 0; i < 10; ++i)
        Access::soon(*t);
    QElapsedTimer waited;
    waited.start();
    while (clock_calls - before < 10 && waited.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GE(clock_calls - before, 10);
}

TEST_F(TrayController, Translator)
{
    // Strings and language must be set before make(), because the tray loads them while it is
    // built. A later change is seen only after reload_language().
    engine.strings = R"({"Open CorvaneSync": "CorvaneSync öffnen"})";
    engine.settings["language"] = "de";
    auto t = make();
    EXPECT_EQ(Access::tr(*t)("Open CorvaneSync", {}), "CorvaneSync öffnen");
    // A text without a translation falls back to its key, and its %1 is still filled in.
    EXPECT_EQ(Access::tr(*t)("%1 h ago", {"5"}), "5 h ago");
    // The status makes texts too, so the tray hands it the same translator.
    EXPECT_EQ(status.tr()("Open CorvaneSync", {}), "CorvaneSync öffnen");

    engine.strings = "{not json";
    t->reload_language();
    // Strings that can't be parsed drop the old translation; the German text must not linger.
    EXPECT_EQ(Access::tr(*t)("Open CorvaneSync", {}), "Open CorvaneSync");

    CorTrayOptions o = options();
    // Building a tray without a dark provider must work as well.
    o.dark_provider = {};
    // The provider can be a language code, whose strings the engine is asked for, or a function of
    // the caller's own, whose answer is used as it is.
    o.tr_provider = QString("en");
    CorTray by_code(o);
    EXPECT_EQ(Access::tr(by_code)("Open CorvaneSync", {}), "Open CorvaneSync");
    TrFn mine = [](const QString& k, const QStringList&) { return "<" + k + ">"; };
    o.tr_provider = mine;
    CorTray by_fn(o);
    EXPECT_EQ(Access::tr(by_fn)("x", {}), "<x>");
}

TEST_F(TrayController, AnimationAndClicks)
{
    // Icon and window are declared before the tray that points to them, so they are destroyed
    // after it.
    AnimatedTrayIcon animated;
    QWindow window;
    CorTrayOptions o = options();
    o.tray = &animated;
    o.window_provider = [&window] { return &window; };
    CorTray t(o);
    t.install();
    // install() must have set this hook: stopping the animation relies on it to bring the still
    // picture back, so the test ends here without it.
    ASSERT_TRUE(animated.restore_icon());
    Access::snapshot(t).state = "syncing";
    t.apply_state_icon();
    EXPECT_EQ(animated.movie()->state(), QMovie::Running);
    // A worker's stop puts the picture of the stored state back, or keeps animating while syncing.
    Access::snapshot(t).state = "paused";
    animated.stop_animation();
    // Stopping the icon directly, without going through the tray, must still show the picture of
    // the state in the snapshot, here "paused" and not the state that was animated.
    EXPECT_EQ(animated.movie()->state(), QMovie::NotRunning);
    EXPECT_EQ(animated.icon().pixmap(22).toImage(), t.icon_for("paused").pixmap(22).toImage());
    Access::snapshot(t).state = "syncing";
    t.apply_state_icon();
    Access::snapshot(t).state = "idle";
    t.apply_state_icon();
    EXPECT_EQ(animated.movie()->state(), QMovie::NotRunning);

    // Asking for the context menu must leave the window alone; a plain click opens it.
    t.on_activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(window.isVisible());
    t.on_activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window.isVisible());
    // Hidden again so that the last check shows what the darwin tray does: there a click doesn't
    // open the window.
    window.hide();
    o.tray = &icon;
    o.platform = QString("darwin");
    CorTray mac(o);
    mac.on_activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(TrayController, TransfersAnimateTheIcon)
{
    AnimatedTrayIcon animated;
    CorTrayOptions o = options();
    o.tray = &animated;
    CorTray t(o);
    t.install();
    // Sets the picture that has to come back once the transfer is over.
    Access::snapshot(t).state = "idle";
    // The engine tells of a start from its worker thread: the icon only moves on its own.
    std::thread worker([this] { emit engine.transferStarted("Upload a.txt"); });
    // After the join the emit has surely returned, so a movie that still stands proves the start
    // was queued for this thread, not that the worker was slow.
    worker.join();
    EXPECT_EQ(animated.movie()->state(), QMovie::NotRunning);
    // Delivers the queued start on the thread the movie lives in; a QMovie runs on that thread's
    // timers and must not be started from another.
    QCoreApplication::processEvents();
    EXPECT_EQ(animated.movie()->state(), QMovie::Running);
    emit engine.transferFinished("Upload a.txt", true, "Completed");
    // The end of the transfer may reach the icon through the event loop as well, so events are run
    // before the picture is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(animated.movie()->state(), QMovie::NotRunning);
    EXPECT_EQ(animated.icon().pixmap(22).toImage(), t.icon_for("idle").pixmap(22).toImage());
}

#include "test_cor_tray.moc"
