// My Files picked in the first frame of a signed-in start: the light shell draws the file page's
// frame and the root's first page itself, and the file page takes over where it drew them, with
// what the person did there.
#include <QWheelEvent>

#include "qml/window_fixture.h"

using namespace qmltest;

namespace {

// The root's first page: two folders, then files, more than the list shows at once; some rows
// with badges (a password, an upload link, a bucket, the Vault) and links that end.
QString root_rows()
{
    QStringList rows{
        R"({"Name":"Docs","FullPath":"Docs","IsDir":true,"ModTime":"2026-10-05T10:04:00","fld_password":"x",)"
        R"("fld_filedrop":1})",
        R"({"Name":"Photos","FullPath":"Photos","IsDir":true,"fld_public":1})",
        R"({"Name":"Keys","FullPath":"Keys","IsDir":true,"fld_s3_bucket":1,"fld_vault":1})"};
    const QStringList extra{R"(,"public":0)", R"(,"file_key":"k","password":"p")",
                            R"(,"public":0,"link_expires_in":432000)", R"(,"public":0,"link_expires_in":3600)", ""};
    for (int i = 0; i < 40; ++i)
        rows << QString(R"({"Name":"Report %1.txt","FullPath":"Report %1.txt","IsDir":false,"Size":%2,)"
                        R"("ModTime":"2026-10-0%3T10:04:00","file_code":"c%1"%4})")
                    .arg(i, 2, 10, QLatin1Char('0'))
                    .arg(i * 1500 + 7)
                    .arg(1 + i % 9)
                    .arg(extra[i % 5]);
    return "[" + rows.join(',') + "]";
}
constexpr int kRows = 43;
constexpr int kTotal = 2000;

// The items named `name` in the item tree under `from` (delegates are no QObject children).
QList<QQuickItem*> items_named(QQuickItem* from, const QString& name)
{
    QList<QQuickItem*> out;
    for (QQuickItem* c : from->childItems()) {
        if (c->objectName() == name)
            out << c;
        out << items_named(c, name);
    }
    return out;
}

// What the rows of either listing show: their names and where they stand in the window, for the
// rows the list shows whole (the page's list makes its rows, the shell's paints them in one item).
QMap<QString, QPointF> names_at(QQuickItem* list, const char* name_item)
{
    QMap<QString, QPointF> out;
    const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    if (auto* painted = qobject_cast<QQuickItem*>(crvtest::find_named(list, "shellRows"))) {
        const int pitch = painted->property("pitch").toInt();
        const qreal offset = painted->property("offset").toReal();
        for (const QVariant& entry : painted->property("rows").toList()) {
            const QVariantMap row = entry.toMap();
            const int index = row.value("index").toInt();
            if (!shown.contains(painted->mapRectToScene(QRectF(0, index * pitch - offset, painted->width(), 46))))
                continue;
            QRectF name;
            QMetaObject::invokeMethod(painted, "nameRect", Q_RETURN_ARG(QRectF, name), Q_ARG(int, index));
            out[row.value("name").toString()] = painted->mapToScene(name.topLeft());
        }
        return out;
    }
    QList<QQuickItem*> rows;
    for (int i = 0; i < list->property("count").toInt(); ++i) {
        QQuickItem* row = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, i));
        rows << row;
    }
    for (QQuickItem* row : rows) {
        if (!row || !row->isVisible() ||
            !shown.contains(row->mapRectToScene(QRectF(0, 0, row->width(), row->height()))))
            continue;
        for (QQuickItem* text : items_named(row, name_item))
            out[text->property("text").toString()] = text->mapToScene(QPointF(0, 0));
    }
    return out;
}

