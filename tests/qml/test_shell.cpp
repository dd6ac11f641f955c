// Navigation, start-up hints, tray requests and the shared controls.
#include <QDesktopServices>
#include <QRegularExpression>

#include "qml/window_fixture.h"

using namespace qmltest;

// A page change is refused in two cases: a name that is no page, and the name of the page already
// shown. The first must leave the account page up, the second must keep the very same item in the
// stack.
TEST_F(Window, ShowPageIgnoresUnknownAndCurrentPages)
{
    load();
    call(root, "showPage", {"nowhere"});
    EXPECT_EQ(prop("status", "currentPage").toString(), "account");
    call(root, "showPage", {"files"});
    // The fade from the first change has to end here; otherwise the busy check below would see
    // that one instead of a fade started by the repeated request.
    spin(150);
    auto* first = obj("stack")->property("currentItem").value<QObject*>();
    call(root, "showPage", {"files"});
    // Compares object identity, so a page built anew under the same name would fail too.
    EXPECT_EQ(obj("stack")->property("currentItem").value<QObject*>(), first);
    EXPECT_FALSE(obj("stack")->property("busy").toBool()) << "showing the shown page starts no fade";
}

// The engine signal carries an action and a detail. Each step starts from the page the step before
// left, so a request that did nothing would show up as the wrong page.
TEST_F(Window, TrayRequestsShowPagesAndCheckTheirEntry)
{
    load();
    prop("status", "connected");
    // Entries such as nav_files are disabled without a connection, as the end of this test checks,
    // so it is set before the first request.
    obj("status")->setProperty("connected", true);
    emit engine->qmlTrayAction("files", "");
    spin(150);
    EXPECT_EQ(current_page(), "page_files");
    EXPECT_TRUE(obj("nav_files")->property("checked").toBool());
    EXPECT_FALSE(obj("nav_account")->property("checked").toBool());
    // For "attention" the second argument chooses the page: "jobs" leads to transfers, "sync" to
    // the sync page.
    emit engine->qmlTrayAction("attention", "jobs");
    spin(150);
    EXPECT_EQ(current_page(), "page_transfers");
    EXPECT_TRUE(obj("nav_transfers")->property("checked").toBool());
    emit engine->qmlTrayAction("attention", "sync");
    spin(150);
    EXPECT_EQ(current_page(), "page_sync");
    emit engine->qmlTrayAction("unlock", "");
    spin(150);
    EXPECT_EQ(current_page(), "page_files");
    emit engine->qmlTrayAction("bogus", "");
    spin(150);
    EXPECT_EQ(current_page(), "page_files");
    // Losing the connection disables entries but leaves the page shown.
    obj("status")->setProperty("connected", false);
    EXPECT_FALSE(obj("nav_files")->property("enabled").toBool());
    EXPECT_EQ(current_page(), "page_files");
}

TEST_F(Window, StartHints)
{
    // The engine says dark while the hint says light, so the darkMode check passes only if the
    // hint wins.
    engine->dark = true;
    hints = {{"startDark", "0"}, {"startPage", "about"}, {"devAction", "fakeloginerror"}};
    // Looked at before the event loop runs: the start page waits for the window to settle.
    wait_for_pages = false;
    load();
    EXPECT_FALSE(prop("status", "darkMode").toBool());
    EXPECT_TRUE(engine->calls_named("save_dark_mode").isEmpty()) << "the hint is for this run only";
    EXPECT_EQ(current_page(), "page_account");
    auto* hint_timer = obj("startHintTimer");
    EXPECT_TRUE(hint_timer->property("running").toBool());
    // Both conditions are needed: the pages must exist and the timer must have run out before the
    // start page and the devAction have taken effect.
    ASSERT_TRUE(spin_until(
        [&] { return root->property("pagesReady").toBool() && !hint_timer->property("running").toBool(); }, 30000));
    EXPECT_EQ(current_page(), "page_about");
    EXPECT_TRUE(obj("nav_about")->property("checked").toBool());
    // The made-up login error lands on the account page although the about page is the one shown.
    EXPECT_EQ(prop("page_account", "loginError").toString(), "Incorrect username or password.");
}

TEST_F(Window, CollapseHintIsNotStored)
{
    hints = {{"startPage", "nowhere"}, {"devAction", "collapse"}};
    // Stored as expanded, so that writing the collapsed state back would change this value and be
    // noticed below.
    engine->settings["sidebar_collapsed"] = "0";
    load();
    auto* hint_timer = obj("startHintTimer");
    ASSERT_TRUE(spin_until([&] { return !hint_timer->property("running").toBool(); }, 30000));
    EXPECT_TRUE(prop("status", "sidebarCollapsed").toBool());
    EXPECT_EQ(engine->settings.value("sidebar_collapsed").toString(), "0");
    EXPECT_EQ(current_page(), "page_account") << "an unknown start page leaves the page shown";
    EXPECT_TRUE(obj("nav_account")->property("checked").toBool());
}

