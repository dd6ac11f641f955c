// The window in other languages: right to left, the language's numbers and dates, the
// language list, Korean glyphs, the Advanced page's cards; and the app's own file picker.
#include <QDate>
#include <QFile>
#include <QGlyphRun>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>

#include "qml/window_fixture.h"

using namespace qmltest;

namespace {

QQuickItem* item(QObject* o)
{
    return qobject_cast<QQuickItem*>(o);
}

QRectF scene_rect(QQuickItem* i)
{
    return i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
}

// The first child item (depth first) of the given QML type name, e.g. "CorIcon".
QQuickItem* child_of_type(QQuickItem* from, const char* type)
{
    for (QQuickItem* c : from->childItems()) {
        if (QString(c->metaObject()->className()).startsWith(type))
            return c;
        if (QQuickItem* hit = child_of_type(c, type))
            return hit;
    }
    return nullptr;
}

// The Text item that shows exactly this text.
QQuickItem* text_item(QQuickItem* from, const QString& text)
{
    for (QQuickItem* c : from->childItems()) {
        if (c->inherits("QQuickText") && c->property("text").toString() == text)
            return c;
        if (QQuickItem* hit = text_item(c, text))
            return hit;
    }
    return nullptr;
}

// A named part of a picker: its rows live in its pop-up, apart from the window's other pickers.
QObject* part(QObject* picker, const char* name)
{
    QObject* hit = crvtest::find_named(picker->property("contentItem").value<QObject*>(), name);
    if (!hit)
        throw std::runtime_error(std::string("no picker part named ") + name);
    return hit;
}

// The window's date forms: the language's short form with the year written whole.
QString day_format(const QLocale& loc)
{
    return loc.dateFormat(QLocale::ShortFormat).replace(QRegularExpression("(^|[^y])yy(?!y)"), "\\1yyyy");
}

// The translation of an English key in a built-in language file.
QString translated(const QString& code, const char* key)
{
    QFile f(source_dir() + "/resources/languages/" + code + ".json");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(f.readAll()).object().value("strings").toObject().value(key).toString();
}

QString korean(const char* key)
{
    return translated("ko", key);
}

}  // namespace