// The pixels two grabs of the window differ in, within `area`.
int differing(const QImage& a, const QImage& b, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

class ShellFiles : public Window {
protected:
    QQuickWindow* window() { return qobject_cast<QQuickWindow*>(root); }
    // A signed-in start: the shell alone, the stored account's sign-in under way.
    quint64 start(const char* look)
    {
        hints["startDark"] = QString(look) == "light" ? "0" : "1";
        engine->settings["language"] = QString(look) == "arabic" ? "ar" : "en";
        engine->settings["sidebar_collapsed"] = QString(look) == "collapsed" ? "1" : "0";
        wait_for_window = false;
        load_again();
        EXPECT_FALSE(root->property("windowReady").toBool());
        emit engine->qmlDataReady("ann", "");
        emit engine->qmlLoginBusy(true);
        return engine->first_listing.expect();
    }
    void pick_files()
    {
        const QPoint at = call(obj("shellSidebar"), "entryCentre", {"files"}).toPointF().toPoint();
        window()->requestActivate();
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, at);
    }
    QQuickItem* light_list() { return qobject_cast<QQuickItem*>(obj("shellFilesList")); }
    bool light_shown() { return root->property("lightFilesShown").toBool(); }
    // The service took the password (told once the whole window is drawn), and the page's own
    // first listing answers.
    void page_lists()
    {
        ASSERT_TRUE(spin_until([&] { return root->property("windowDrawn").toBool(); }, 8000));
        emit engine->qmlServiceSignedIn("ann");
        ASSERT_TRUE(spin_until([&] { return !engine->calls_named("list_remote_files_page").isEmpty(); }, 8000));
        EXPECT_EQ(engine->calls_named("list_remote_files_page"), QStringList{"list_remote_files_page|/|1|200|0"})
            << "the page takes its one listing";
        emit engine->qmlRemoteFilesPageReadyForPath("/", root_rows(), true, 1, 200, kTotal);
    }
    void wheel(QQuickItem* over, int clicks)
    {
        const QPointF at = over->mapToScene(QPointF(over->width() / 2, over->height() / 2));
        QWheelEvent e(at, window()->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -120 * clicks), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window(), &e);
    }
    // A point of the light listing's row named `name`, past the end of its name.
    QPoint centre_of_row(QQuickItem* list, const QString& name)
    {
        auto* painted = qobject_cast<QQuickItem*>(find_in(list, "shellRows"));
        for (const QVariant& entry : painted ? painted->property("rows").toList() : QVariantList()) {
            const QVariantMap row = entry.toMap();
            if (row.value("name").toString() != name)
                continue;
            QRectF at;
            QMetaObject::invokeMethod(painted, "nameRect", Q_RETURN_ARG(QRectF, at),
                                      Q_ARG(int, row.value("index").toInt()));
            return painted->mapToScene(at.topLeft() + QPointF(at.width() + 30, at.height())).toPoint();
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        return {};
    }
};

}  // namespace