TEST_F(Window, TrayIconClickRaisesTheWindow)
{
    load();
    auto* w = qobject_cast<QQuickWindow*>(root);
    w->hide();
    // Reason 1 must leave the hidden window alone; reason 3, sent next, brings it back.
    emit tray.activated(1);
    spin(30);
    EXPECT_FALSE(w->isVisible());
    emit tray.activated(3);
    spin(30);
    EXPECT_TRUE(w->isVisible());
}

TEST_F(Window, SharedControls)
{
    load();
    struct B {
        // Pasted between the braces of a CorButton, so it must be valid QML property assignments.
        const char* props;
        // A lower bound only, since a label can make the button wider; the padding is compared
        // exactly.
        double min_width;
        double padding;
    };
    // Compact lowers the minimum width from 36 to 28. Padding depends on the content as well: 6 or
    // 8 with an icon alone, 10 or 13 with text.
    const B buttons[] = {{"compact: true; iconName: \"plus\"", 28, 6},
                         {"iconName: \"plus\"", 36, 8},
                         {"compact: true; text: \"Go\"", 28, 10},
                         {"text: \"Go\"", 36, 13}};
    for (const auto& b : buttons) {
        auto* o = create(QString("import QtQuick\nCorButton { %1 }").arg(b.props));
        ASSERT_NE(o, nullptr);
        EXPECT_GE(o->property("width").toDouble(), b.min_width) << b.props;
        EXPECT_DOUBLE_EQ(o->property("leftPadding").toDouble(), b.padding) << b.props;
        delete o;
    }
    auto* primary = create("import QtQuick\nCorButton { variant: \"primary\"; text: \"A\" }");
    EXPECT_EQ(primary->property("textColor").value<QColor>(), QColor("#ffffff"));
    delete primary;

    auto* warn = create("import QtQuick\nCorStatusPill { tone: \"warn\"; text: \"x\" }");
    // The border is a grouped property, so it is read as an object first and its width from that.
    EXPECT_EQ(warn->property("border").value<QObject*>()->property("width").toInt(), 0);
    // An unknown tone falls back to the surfaceAlt fill with a 1 px border, which the known tone
    // "warn" does not have.
    auto* odd = create("import QtQuick\nCorStatusPill { tone: \"odd\"; text: \"x\" }");
    EXPECT_EQ(odd->property("border").value<QObject*>()->property("width").toInt(), 1);
    EXPECT_EQ(odd->property("color").value<QColor>(), prop("theme", "surfaceAlt").value<QColor>());
    delete warn;
    delete odd;

    auto* icon = create("import QtQuick\nCorIcon { name: \"repeat-one\" }");
    EXPECT_EQ(icon->property("shapeCount").toInt(), 2) << "repeat arrows and the 1";
    // An exact count: adding or removing an icon means changing this number.
    EXPECT_EQ(icon->property("names").toList().size(), 79);
    for (const auto& n : icon->property("names").toList()) {
        // One item is renamed over and over, so this also checks that the shapes follow a changed
        // name.
        icon->setProperty("name", n);
        EXPECT_GT(icon->property("shapeCount").toInt(), 0) << n.toString().toStdString();
    }
    icon->setProperty("name", "no-such-icon");
    EXPECT_EQ(icon->property("shapeCount").toInt(), 0);
    delete icon;

    // The accent of the other mode is just a filled colour.
    auto* filled = create("import QtQuick\nCorFilledButton { backcol: \"#0b6cff\"; text: \"x\" }");
    EXPECT_FALSE(filled->property("isAccent").toBool());
    // The button stays alive across the switch, so isAccent has to be worked out again when the
    // mode changes.
    obj("status")->setProperty("darkMode", false);
    EXPECT_TRUE(filled->property("isAccent").toBool());
    delete filled;

    auto* nav = create("import QtQuick\nCorMainButton { enabled: false; text: \"x\"; iconName: \"user\" }");
    EXPECT_DOUBLE_EQ(nav->property("opacity").toDouble(), 0.4);
    delete nav;

    auto* dialog = create("import QtQuick\nCorModalDialog { titleText: \"T\" }");
    // Equality, not a bit test: a press outside the dialog must not be among the ways to close it.
    EXPECT_EQ(dialog->property("closePolicy").toInt(), 0x10 /* CloseOnEscape */);
    EXPECT_TRUE(dialog->property("modal").toBool());
    delete dialog;
}