// Arabic mirrors the sidebar, its buttons and gauge, the account page's cards and bars, and menus
// (plain ones and the app's menu buttons inside pop-ups); English leaves them as they were.
TEST_F(Window, RightToLeftMirrorsTheSidebarAccountCardsAndMenus)
{
    load();
    auto* status = obj("status");
    status->setProperty("connected", true);
    status->setProperty("username", "ann");
    status->setProperty("email", "ann@example.com");
    status->setProperty("storageUsed", 250.0);
    status->setProperty("storageTotal", 1000.0);
    status->setProperty("storagePercent", 25.0);
    status->setProperty("activeJobs", 2);
    auto* w = qobject_cast<QQuickWindow*>(root);
    QObject* menu = create(R"(import QtQuick
import QtQuick.Controls.Basic
Item {
    property alias menu: probeMenu
    property alias popup: probePopup
    Menu { id: probeMenu; MenuItem { objectName: "probeMenuItem"; text: "Open" } }
    Popup { id: probePopup; width: 200
        contentItem: CorMenuButton { objectName: "probeMenuButton"; text: "Edit"; iconName: "edit" } }
})");
    ASSERT_NE(menu, nullptr);

    struct Seen {
        double sidebar, stack, icon_in_nav, storage_card, bandwidth_card, fill_right_gap, menu_icon, menu_text;
        double title_to_email;  // from where the account title's letters start to where the e-mail's do
        double name_to_email;   // the same for the profile card's name and e-mail
        bool menu_item_mirrored;
        QString collapse_icon;
    };
    const auto look = [&](const char* code) {
        call(obj("i18n"), "load", {code, false});
        QMetaObject::invokeMethod(menu->property("menu").value<QObject*>(), "open");
        QMetaObject::invokeMethod(menu->property("popup").value<QObject*>(), "open");
        spin(300);
        Seen s{};
        s.sidebar = scene_rect(item(obj("sidebar"))).center().x();
        s.stack = scene_rect(item(obj("stack"))).center().x();
        auto* nav = item(obj("nav_sync"));
        s.icon_in_nav = scene_rect(child_of_type(nav, "CorIcon")).center().x() - scene_rect(nav).center().x();
        s.storage_card = scene_rect(item(obj("storageCard"))).center().x();
        s.bandwidth_card = scene_rect(item(obj("bandwidthCard"))).center().x();
        auto* fill = item(obj("storageFill"));
        s.fill_right_gap = fill->parentItem()->width() - (fill->x() + fill->width());
        auto* button = item(obj("probeMenuButton"));
        s.menu_icon = scene_rect(child_of_type(button, "CorIcon")).center().x();
        s.menu_text = scene_rect(text_item(button, "Edit")).center().x();
        s.menu_item_mirrored = obj("probeMenuItem")->property("mirrored").toBool();
        s.collapse_icon = obj("collapseToggle")->property("iconName").toString();
        // The side the letters start from: the left edge, or the right one right to left.
        const auto start = [&](QQuickItem* t) {
            const QRectF box = scene_rect(t);
            const double w = t->property("contentWidth").toDouble();
            const bool right = t->property("effectiveHorizontalAlignment").toInt() & Qt::AlignRight;
            return QString(code) == "ar" ? (right ? box.right() : box.left() + w)
                                         : (right ? box.right() - w : box.left());
        };
        s.title_to_email = start(item(obj("accountEmailLine"))) - start(item(obj("accountTitle")));
        s.name_to_email = start(item(obj("profileEmail"))) - start(item(obj("profileName")));
        shot(QString("rtl-account-%1").arg(code));
        QMetaObject::invokeMethod(menu->property("menu").value<QObject*>(), "close");
        QMetaObject::invokeMethod(menu->property("popup").value<QObject*>(), "close");
        spin(250);
        return s;
    };
    const Seen en = look("en");
    EXPECT_LT(en.sidebar, en.stack);
    EXPECT_LT(en.icon_in_nav, 0);
    EXPECT_LT(en.storage_card, en.bandwidth_card);
    EXPECT_GT(en.fill_right_gap, 1);
    EXPECT_LT(en.menu_icon, en.menu_text);
    EXPECT_FALSE(en.menu_item_mirrored);
    EXPECT_EQ(en.collapse_icon, "chevrons-left");

    const Seen ar = look("ar");
    EXPECT_GT(ar.sidebar, ar.stack) << "the sidebar stands on the right";
    EXPECT_GT(ar.icon_in_nav, 0) << "a sidebar button's icon is on its right";
    EXPECT_NEAR(ar.sidebar - w->width() / 2.0, w->width() / 2.0 - en.sidebar, 1);
    EXPECT_GT(ar.storage_card, ar.bandwidth_card) << "the account cards swap sides";
    EXPECT_NEAR(ar.fill_right_gap, 0, 0.5) << "the storage bar fills from the right";
    EXPECT_GT(ar.menu_icon, ar.menu_text) << "a menu button's icon is on its right";
    EXPECT_TRUE(ar.menu_item_mirrored);
    EXPECT_EQ(ar.collapse_icon, "chevrons-right") << "collapsing points to the window's right edge";
    EXPECT_NEAR(en.title_to_email, 0, 1);
    EXPECT_NEAR(ar.title_to_email, 0, 1) << "the Latin e-mail stands under the Arabic title";
    EXPECT_NEAR(en.name_to_email, 0, 1);
    EXPECT_NEAR(ar.name_to_email, 0, 1) << "and under the name in the profile card";

    // The sidebar's own storage gauge fills from its right edge too.
    auto* gauge = item(obj("sideGaugeFill"));
    EXPECT_NEAR(gauge->x() + gauge->width(), gauge->parentItem()->width(), 0.5);
    delete menu;
}