// The shell draws the page's frame at once, with placeholders until the rows come, then the
// rows; the page takes over where it drew them: the same pixels, right to left and in both
// themes, the listing told drawn once.
TEST_F(ShellFiles, TheShellDrawsTheFirstPageAndThePageTakesOverWhereItDrewIt)
{
    for (const char* look : {"dark", "light", "arabic", "collapsed"}) {
        SCOPED_TRACE(look);
        const quint64 turn = start(look);
        pick_files();
        ASSERT_TRUE(spin_until([&] { return light_shown(); }, 8000)) << "drawn on the click";
        ASSERT_TRUE(spin_until(
            [&] {
                auto* placeholders = qobject_cast<QQuickItem*>(find_in(root, "shellFilesPlaceholders"));
                return placeholders && placeholders->isVisible();
            },
            3000))
            << "placeholders while the rows keep the person waiting";
        shot_at_once(QString("shell-files-waiting-") + look);
        engine->first_listing.asked(turn);
        engine->first_listing.take(crv::engine::ListedPage{"/", nullptr, root_rows(), true, 1, 200, kTotal}, turn,
                                   true);
        ASSERT_TRUE(spin_until([&] { return root->property("listingTold").toBool(); }, 8000));
        EXPECT_EQ(prop("shellFilesHeader", "count").toString(),
                  QString(look) == "arabic" ? QString::fromUtf8("٤٣ من ٢٠٠٠ عنصر") : QString("43 of 2000 items"));
        const auto light_names = names_at(light_list(), "shellRowName");
        EXPECT_TRUE(light_names.contains("Docs") && light_names.contains("Report 00.txt"));
        shot_at_once(QString("shell-files-") + look);
        ASSERT_TRUE(spin_until([&] { return root->property("windowDrawn").toBool(); }, 8000));
        spin(200);
        const QImage light = window()->grabWindow();

        page_lists();
        ASSERT_TRUE(spin_until([&] { return !light_shown(); }, 8000)) << "the page takes over";
        EXPECT_EQ(current_page(), "page_files");
        spin(100);
        const QImage page = window()->grabWindow();
        EXPECT_EQ(differing(light, page, light.rect()), 0) << "nothing moves";
        auto* list = qobject_cast<QQuickItem*>(obj("filesList"));
        for (auto it = light_names.begin(); it != light_names.end(); ++it)
            EXPECT_EQ(names_at(list, "rowName").value(it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(engine->first_listing.state(), crv::engine::FirstListing::None) << "its rows are let go";
        EXPECT_EQ(root->property("lightFiles").value<QObject*>(), nullptr);
    }
    engine->settings.remove("language");
    engine->settings.remove("sidebar_collapsed");
    hints.remove("startDark");
}

// What a quick person does in the light listing is carried out by the page: the scrolling,
// the row chosen, the row ticked, the folder opened.
TEST_F(ShellFiles, WhatIsDoneInTheLightListingIsCarriedOutByThePage)
{
    enum What { ScrollAndChoose, Tick, OpenAFolder };
    for (What what : {ScrollAndChoose, Tick, OpenAFolder}) {
        SCOPED_TRACE(what);
        const quint64 turn = start("dark");
        pick_files();
        engine->first_listing.take(crv::engine::ListedPage{"/", nullptr, root_rows(), true, 1, 200, kTotal}, turn,
                                   true);
        ASSERT_TRUE(spin_until([&] { return root->property("listingTold").toBool(); }, 8000));
        QQuickItem* light = light_list();
        QString name;
        if (what == ScrollAndChoose) {
            wheel(light, 3);
            ASSERT_TRUE(spin_until([&] { return light->property("contentY").toReal() > 100; }, 3000));
            ASSERT_TRUE(spin_until([&] { return !light->property("moving").toBool(); }, 3000));
            // A row in the middle of the list.
            const auto shown = names_at(light, "shellRowName");
            const qreal middle = light->mapToScene(QPointF(0, light->height() / 2)).y();
            for (auto it = shown.begin(); it != shown.end(); ++it)
                if (name.isEmpty() || std::abs(it.value().y() - middle) < std::abs(shown.value(name).y() - middle))
                    name = it.key();
            QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre_of_row(light, name));
        } else if (what == Tick) {
            name = "Report 01.txt";
            const QPoint row = centre_of_row(light, name);
            QTest::mouseMove(window(), row);
            // The tick box, 8 px into the row, 20 px wide.
            QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(light->mapToScene(QPointF(18, 0)).toPoint().x(), row.y()));
        } else {
            name = "Photos";
            QTest::mouseDClick(window(), Qt::LeftButton, Qt::NoModifier, centre_of_row(light, name));
        }
        // The page takes over once that is done (and the scroll bar has faded).
        QObject* shell = obj("shellFiles");
        ASSERT_TRUE(spin_until([&] { return !call(shell, "busy").toBool(); }, 3000));
        const qreal scrolled = light->property("contentY").toReal();
        const QPointF light_at = names_at(light, "shellRowName").value(name);
        // Away from the rows, so that neither listing draws one pointed at.
        QTest::mouseMove(window(), QPoint(5, 5));
        const QImage before = window()->grabWindow();
        page_lists();
        ASSERT_TRUE(spin_until([&] { return !light_shown(); }, 8000));
        spin(100);
        auto* page = obj("page_files");
        auto* list = qobject_cast<QQuickItem*>(obj("filesList"));
        if (what == OpenAFolder) {
            EXPECT_EQ(page->property("currentPath").toString(), "Photos");
            EXPECT_EQ(engine->calls_named("list_remote_files_page").last(), "list_remote_files_page|Photos|1|200|0");
            continue;
        }
        EXPECT_EQ(list->property("contentY").toReal(), scrolled);
        EXPECT_EQ(names_at(list, "rowName").value(name), light_at) << "the row stands where it stood";
        const QImage after = window()->grabWindow();
        // The list card: the chosen row's details fill the side pane only once the page is there.
        auto* list_card = qobject_cast<QQuickItem*>(obj("listCard"));
        const QRect card = list_card->mapRectToScene(QRectF(0, 0, list_card->width(), list_card->height())).toRect();
        EXPECT_EQ(differing(before, after, card), 0);
        if (what == ScrollAndChoose) {
            EXPECT_EQ(call(page, "itemPath", {page->property("selectedItem")}).toString(), name);
            EXPECT_EQ(page->property("selectedCount").toInt(), 0);
        } else {
            EXPECT_EQ(page->property("selectedCount").toInt(), 1);
            EXPECT_TRUE(page->property("selectedItem").isNull());
        }
    }
}