// Every text the QML passes literally to i18n.t or i18n.tf is a key of the English file.
TEST(QmlTexts, LiteralsAreEnglishKeys)
{
    QFile en(source_dir() + "/resources/languages/en.json");
    ASSERT_TRUE(en.open(QIODevice::ReadOnly));
    const auto strings = QJsonDocument::fromJson(en.readAll()).object().value("strings").toObject();
    QDir dir(source_dir() + "/qml");
    // Captures the double-quoted first argument, so i18n.t("Cancel") yields Cancel, while a
    // variable is passed over. The word boundary keeps names that merely end in tr out. The
    // backslash before the last quote stops the bracket and quote from ending the raw string
    // early.
    QRegularExpression re(R"((?:i18n\.tf?|\btr)\(\s*"((?:[^"\\]|\\.)*)\")");
    int seen = 0;
    // Lists the qml directory itself, without its subdirectories.
    for (const auto& name : dir.entryList({"*.qml"}, QDir::Files)) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        for (auto it = re.globalMatch(text); it.hasNext();) {
            const QString key = it.next().captured(1);
            ++seen;
            EXPECT_TRUE(strings.contains(key)) << name.toStdString() << ": " << key.toStdString();
        }
    }
    // Guards against a pattern or path that matches nothing, with which the loop would pass
    // without checking a single key.
    EXPECT_GT(seen, 100);
}

// Draws every icon (filled variants too) and a modal dialog, so a person can look at them.
TEST_F(Window, IconSheetAndDialogDraw)
{
    load();
    // The invisible probe icon supplies the names for the grid. With 79 names, 13 columns give
    // seven rows, the last holding one icon; the controls below stand at a fixed y of 640.
    auto* sheet = create(R"(import QtQuick
import QtQuick.Layouts
Rectangle {
    width: 1280; height: 820; color: theme.bg; z: 100
    Grid {
        x: 20; y: 20; columns: 13; spacing: 18
        Repeater {
            model: probe.names
            delegate: Column {
                required property string modelData
                spacing: 4
                CorIcon { name: modelData; size: 32; color: theme.text }
                CorIcon { name: modelData; size: 20; color: theme.accent; filled: true }
                Text { text: modelData; color: theme.muted; font.pixelSize: 9 }
            }
        }
    }
    CorIcon { id: probe; visible: false }
    Row {
        x: 20; y: 640; spacing: 12
        CorButton { text: "Secondary"; iconName: "plus" }
        CorButton { variant: "primary"; text: "Primary" }
        CorButton { variant: "danger"; text: "Danger"; iconName: "trash" }
        CorButton { variant: "soft"; text: "Soft" }
        CorButton { variant: "ghost"; iconName: "more" }
        CorStatusPill { tone: "warn"; text: "Warn" }
        CorStatusPill { tone: "run"; text: "Running" }
        CorSpinner { size: 20 }
        CorSwitch { checked: true }
        CorFilledButton { backcol: theme.danger; forecol: "#ffffff"; text: "Filled danger" }
    }
    CorModalDialog {
        id: dlg
        objectName: "sheetDialog"
        titleText: "Unlock your Vault"
        subtitleText: "Your master key stays on this computer."
        CorTextInput { Layout.fillWidth: true; placeholderText: "Your master key" }
        buttons: [ Item { Layout.fillWidth: true }, CorButton { text: "Cancel" }, CorButton { variant: "primary"; text: "Unlock" } ]
    }
})");
    ASSERT_NE(sheet, nullptr);
    shot("icons");
    auto* dlg = obj("sheetDialog");
    QMetaObject::invokeMethod(dlg, "open");
    spin(200);
    EXPECT_TRUE(dlg->property("visible").toBool());
    shot("modal-dialog");
    // The dialog is declared inside the sheet, so it is closed and given time to finish before the
    // sheet is deleted.
    QMetaObject::invokeMethod(dlg, "close");
    spin(150);
    delete sheet;
}

namespace {
// Takes the place of the browser: QDesktopServices calls the slot with each https address, which
// is recorded in order. Q_OBJECT in a source file needs the moc include at the end.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Found by name at run time, so it must stay a slot called "open", as passed to setUrlHandler.
    void open(const QUrl& url) { opened << url; }
};
}  // namespace

TEST_F(Window, LinksOpenUnderTheConfiguredSiteRootOnly)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    extra_context["siteRootUrl"] = "https://site.invalid/";
    load();
    call(root, "openSite", {"/premium/"});
    call(root, "openSite", {"/?op=forgot_pass"});
    EXPECT_EQ(catcher.opened,
              (QList<QUrl>{QUrl("https://site.invalid/premium/"), QUrl("https://site.invalid/?op=forgot_pass")}));
    // The handler is registered for the whole process while the catcher is local to this test, so
    // it is removed before the test ends.
    QDesktopServices::unsetUrlHandler("https");
}

TEST_F(Window, MissingHintsCountAsEmptyAndClosingHides)
{
    // Has to be set before load, as do the hints in the other tests.
    publish_hints = false;
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    load();
    EXPECT_EQ(call(root, "hint", {"startPage"}).toString(), "");
    call(root, "openSite", {"/premium/"});
    EXPECT_TRUE(catcher.opened.isEmpty()) << "without a configured site root links stay inert";
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_TRUE(prop("status", "darkMode").toBool());
    auto* w = qobject_cast<QQuickWindow*>(root);
    w->close();
    spin(30);
    EXPECT_FALSE(w->isVisible());
    // The root object must survive the close, since the tray icon can show the same window again.
    EXPECT_EQ(qml->rootObjects().size(), 1) << "closing only hides the window";
}

#include "test_shell.moc"