// Sizes, shares and dates on the account page and the sidebar are written in the language's form.
TEST_F(Window, LegendsAndDatesFollowTheChosenLanguage)
{
    load();
    auto* status = obj("status");
    status->setProperty("connected", true);
    status->setProperty("memberSince", "2024-01-31 17:45:02");
    status->setProperty("lastLogin", "2024-02-03T08:05:00");
    status->setProperty("storageUsed", 1536.0 * 1024 * 1024);
    status->setProperty("storageTotal", 2048.0 * 1024 * 1024 * 1024);
    status->setProperty("filesCount", 12345);
    QVariantList usage{QVariantMap{{"label", "Photos"}, {"color", "#2d8cff"}, {"size", 1536}, {"count", 3}}};
    status->setProperty("typeUsage", usage);
    spin(50);
    const QDateTime member(QDate(2024, 1, 31), QTime(17, 45, 2));
    const QDateTime last(QDate(2024, 2, 3), QTime(8, 5));
    for (const char* code : {"en", "de", "ar"}) {
        call(obj("i18n"), "load", {code, false});
        spin(50);
        const QLocale loc(code);
        const QString one_and_a_half = loc.toString(1.5, 'f', 1);
        // Every kind of the legend has its word in the language ("Documents" was left in English).
        for (const char* kind : {"Photos", "Documents"}) {
            status->setProperty("typeUsage",
                                QVariantList{QVariantMap{{"label", kind}, {"color", "#2d8cff"}, {"size", 1536}}});
            spin(20);
            const QString word = QString(code) == "en" ? kind : translated(code, kind);
            EXPECT_FALSE(word.isEmpty()) << code << " " << kind;
            EXPECT_EQ(obj("storageLegend")->property("text").toString(), word + " · " + one_and_a_half + " KB") << code;
        }
        EXPECT_EQ(call(root, "formatBytes", {2048.0 * 1024 * 1024 * 1024}).toString(),
                  loc.toString(2.0, 'f', 2) + " TB")
            << code;
        const QString member_line = obj("memberLine")->property("text").toString();
        EXPECT_TRUE(member_line.contains(loc.toString(member.date(), day_format(loc)))) << code;
        EXPECT_TRUE(
            member_line.contains(loc.toString(last, day_format(loc) + " " + loc.timeFormat(QLocale::ShortFormat))))
            << code;
        EXPECT_TRUE(obj("usageText")->property("text").toString().contains(one_and_a_half + " GB")) << code;
        if (QString(code) != "en")
            shot(QString("account-locale-%1").arg(code));
    }
    // The forms really differ: German writes a comma, Arabic its own digits; years are whole.
    EXPECT_EQ(QLocale("de").toString(1.5, 'f', 1), "1,5");
    EXPECT_EQ(QLocale("de").toString(member.date(), day_format(QLocale("de"))), "31.01.2024");
    EXPECT_EQ(QLocale("en").toString(member.date(), day_format(QLocale("en"))), "1/31/2024");
    EXPECT_NE(QLocale("ar").toString(1.5, 'f', 1), "1.5");
}

// The language list stays inside the window however low its field sits, and scrolls to its last entry.
TEST_F(Window, TheLanguageListFitsTheWindowAndScrolls)
{
    load();
    auto* w = qobject_cast<QQuickWindow*>(root);
    w->setHeight(w->minimumHeight());
    spin(100);
    auto* picker = obj("loginLanguagePicker");
    auto* popup = picker->property("popup").value<QObject*>();
    QMetaObject::invokeMethod(popup, "open");
    ASSERT_TRUE(spin_until([&] { return popup->property("opened").toBool(); }, 3000));
    auto* frame = item(popup->property("background").value<QObject*>());
    const QRectF r = scene_rect(frame);
    EXPECT_GE(r.top(), -0.5);
    EXPECT_LE(r.bottom(), w->height() + 0.5) << "the list ends inside the window";

    auto* list = item(obj("languageListView"));
    const int count = list->property("count").toInt();
    ASSERT_GT(count, 10);
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    spin(100);
    QQuickItem* last = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, last), Q_ARG(int, count - 1));
    ASSERT_NE(last, nullptr);
    const QRectF lr = scene_rect(last);
    EXPECT_GE(lr.top(), r.top() - 0.5);
    EXPECT_LE(lr.bottom(), std::min<double>(r.bottom(), w->height()) + 0.5) << "the last language can be reached";
    shot("language-list-low-window");
    QMetaObject::invokeMethod(popup, "close");
}

