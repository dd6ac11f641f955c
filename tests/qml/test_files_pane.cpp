// The file page's side pane and item menu as a quick person meets them: a status line under the
// item it speaks of, the menu beside its row at the page's foot, the pane's widths and its text
// section, and the developer hook that edits and saves a text.
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <functional>
#include <tuple>

#include "qml/window_fixture.h"

using namespace qmltest;

namespace {

QRectF pane_rect_of(QObject* o)
{
    auto* item = qobject_cast<QQuickItem*>(o);
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}

QString pane_text_of(QObject* o)
{
    return o ? o->property("text").toString() : QString();
}

const char* kPaneRows = R"([
  {"Name":"Docs","FullPath":"Docs","IsDir":true,"fld_id":7,"fld_public":0,"public":0},
  {"Name":"Music","FullPath":"Music","IsDir":true,"fld_id":9,"fld_public":0,"public":0},
  {"Name":"empty.txt","FullPath":"empty.txt","file_code":"c9"},
  {"Name":"notes.txt","FullPath":"notes.txt","file_code":"c2","public":0,"only_me":0,"versions":2,"version_no":3},
  {"Name":"report.pdf","FullPath":"report.pdf","file_code":"c6","public":1}])";

}  // namespace

class FilesPane : public Window {
protected:
    QObject* files = nullptr;
    QQuickWindow* window = nullptr;

    void open(const char* rows = kPaneRows, int count = 5)
    {
        files = open_files_page();
        window = qobject_cast<QQuickWindow*>(root);
        emit engine->qmlRemoteFilesPageReadyForPath("/", rows, false, 1, 200, count);
        spin(150);
    }
    // The list's row that shows `name`, scrolled into view.
    QQuickItem* row(const QString& name)
    {
        QObject* list = obj("filesList");
        for (int i = 0; i < list->property("count").toInt(); ++i) {
            QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, i), Q_ARG(int, 0 /* Beginning */));
            QQuickItem* r = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, r), Q_ARG(int, i));
            if (r && pane_text_of(crvtest::find_named(r, "rowName")) == name) {
                spin(30);
                return r;
            }
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        return nullptr;
    }
    void press(Qt::MouseButton button, QQuickItem* r)
    {
        if (!r)
            return;
        QTest::mouseClick(window, button, Qt::NoModifier,
                          pane_rect_of(crvtest::find_named(r, "rowName")).center().toPoint());
        // A next click is no double click however soon it comes: QTest's event clock moves a
        // double-click interval on after every release, and the rows go by the events' times.
        spin(50);
    }
    void click(QObject* target)
    {
        auto* item = qobject_cast<QQuickItem*>(target);
        ASSERT_TRUE(item && item->isVisible()) << (target ? target->objectName().toStdString() : "none");
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, pane_rect_of(item).center().toPoint());
        spin(200);
    }
    // The status line at the foot of the side pane.
    QString pane_status()
    {
        QObject* line = obj("actionStatus");
        return line->property("visible").toBool() ? pane_text_of(line) : QString();
    }
};