// A sign-in that fails shows no listing, and a sign-out takes it away: the window shows the
// account page then, and the page's frame the shell drew goes.
TEST_F(ShellFiles, ASignInThatFailsOrEndsTakesTheLightListingAway)
{
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "signed out");
        const quint64 turn = start("dark");
        pick_files();
        ASSERT_TRUE(spin_until([&] { return light_shown(); }, 8000));
        if (!refused)
            engine->first_listing.take(crv::engine::ListedPage{"/", nullptr, root_rows(), true, 1, 200, kTotal}, turn,
                                       true);
        ASSERT_TRUE(spin_until([&] { return root->property("windowDrawn").toBool(); }, 8000));
        EXPECT_TRUE(light_shown()) << "the answer is not told before the window is drawn";
        engine->first_listing.forget();
        if (refused) {
            emit engine->qmlLoginBusy(false);
            emit engine->qmlUserAuthState("ann", "", false, "Incorrect username or password.");
        } else {
            emit engine->qmlUserAuthDisconnected();
        }
        ASSERT_TRUE(spin_until([&] { return !light_shown(); }, 5000));
        EXPECT_EQ(current_page(), "page_account");
        EXPECT_FALSE(root->property("listingTold").toBool() && refused);
    }
}

// My Files picked in the window's own sidebar, once it is there but before the file page is: the
// shell draws it all the same, until the page takes over.
TEST_F(ShellFiles, MyFilesPickedLaterInTheWindowIsDrawnByTheShellToo)
{
    const quint64 turn = start("dark");
    ASSERT_TRUE(spin_until([&] { return root->property("windowDrawn").toBool(); }, 8000));
    EXPECT_FALSE(light_shown());
    auto* nav = qobject_cast<QQuickItem*>(obj("nav_files"));
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier,
                      nav->mapToScene(QPointF(nav->width() / 2, nav->height() / 2)).toPoint());
    ASSERT_TRUE(spin_until([&] { return light_shown(); }, 3000));
    engine->first_listing.take(crv::engine::ListedPage{"/", nullptr, root_rows(), true, 1, 200, kTotal}, turn, true);
    ASSERT_TRUE(spin_until([&] { return root->property("listingTold").toBool(); }, 3000));
    page_lists();
    ASSERT_TRUE(spin_until([&] { return !light_shown() && current_page() == "page_files"; }, 8000));
    EXPECT_EQ(engine->first_listing.state(), crv::engine::FirstListing::None);
}