// Korean texts are drawn with real glyphs, not boxes: the machine has a font with Hangul.
TEST_F(Window, KoreanTextHasItsGlyphs)
{
    load();
    call(obj("i18n"), "load", {"ko", false});
    spin(50);
    auto* nav = obj("nav_files");
    const QString text = nav->property("text").toString();
    ASSERT_EQ(text, korean("My Files"));
    ASSERT_FALSE(text.isEmpty());
    QTextLayout layout(text, nav->property("font").value<QFont>());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 index : run.glyphIndexes()) {
            ++glyphs;
            EXPECT_NE(index, 0u) << "a box stands for a character of " << text.toStdString();
        }
    EXPECT_GT(glyphs, 0);
    call(root, "showPage", {"about"});
    spin(200);
    shot("korean-about");
}

// The Advanced page's cards hold their layout in every language and font, made in the
// background as at start-up and on screen: no polish loop (the fixture fails on the warning),
// and every row inside its card.
TEST_F(Window, AdvancedPageCardsHoldTheirLayoutInEveryLanguage)
{
    load();
    obj("status")->setProperty("connected", true);
    const QVariantList languages = obj("i18n")->property("languages").toList();
    for (const auto& l : languages) {
        call(obj("i18n"), "load", {l.toMap().value("code"), false});
        spin(30);
    }
    call(root, "showPage", {"custom"});
    spin(200);
    auto* page = item(obj("page_custom"));
    QList<QQuickItem*> cards;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
        if (QString(i->metaObject()->className()).startsWith("CorCustomCard_"))
            cards << i;
        for (QQuickItem* c : i->childItems())
            walk(c);
    };
    walk(page);
    ASSERT_GE(cards.size(), 3);
    for (const auto& l : languages) {
        const QString code = l.toMap().value("code").toString();
        call(obj("i18n"), "load", {code, false});
        spin(60);
        for (QQuickItem* card : cards) {
            if (!card->isVisible())
                continue;
            const QRectF outer = scene_rect(card);
            for (QQuickItem* column : card->childItems())
                for (QQuickItem* row : column->childItems()) {
                    if (!row->isVisible())
                        continue;
                    const QRectF r = scene_rect(row);
                    EXPECT_GE(r.top(), outer.top() - 0.5) << code.toStdString();
                    EXPECT_LE(r.bottom(), outer.bottom() + 0.5) << code.toStdString();
                }
        }
        if (code == "ko" || code == "ar")
            shot("advanced-" + code);
    }
}