// A line that speaks of one item shows under that item only: it goes when another row of the same
// folder becomes current, and a line about a row that is not current waits for it.
TEST_F(FilesPane, AStatusLineStaysWithTheItemItSpeaksOf)
{
    open();
    auto& expiry = engine->_link_expiry;
    press(Qt::RightButton, row("notes.txt"));
    click(obj("menuExpiryRow"));
    auto* dialog = obj("expiryDialog");
    ASSERT_TRUE(spin_until([&] { return dialog->property("opened").toBool(); }, 3000));
    click(obj("expiryOption_60"));
    click(obj("expirySave"));
    ASSERT_FALSE(expiry.requests.isEmpty());
    emit expiry.expiryResult("notes.txt", "set", true, "", R"({"left":3600,"shared":true})");
    spin(100);
    EXPECT_EQ(pane_status(), "Saved. 1 hour left");
    shot("pane-status-own-item");

    press(Qt::LeftButton, row("report.pdf"));
    EXPECT_EQ(pane_status(), "") << "another row of the folder is current";
    EXPECT_EQ(files->property("actionStatus").toString(), "");

    // Answers about an item that is not current: the message says it, the pane of the current
    // item does not, and the item shows it once chosen.
    const struct {
        const char* about;
        const char* said;
        std::function<void()> answer;
    } elsewhere[] = {
        {"Docs", "Could not change sharing",
         [&] {
             emit engine->_folder_settings.itemSettingResult("Docs", "sharedLink", false, "Could not change sharing",
                                                             "1");
         }},
        {"notes.txt", "The link does not end",
         [&] { emit expiry.expiryResult("notes.txt", "set", true, "", R"({"left":null,"shared":true})"); }},
    };
    for (const auto& c : elsewhere) {
        SCOPED_TRACE(c.about);
        press(Qt::LeftButton, row("report.pdf"));
        c.answer();
        spin(100);
        EXPECT_EQ(pane_text_of(obj("filesToast")), c.said);
        EXPECT_EQ(pane_status(), "") << "not under report.pdf";
        press(Qt::LeftButton, row(c.about));
        EXPECT_EQ(pane_status(), c.said);
        press(Qt::LeftButton, row("empty.txt"));
        EXPECT_EQ(pane_status(), "");
    }

    // A task that reads the folder again: its answer stays while nothing is current, and goes
    // with the first row chosen.
    press(Qt::LeftButton, row("notes.txt"));
    emit engine->qmlFileActionFinished("Copy", true, "Copy completed");
    spin(50);
    EXPECT_EQ(pane_status(), "Copy: Copy completed");
    emit engine->qmlRemoteFilesPageReadyForPath("/", kPaneRows, false, 1, 200, 5);
    spin(150);
    EXPECT_EQ(pane_status(), "Copy: Copy completed");
    press(Qt::LeftButton, row("Music"));
    EXPECT_EQ(pane_status(), "");
}

// The item menu opens below its anchor where it fits, and above it at the page's foot: it never
// covers the row it works on, and stays 6 px inside the page.
TEST_F(FilesPane, TheItemMenuNearTheFootOpensAboveItsRow)
{
    QByteArray rows = "[";
    for (int i = 0; i < 60; ++i)
        rows += (i ? "," : "") + QStringLiteral(R"({"Name":"f%1.txt","FullPath":"f%1.txt","file_code":"c%1"})")
                                     .arg(i, 2, 10, QChar('0'))
                                     .toUtf8();
    rows += "]";
    open(rows.constData(), 60);
    auto* list = obj("filesList");
    auto* page = qobject_cast<QQuickItem*>(files);
    const QRectF page_rect = pane_rect_of(page);
    const QRectF list_rect = pane_rect_of(list);
    // The row at a height of the list, as it shows now.
    const auto row_near = [&](double y) -> QQuickItem* {
        int i = -1;
        QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, i), Q_ARG(qreal, 10),
                                  Q_ARG(qreal, list->property("contentY").toDouble() + y));
        QQuickItem* r = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, r), Q_ARG(int, i));
        return r;
    };
    const struct {
        const char* where;
        double y;  // in the list
        bool above;
    } cases[] = {{"foot", list_rect.height() - 30, true}, {"top", 80, false}};  // the foot first: a menu not made yet
    for (const auto& c : cases) {
        for (const bool by_button : {true, false}) {
            SCOPED_TRACE(std::string(c.where) + (by_button ? " button" : " right click"));
            QQuickItem* r = row_near(c.y);
            ASSERT_TRUE(r);
            QPointF at;
            QRectF anchor;
            if (by_button) {
                press(Qt::LeftButton, r);
                auto* more = qobject_cast<QQuickItem*>(crvtest::find_named(r, "rowMenuButton"));
                ASSERT_TRUE(more);
                anchor = pane_rect_of(more);
                at = anchor.center();
                QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
            } else {
                at = pane_rect_of(crvtest::find_named(r, "rowName")).center();
                QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, at.toPoint());
            }
            auto* menu = obj("itemMenu");
            ASSERT_TRUE(spin_until([&] { return menu->property("opened").toBool(); }, 3000));
            spin(100);
            const QRectF m = pane_rect_of(menu->property("background").value<QObject*>());
            EXPECT_GE(m.top(), page_rect.top() + 6 - 0.5);
            EXPECT_LE(m.bottom(), page_rect.bottom() - 6 + 0.5);
            // From a button: 6 px away from it and never over the row's name; from a click: from
            // the pointer on.
            const QRectF name = pane_rect_of(crvtest::find_named(r, "rowName"));
            if (c.above)
                EXPECT_LE(m.bottom(), (by_button ? std::min(name.top(), anchor.top() - 6) : at.y()) + 0.5);
            else
                EXPECT_GE(m.top(), (by_button ? std::max(name.bottom(), anchor.bottom() + 6) : at.y()) - 0.5);
            if (QString(c.where) == "foot" && by_button)
                shot("item-menu-at-the-foot");
            QMetaObject::invokeMethod(menu, "close");
            ASSERT_TRUE(spin_until([&] { return !menu->property("visible").toBool(); }, 3000));
        }
    }
}