// On a busy machine the light listing may be made only once the page shows its rows: it is not
// shown over them, and the page's rows take the clicks.
TEST_F(ShellFiles, ALightListingMadeOnceThePageShowsItsRowsStaysAway)
{
    load();
    engine->first_listing.expect();
    int frames_with_light = 0;
    // Heard only while this test runs: a failed check leaves early, and the window stays.
    QObject listening;
    QObject::connect(window(), &QQuickWindow::frameSwapped, &listening, [&] { frames_with_light += light_shown(); });
    // The QML loader of a busy machine: a large file compiles first, so the light listing's
    // compile ends only after the page shows its rows (an idle loader can end it before the
    // shell looks, and the listing is then made at once).
    QTemporaryDir busy_dir;
    QFile busy_file(busy_dir.filePath("Busy.qml"));
    ASSERT_TRUE(busy_file.open(QIODevice::WriteOnly));
    busy_file.write("import QtQuick\nItem {\n");
    for (int i = 0; i < 300; ++i)
        busy_file.write(
            QString("    Rectangle { width: parent.width / 2 + %1; height: width - %1 }\n").arg(i).toUtf8());
    busy_file.write("}\n");
    busy_file.close();
    QQmlComponent busy(qml.get(), QUrl::fromLocalFile(busy_file.fileName()), QQmlComponent::Asynchronous);
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    ASSERT_TRUE(root->property("lightFilesAsked").toBool());
    ASSERT_EQ(root->property("lightFiles").value<QObject*>(), nullptr) << "made in the background";
    emit engine->qmlRemoteFilesPageReadyForPath("/", root_rows(), true, 1, 200, kTotal);
    ASSERT_TRUE(obj("page_files")->property("listReady").toBool());
    // Told after the shell, which asked for the light listing first.
    std::unique_ptr<QObject> probe(create(R"(import QtQuick
QtObject {
    property bool made: false
    property Component light: Qt.createComponent("CorShellFiles.qml", Component.Asynchronous)
    property Connections watch: Connections {
        target: light
        function onStatusChanged() { made = light.status !== Component.Loading }
    }
    Component.onCompleted: made = light.status !== Component.Loading
})"));
    ASSERT_TRUE(spin_until([&] { return probe->property("made").toBool(); }, 8000));
    EXPECT_EQ(frames_with_light, 0);
    EXPECT_EQ(root->property("lightFiles").value<QObject*>(), nullptr);
}

// The row pointed at is the one under the pointer, also when the rows scroll under a pointer that
// stays where it is.
TEST_F(ShellFiles, ThePointedRowFollowsTheRowsScrolledUnderThePointer)
{
    const quint64 turn = start("dark");
    pick_files();
    engine->first_listing.take(crv::engine::ListedPage{"/", nullptr, root_rows(), true, 1, 200, kTotal}, turn, true);
    ASSERT_TRUE(spin_until([&] { return root->property("listingTold").toBool(); }, 8000));
    QQuickItem* light = light_list();
    auto* painted = qobject_cast<QQuickItem*>(find_in(light, "shellRows"));
    ASSERT_NE(painted, nullptr);
    QTest::mouseMove(window(), centre_of_row(light, "Report 01.txt"));
    ASSERT_TRUE(spin_until([&] { return painted->property("hovered").toInt() == 4; }, 3000));
    wheel(light, 1);
    ASSERT_TRUE(spin_until(
        [&] { return !light->property("moving").toBool() && light->property("contentY").toReal() > 0; }, 3000));
    const qreal scrolled = light->property("contentY").toReal();
    // The pointer stays 4 rows and a bit down the list, which moved under it.
    const int under = int(std::floor((4 * 47 + 23 + scrolled) / 47));
    EXPECT_EQ(painted->property("hovered").toInt(), under);
}