// The upload picker follows the theme (its path bar is never white on white) and takes several
// files in one pick; the folder pickers share it.
TEST_F(Window, FilePickerIsThemedAndTakesSeveralFiles)
{
    QTemporaryDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QDir(dir.path()).mkdir("sub");
    auto* files = open_files_page();
    auto* w = qobject_cast<QQuickWindow*>(root);
    QObject* picker = nullptr;
    for (bool dark : {true, false}) {
        obj("status")->setProperty("darkMode", dark);
        call(files, "openUploadPicker");
        picker = obj("uploadFilesPicker");
        ASSERT_TRUE(spin_until([&] { return picker->property("opened").toBool(); }, 3000));
        picker->setProperty("currentFolder", QUrl::fromLocalFile(dir.path()));
        auto* list = part(picker, "pickerList");
        auto* path = part(picker, "pickerPath");
        ASSERT_TRUE(spin_until(
            [&] { return path->property("text").toString() == dir.path() && list->property("count").toInt() == 4; },
            3000));
        spin(200);
        const QColor back = part(picker, "pickerPathBack")->property("color").value<QColor>();
        const QColor text = part(picker, "pickerPath")->property("color").value<QColor>();
        EXPECT_EQ(back, prop("theme", "bg").value<QColor>()) << dark;
        EXPECT_EQ(text, prop("theme", "text").value<QColor>()) << dark;
        EXPECT_GT(std::abs(back.lightness() - text.lightness()), 150) << "the path is readable: " << dark;

        // Two clicks choose two files; a file clicked twice is taken back. Two clicks are never
        // a double click: QTest's event clock moves a double-click interval on after a release.
        const auto click = [&](const QString& name) {
            QQuickItem* row = nullptr;
            for (int i = 0; i < list->property("count").toInt() && !row; ++i) {
                QQuickItem* r = nullptr;
                QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, r), Q_ARG(int, i));
                if (r && r->property("fileName").toString() == name)
                    row = r;
            }
            ASSERT_NE(row, nullptr) << name.toStdString();
            QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, scene_rect(row).center().toPoint());
            spin(100);
        };
        click("a.txt");
        click("c.txt");
        click("b.txt");
        click("b.txt");
        EXPECT_EQ(picker->property("selectedFiles").toList().size(), 2);
        shot(QString("file-picker-%1").arg(dark ? "dark" : "light"));
        if (dark) {
            QMetaObject::invokeMethod(picker, "reject");
            spin(250);
            continue;
        }
        QQuickItem* open = item(part(picker, "pickerOpen"));
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, scene_rect(open).center().toPoint());
        spin(250);
        EXPECT_FALSE(picker->property("opened").toBool());
        EXPECT_EQ(engine->calls_named("upload_to_path"),
                  QStringList{"upload_to_path|/|" + QUrl::fromLocalFile(dir.filePath("a.txt")).toString() + "|" +
                              QUrl::fromLocalFile(dir.filePath("c.txt")).toString()});
    }

    // Arabic: the picker mirrors.
    call(obj("i18n"), "load", {"ar", false});
    call(files, "openUploadPicker");
    ASSERT_TRUE(spin_until([&] { return picker->property("opened").toBool(); }, 3000));
    picker->setProperty("currentFolder", QUrl::fromLocalFile(dir.path()));
    spin(300);
    EXPECT_LT(scene_rect(item(part(picker, "pickerOpen"))).x(), scene_rect(item(part(picker, "pickerCancel"))).x())
        << "right to left, Open stands left of Cancel";
    shot("file-picker-ar");
    QMetaObject::invokeMethod(picker, "reject");
    spin(250);

    // A folder picker of the same kind shows the files too, so a folder is never told empty
    // for holding no folders; only a folder can be chosen.
    call(obj("i18n"), "load", {"en", false});
    call(files, "openUploadFolderPicker");
    auto* folders = obj("uploadFolderPicker");
    ASSERT_TRUE(spin_until([&] { return folders->property("opened").toBool(); }, 3000));
    folders->setProperty("currentFolder", QUrl::fromLocalFile(dir.path()));
    auto* folder_list = part(folders, "pickerList");
    ASSERT_TRUE(spin_until([&] { return folder_list->property("count").toInt() == 4; }, 3000));
    spin(200);
    for (int i = 0; i < 4; ++i) {
        QQuickItem* r = nullptr;
        QMetaObject::invokeMethod(folder_list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, r), Q_ARG(int, i));
        ASSERT_NE(r, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, scene_rect(r).center().toPoint());
        spin(100);
        const bool dir_row = r->property("fileIsDir").toBool();
        EXPECT_EQ(folders->property("selectedFolder").toUrl() == r->property("fileUrl").toUrl(), dir_row)
            << r->property("fileName").toString().toStdString();
    }
    EXPECT_EQ(folders->property("selectedFolder").toUrl(), QUrl::fromLocalFile(dir.filePath("sub")));
    QMetaObject::invokeMethod(folders, "reject");
    spin(250);
}