// The pane is 280 px for a folder's settings and 340 for a file's details; the text section has the
// version pill beside the name, and a text that cannot be shown says so in its place.
TEST_F(FilesPane, PaneWidthsAndTheTextSection)
{
    engine->_versions.set_available(true);
    // As start-up sets it: the text of a local copy is read by the page.
    qputenv("QML_XHR_ALLOW_FILE_READ", "1");
    open();
    auto* pane = obj("sidePane");
    const struct {
        const char* name;
        int width;
    } widths[] = {{"Docs", 280}, {"notes.txt", 340}, {"Music", 280}, {"report.pdf", 340}};
    for (const auto& c : widths) {
        press(Qt::LeftButton, row(c.name));
        spin(100);
        EXPECT_EQ(pane->property("width").toInt(), c.width) << c.name;
    }

    press(Qt::LeftButton, row("notes.txt"));
    call(files, "previewRow", {QVariant::fromValue(call(files, "rowAt", {3}))});
    emit engine->qmlTextPreviewReady("notes.txt", "notes.txt", "one\ntwo", false);
    spin(150);
    auto* preview = obj("previewPane");
    auto* pill = find_in(preview, "previewVersionPill");
    ASSERT_TRUE(pill);
    EXPECT_TRUE(pill->property("visible").toBool());
    EXPECT_EQ(pane_text_of(pill->findChildren<QQuickItem*>().value(0)), "v3");
    EXPECT_EQ(pane->property("width").toInt(), 340);
    shot("pane-text-version-pill");

    // Empty, and unreadable (the road through the local copy gives nothing back).
    const QString none = "No text preview available.";
    auto* text = find_in(preview, "previewText");
    call(files, "previewRow", {QVariant::fromValue(call(files, "rowAt", {2}))});
    emit engine->qmlTextPreviewReady("empty.txt", "empty.txt", "", false);
    spin(150);
    EXPECT_FALSE(pill->property("visible").toBool()) << "empty.txt has no older versions";
    EXPECT_EQ(pane_text_of(text), "");
    EXPECT_EQ(text->property("placeholderText").toString(), none);
    call(files, "previewRow", {QVariant::fromValue(call(files, "rowAt", {2}))});
    emit engine->qmlPreviewReady(QUrl::fromLocalFile("/nonexistent/empty.txt").toString(), "text", "empty.txt",
                                 "empty.txt");
    ASSERT_TRUE(spin_until([&] { return !preview->property("loading").toBool(); }, 3000));
    EXPECT_EQ(text->property("placeholderText").toString(), none);
    shot("pane-text-unreadable");
    // An edit of an empty file starts from nothing: no placeholder over what is typed.
    call(preview, "beginEdit");
    EXPECT_EQ(text->property("placeholderText").toString(), "");
    qunsetenv("QML_XHR_ALLOW_FILE_READ");

    // How it looks, dark, light and right to left (only when screenshots are asked for).
    if (qEnvironmentVariable("CRV_QML_SHOT_DIR").isEmpty())
        return;
    call(preview, "cancelEdit");
    for (const auto& [look, dark, language] :
         {std::tuple{"dark", true, "en"}, {"light", false, "en"}, {"ar", true, "ar"}}) {
        obj("status")->setProperty("darkMode", dark);
        call(obj("i18n"), "load", {language, false});
        press(Qt::LeftButton, row("Docs"));
        shot(QString("pane-folder-%1").arg(look));
        press(Qt::LeftButton, row("notes.txt"));
        shot(QString("pane-file-%1").arg(look));
        call(files, "previewRow", {QVariant::fromValue(call(files, "rowAt", {3}))});
        emit engine->qmlTextPreviewReady("notes.txt", "notes.txt", "one\ntwo", false);
        shot(QString("pane-text-%1").arg(look));
        call(files, "previewRow", {QVariant::fromValue(call(files, "rowAt", {2}))});
        emit engine->qmlTextPreviewReady("empty.txt", "empty.txt", "", false);
        shot(QString("pane-text-empty-%1").arg(look));
    }
}

// The developer hook: "savetext" edits the first text shown and saves it 1.5 s later as Save does;
// "editoffice" opens the chosen office file in the desktop editor instead of previewing it.
TEST_F(FilesPane, TheDeveloperHookEditsAndSavesAText)
{
    const char* rows = R"([{"Name":"notes.txt","FullPath":"notes.txt","file_code":"c2"},
                           {"Name":"deck.docx","FullPath":"deck.docx","file_code":"d1"}])";
    open(rows, 2);
    const auto hint = [&](const char* action, const char* select) {
        engine->calls.clear();
        files->setProperty("devAction", action);
        files->setProperty("devSelectName", select);
        emit engine->qmlRemoteFilesPageReadyForPath("/", rows, false, 1, 200, 2);
        spin(100);
    };

    hint("editoffice", "deck.docx");
    EXPECT_EQ(engine->calls_named("edit_file_locally"), QStringList{"edit_file_locally|deck.docx|d1|deck.docx"});
    EXPECT_TRUE(engine->calls_named("preview_remote_file_with_meta").isEmpty());
    EXPECT_EQ(files->property("devAction").toString(), "") << "acts once";

    hint("savetext", "notes.txt");
    emit engine->qmlTextPreviewReady("notes.txt", "notes.txt", "one\n", false);
    spin(100);
    auto* preview = obj("previewPane");
    EXPECT_TRUE(preview->property("editing").toBool());
    EXPECT_EQ(files->property("devAction").toString(), "");
    EXPECT_TRUE(engine->calls_named("save_text_file").isEmpty()) << "not before 1.5 s";
    ASSERT_TRUE(spin_until([&] { return !engine->calls_named("save_text_file").isEmpty(); }, 4000));
    const QStringList saves = engine->calls_named("save_text_file");
    ASSERT_EQ(saves.size(), 1);
    EXPECT_TRUE(saves[0].startsWith("save_text_file|notes.txt|c2|notes.txt|one\nedited by CorvaneSync dev test "))
        << saves[0].toStdString();
    EXPECT_TRUE(saves[0].endsWith("\n"));
    // Written as the Save button writes it: the pane says so.
    EXPECT_EQ(pane_status(), "Saving notes.txt\u2026");
    // A second text shown is left alone.
    call(files, "previewRow", {QVariant::fromValue(call(files, "rowAt", {1}))});
    emit engine->qmlTextPreviewReady("notes.txt", "notes.txt", "two\n", false);
    // Until the text is shown and no save of the hook is due (one that is comes when its timer ends).
    QObject* hook = nullptr;
    for (QObject* o : files->findChildren<QObject*>(Qt::FindDirectChildrenOnly))
        if (QString(o->metaObject()->className()).startsWith("CorFilesDevHook"))
            hook = o;
    ASSERT_TRUE(hook);
    auto* save_timer = hook->property("saveTimer").value<QObject*>();
    ASSERT_TRUE(save_timer);
    ASSERT_TRUE(spin_until(
        [&] { return !preview->property("loading").toBool() && !save_timer->property("running").toBool(); }, 4000));
    EXPECT_EQ(engine->calls_named("save_text_file").size(), 1);
}
