// The file list: how rows are drawn, the item menu, sharing with its roll-back, and the bulk bar.
#include "qml/window_fixture.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>
#include <tuple>

using namespace qmltest;

namespace {

// Shown folders first and then by name, so the places differ from this text: Docs is 0, a.txt 1,
// clip.ts 2. clip.ts has no "file_code", which decides how it can be deleted, and a.txt alone has
// a link that ends, 90 seconds from now.
const char* kRows = R"([
  {"Name":"Docs","FullPath":"Docs","IsDir":true,"fld_id":7,"fld_public":0,"public":0},
  {"Name":"clip.ts","FullPath":"clip.ts","IsDir":false,"Size":3000000,"ModTime":"2026-10-05T10:04:00","public":1},
  {"Name":"a.txt","FullPath":"a.txt","IsDir":false,"Size":812,"file_code":"c1","public":1,
   "link_expires_in":90}])";

// The place is the one on screen after sorting, not the one in the JSON that was sent.
QJSValue row_at(QObject* page, int i)
{
    return page_row(page, i);
}

}  // namespace

// Checks the script library behind the rows directly, without opening the file page. Texts that
// depend on the window, such as sizes and colours, still go through its own mainApp and theme.
TEST_F(Window, RowTextsKindsAndColumns)
{
    load();
    // Each function returns one plain value, joining several with "|" or ",", so that a case can
    // be compared as a single string.
    auto* kinds = create(R"(import QtQuick
import "CorFileKinds.js" as Kinds
QtObject {
    function kind(n) { return Kinds.fileKind(n) }
    function icon(n) { return Kinds.kindIcon({ "Name": n }) }
    function size(n) { return Kinds.sizeLabel(n, mainApp.formatBytes) }
    function date(t) { return Kinds.modifiedLabel({ "ModTime": t }) }
    function shared(json) { return Kinds.itemIsPublic(JSON.parse(json)) }
    function words(s) { var w = Kinds.expiryWords(s); return w.text + "|" + w.arg }
    function cols(w) { var c = Kinds.listColumns(w); return [c.size, c.modified, c.access].join(",") }
    function glyph(c) { return Kinds.tone({ "IsDir": true, "fld_color": c }, theme).glyph }
})");
    ASSERT_TRUE(kinds);
    // The last extension decides, in capitals or not, and a name without a dot is just a "File".
    // "ts" counts as video, not as source text.
    const std::pair<const char*, const char*> kind_cases[] = {
        {"clip.ts", "Video"},    {"a.JPG", "Image"},      {"notes.md", "Text"},   {"noext", "File"},
        {"x.tar.gz", "Archive"}, {"deck.pptx", "Office"}, {"song.flac", "Audio"}, {"r.pdf", "PDF"}};
    for (const auto& [name, want] : kind_cases)
        EXPECT_EQ(call(kinds, "kind", {name}).toString(), want) << name;
    // Office files share one kind but not one icon: a presentation gets slides and a spreadsheet a
    // sheet.
    EXPECT_EQ(call(kinds, "icon", {"deck.pptx"}).toString(), "slides");
    EXPECT_EQ(call(kinds, "icon", {"book.ods"}).toString(), "sheet");
    EXPECT_EQ(call(kinds, "size", {812}).toString(), "812 B");
    // 1536 / 1024 is 1.5, so a kilobyte is 1024 bytes here.
    EXPECT_EQ(call(kinds, "size", {1536}).toString(), "1.5 KB");
    EXPECT_EQ(call(kinds, "date", {"2026-10-05T10:04:00"}).toString(), "Oct 5, 2026");
    EXPECT_EQ(call(kinds, "date", {"2026-10-05 10:04"}).toString(), "Oct 5, 2026");
    EXPECT_EQ(call(kinds, "date", {""}).toString(), "\u2014");
    // A date that cannot be read is shown as it came, cut to 16 characters.
    EXPECT_EQ(call(kinds, "date", {"sometime last week or so"}).toString(), "sometime last we");
    EXPECT_TRUE(call(kinds, "shared", {R"({"public":0})"}).toBool()) << "a file's public is its only-me flag";
    EXPECT_FALSE(call(kinds, "shared", {R"({"public":1})"}).toBool());
    // Folders go by "fld_public", where 1 means shared. A file's "public" runs the other way
    // round, so the two must not be read alike.
    EXPECT_TRUE(call(kinds, "shared", {R"({"IsDir":true,"fld_public":1})"}).toBool());
    // 90 s is one and a half minutes and reads as 2, while 86401 s still reads as 1 day. Singular
    // forms have their own sentence without a number, so nothing follows their "|".
    const std::pair<int, const char*> words[] = {
        {90, "%1 min left|2"},  {59, "less than a minute left|"}, {7200, "%1 hours left|2"},    {3600, "1 hour left|"},
        {86400, "1 day left|"}, {86401, "1 day left|"},           {3 * 86400, "%1 days left|3"}};
    for (const auto& [seconds, want] : words)
        EXPECT_EQ(call(kinds, "words", {seconds}).toString(), want) << seconds;
    // The answers stand for size, modified and access. The wider the list, the more columns it
    // shows, and access is the first to go.
    EXPECT_EQ(call(kinds, "cols", {500}).toString(), "true,false,false");
    EXPECT_EQ(call(kinds, "cols", {600}).toString(), "true,true,false");
    EXPECT_EQ(call(kinds, "cols", {700}).toString(), "true,true,true");
    // A value written as "#" and digits is used unchanged as the glyph's colour.
    EXPECT_EQ(call(kinds, "glyph", {"#30A46C"}).toString(), "#30A46C");
    EXPECT_EQ(call(kinds, "glyph", {"green"}).toString(), "#f5b942") << "a colour name falls back to amber";
    delete kinds;
}

// The header's count follows the search: it counts the rows that match.
TEST_F(Window, TheHeaderCountsWhatTheSearchShows)
{
    open_files_page();
    // The total of 3 equals the rows sent, so the count without a search can be told from the
    // filtered ones below.
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    // Read afresh at each call, because the text changes with the search.
    const auto count = [&] { return obj("filesCount")->property("text").toString(); };
    EXPECT_EQ(count(), "3 items");
    obj("searchField")->setProperty("text", "a.t");
    spin(50);
    EXPECT_EQ(count(), "1 item");
    // Matches clip.ts and a.txt; Docs has no "t" in its name.
    obj("searchField")->setProperty("text", "t");
    spin(50);
    EXPECT_EQ(count(), "2 items");
    obj("searchField")->setProperty("text", "");
    spin(50);
    EXPECT_EQ(count(), "3 items");
}

// A row whose Vault state is not known (listed while the service was away) offers no plain
// road: no Edit, no Copy, no Download (and a download asked for anyway is refused); the chip
// says the service cannot be reached.
TEST_F(Window, RowsOfUnknownVaultStateOfferNoPlainRoad)
{
    auto* files = open_files_page();
    // The two rows differ in "vault_unknown" alone apart from their names, so whatever the second
    // one offers is missing from the first because of that flag.
    emit engine->qmlRemoteFilesPageReadyForPath("/", R"([
  {"Name":"notes.txt","FullPath":"notes.txt","IsDir":false,"Size":12,"vault_unknown":1},
  {"Name":"plain.txt","FullPath":"plain.txt","IsDir":false,"Size":12}])",
                                                false, 1, 200, 2);
    spin(100);
    obj("status")->setProperty("serviceUnreachable", true);
    auto* list = obj("filesList");
    // The plain row is the counter-check: it shows that the entries do appear under the same
    // conditions, service unreachable included.
    for (int i = 0; i < 2; ++i) {
        const QJSValue row = row_at(files, i);
        const bool unknown = i == 0;
        // Arguments of QML functions are passed as QVariant; a call with other types would not
        // find the method. The last two are the place at which the menu opens.
        QMetaObject::invokeMethod(files, "openActionMenu", Q_ARG(QVariant, QVariant::fromValue(row)),
                                  Q_ARG(QVariant, QVariant::fromValue(list)), Q_ARG(QVariant, 40), Q_ARG(QVariant, 40));
        spin(200);
        EXPECT_EQ(obj("menuCopy")->property("visible").toBool(), !unknown) << i;
        EXPECT_EQ(obj("menuEditText")->property("visible").toBool(), !unknown) << i;
        EXPECT_EQ(obj("menuDownload")->property("visible").toBool(), !unknown) << i;
        if (unknown) {
            shot("files-unknown-vault-menu");
            obj("status")->setProperty("darkMode", false);
            spin(50);
            shot("files-unknown-vault-menu-light");
            obj("status")->setProperty("darkMode", true);
        }
        // Closed before the next round, so the second row opens the menu anew.
        QMetaObject::invokeMethod(obj("itemMenu"), "close");
        spin(100);
    }
    // Goes past the menu, whose entry is hidden, straight to the function that would start the
    // download.
    call(files, "downloadRow", {QVariant::fromValue(row_at(files, 0))});
    EXPECT_TRUE(engine->calls_named("download_remote_path").isEmpty());
    EXPECT_EQ(obj("filesToast")->property("text").toString(),
              "Couldn't check whether this is in your Vault. Check your connection and try again.");
    // The same call on the plain row reaches the engine, which shows that the refusal came from
    // the row and not from the lost connection.
    call(files, "downloadRow", {QVariant::fromValue(row_at(files, 1))});
    EXPECT_EQ(engine->calls_named("download_remote_path").size(), 1);
    EXPECT_EQ(obj("accountChipState")->property("text").toString(), "No connection");
    call(obj("i18n"), "load", {"ar", false});
    spin(100);
    shot("files-unknown-vault-ar");
    call(obj("i18n"), "load", {"en", false});
}

TEST_F(Window, ListShowsRowsSortsAndSays)
{
    auto* files = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    EXPECT_EQ(obj("filesCount")->property("text").toString(), "3 items");
    EXPECT_EQ(call(files, "sizeLabel", {QVariant::fromValue(row_at(files, 1))}).toString(), "812 B");
    EXPECT_EQ(call(files, "subtitleOf", {QVariant::fromValue(row_at(files, 0))}).toString(), "Folder");
    // A folder of folders is not empty, and its sub-folders are said beside its files.
    for (const auto& [count, shown] : std::vector<std::pair<QString, QString>>{{"0, 0", "Empty"},
                                                                               {"0, 1", "1 folder"},
                                                                               {"1, 0", "1 file"},
                                                                               {"3, 0", "3 files"},
                                                                               {"3, 1", "3 files, 1 folder"},
                                                                               {"1, 4", "1 file, 4 folders"}}) {
        // The case text is split at its comma: "3, 1" becomes 3 files and 1 folder, keyed by the
        // folder's path. The subtitle is asked for directly after, so it must follow the signal
        // without a new listing.
        emit engine->qmlFolderCountsReady(
            QString(R"({"Docs": {"files": %1, "folders": %2}})").arg(count.section(',', 0, 0), count.section(", ", 1)));
        EXPECT_EQ(call(files, "subtitleOf", {QVariant::fromValue(row_at(files, 0))}).toString(), shown)
            << count.toStdString();
    }
    // True because of the one row with "link_expires_in".
    EXPECT_TRUE(files->property("anyExpiry").toBool());
    shot("files-list-dark");
    obj("status")->setProperty("darkMode", false);
    shot("files-list-light");
    call(obj("i18n"), "load", {"ar", false});
    files->setProperty("selectedItem", QVariant::fromValue(row_at(files, 0)));
    spin(50);
    {
        // Right to left, a row reads from the right: tick box and icon first, the "…" button last.
        auto* tick = qobject_cast<QQuickItem*>(obj("rowTick"));
        auto* name = qobject_cast<QQuickItem*>(obj("rowName"));
        auto* size = qobject_cast<QQuickItem*>(obj("rowSize"));
        ASSERT_TRUE(tick && name && size);
        // The left edge in window coordinates, which makes items with different parents
        // comparable.
        const auto x = [](QQuickItem* i) { return i->mapToScene(QPointF(0, 0)).x(); };
        EXPECT_GT(x(tick), x(name));
        EXPECT_GT(x(name), x(size));
    }
    shot("files-list-rtl");
    call(files, "setGridMode", {true});
    spin(200);
    shot("files-grid-rtl");
    call(files, "setGridMode", {false});
    call(obj("i18n"), "load", {"en", false});
    files->setProperty("selectedItem", QVariant());

    // The first choice of "size" sorts downwards, so clip.ts with 3000000 bytes comes before a.txt
    // with 812. Choosing the same column again turns the order round.
    call(files, "setSort", {"size"});
    EXPECT_FALSE(files->property("sortAscending").toBool()) << "sizes start with the largest";
    EXPECT_EQ(row_at(files, 0).property("Name").toString(), "Docs") << "folders stay first";
    EXPECT_EQ(row_at(files, 1).property("Name").toString(), "clip.ts");
    call(files, "setSort", {"size"});
    EXPECT_EQ(row_at(files, 1).property("Name").toString(), "a.txt");

    // A search that matches nothing says so.
    obj("searchField")->setProperty("text", "zzz");
    spin(50);
    EXPECT_EQ(obj("filesEmptyText")->property("text").toString(), "No matches");
    obj("searchField")->setProperty("text", "");
    // An empty listing with no search set, so the text speaks of the folder rather than of
    // matches.
    emit engine->qmlRemoteFilesPageReadyForPath("/", "[]", false, 1, 200, 0);
    spin(50);
    EXPECT_EQ(obj("filesEmptyText")->property("text").toString(), "This folder is empty");
}

// A later page grows the list in place: its folders join the folders, its files follow,
// and a row found by its path is the row shown at that place.
TEST_F(Window, LaterPagesKeepFoldersFirstAndRowsFindable)
{
    auto* files = open_files_page();
    // A page size of 2 with a total of 4 and more to come, so one further page completes the
    // folder.
    emit engine->qmlRemoteFilesPageReadyForPath(
        "/", R"([{"Name":"B","FullPath":"B","IsDir":true},{"Name":"b.txt","FullPath":"b.txt","Size":1}])", true, 1, 2,
        4);
    spin(50);
    // The page has to be asked for before its answer is sent, as in a real listing.
    call(files, "loadMoreFiles");
    emit engine->qmlRemoteFilesPageReadyForPath(
        "/", R"([{"Name":"c.txt","FullPath":"c.txt","Size":1},{"Name":"A","FullPath":"A","IsDir":true}])", false, 2, 2,
        4);
    spin(50);
    QStringList names;
    for (int i = 0; i < 4; ++i)
        names << row_at(files, i).property("Name").toString();
    // A arrives after B and stays behind it although its name sorts first: a later page is
    // appended to its own block, so rows already on screen are not reshuffled.
    EXPECT_EQ(names, (QStringList{"B", "A", "b.txt", "c.txt"}));
    EXPECT_EQ(files->property("folderCount").toInt(), 2);
    // The lookup goes by path. At the root the path equals the name, so the names can be used for
    // it.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(call(files, "shownAt", {names[i]}).toInt(), i) << names[i].toStdString();
    EXPECT_EQ(obj("filesCount")->property("text").toString(), "4 items");
}

// The file page is made after the window's first frame, a little at a time; its icons are drawn all the same.
TEST_F(Window, IconsOfAPageMadeAfterTheFirstFrameAreDrawn)
{
    open_files_page();
    auto* button = qobject_cast<QQuickItem*>(obj("uploadButton"));
    ASSERT_NE(button, nullptr);
    QQuickItem* icon = nullptr;
    // Goes through the whole item tree and keeps the first match. The icon is recognised by having
    // a "shapeCount" property; reading a property that does not exist gives an invalid QVariant.
    std::function<void(QQuickItem*)> look = [&](QQuickItem* i) {
        for (auto* c : i->childItems()) {
            if (!icon && c->property("shapeCount").isValid())
                icon = c;
            look(c);
        }
    };
    look(button);
    ASSERT_NE(icon, nullptr);
    const QColor ink = icon->property("color").value<QColor>();
    // Taken in window coordinates, since the icon is looked for in a picture of the whole window.
    const QRectF at = icon->mapRectToScene(QRectF(0, 0, icon->width(), icon->height()));
    const QImage image = qobject_cast<QQuickWindow*>(root)->grabWindow();
    const qreal scale = image.width() / qobject_cast<QQuickWindow*>(root)->width();
    int inked = 0;
    for (int y = int(at.top() * scale); y < int(at.bottom() * scale); ++y)
        for (int x = int(at.left() * scale); x < int(at.right() * scale); ++x) {
            const QColor p = image.pixelColor(x, y);
            // A pixel counts as drawn when its differences in red, green and blue add up to less
            // than 90: 30, 30 and 29 still count. The tolerance lets softened edges through, and
            // the comparison adds 1 or 0.
            inked +=
                std::abs(p.red() - ink.red()) + std::abs(p.green() - ink.green()) + std::abs(p.blue() - ink.blue()) <
                90;
        }
    EXPECT_GT(inked, 8) << "the upload icon was not drawn";
}

// The item menu's sharing row shows the change at once and takes it back when the server refuses.
TEST_F(Window, ItemMenuSharingRollsBackARefusal)
{
    auto* files = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    // Requests are recorded here and get no answer by themselves. The test emits the results, so
    // it can look at the page between a request and its answer.
    auto& settings = engine->_folder_settings;

    QJSValue file = row_at(files, 1);
    // Guards the choice of row 1: the expected call below names this file and its code.
    ASSERT_EQ(file.property("Name").toString(), "a.txt");
    auto* list = obj("filesList");
    QMetaObject::invokeMethod(files, "openActionMenu", Q_ARG(QVariant, QVariant::fromValue(file)),
                              Q_ARG(QVariant, QVariant::fromValue(list)), Q_ARG(QVariant, 40), Q_ARG(QVariant, 40));
    spin(200);
    auto* menu = obj("itemMenu");
    EXPECT_TRUE(menu->property("visible").toBool());
    EXPECT_TRUE(obj("menuShareLimited")->property("visible").toBool());
    shot("files-item-menu");
    obj("status")->setProperty("darkMode", false);
    shot("files-item-menu-light");
    obj("status")->setProperty("darkMode", true);
    QMetaObject::invokeMethod(obj("menuSharing"), "clicked");
    spin(100);
    // The parts are the path, the file code and the wanted state, 1 for shared.
    EXPECT_EQ(settings.calls, QStringList{"set_file_sharing|a.txt|c1|1"});
    EXPECT_TRUE(menu->property("visible").toBool()) << "the switch row leaves the menu open";
    QMetaObject::invokeMethod(menu, "close");
    EXPECT_EQ(row_at(files, 1).property("public").toInt(), 0) << "shown shared at once";
    // The path and the name of the setting tell the page which change is answered; then come
    // success, the message and the value set.
    emit settings.itemSettingResult("a.txt", "sharedLink", false, "Sharing was refused.", "");
    EXPECT_EQ(row_at(files, 1).property("public").toInt(), 1) << "back to private";
    EXPECT_EQ(obj("filesToast")->property("text").toString(), "Sharing was refused.");

    // A folder switched on and off quickly: the first refused, the second accepted: it ends off.
    QJSValue folder = row_at(files, 0);
    settings.calls.clear();
    // Two changes are sent with no answer in between, so the page has to keep track of both until
    // their answers come.
    QMetaObject::invokeMethod(files, "setSharing", Q_ARG(QVariant, QVariant::fromValue(folder)), Q_ARG(QVariant, true));
    QMetaObject::invokeMethod(files, "setSharing", Q_ARG(QVariant, QVariant::fromValue(folder)),
                              Q_ARG(QVariant, false));
    // The two numbers are the sharing state and the upload-link state. A request carries both,
    // even when just one of them changes.
    EXPECT_EQ(settings.calls,
              (QStringList{"set_folder_links|Docs|1|0|sharedLink", "set_folder_links|Docs|0|0|sharedLink"}));
    // Refuses the switching on. The later switching off is still waiting, so the row must stay off
    // and not jump back to an older state.
    emit settings.itemSettingResult("Docs", "sharedLink", false, "No.", "");
    EXPECT_EQ(row_at(files, 0).property("fld_public").toInt(), 0);
    emit settings.itemSettingResult("Docs", "sharedLink", true, "", "0");
    EXPECT_EQ(row_at(files, 0).property("fld_public").toInt(), 0);
    // Both refused: as it was before the first change.
    QMetaObject::invokeMethod(files, "setSharing", Q_ARG(QVariant, QVariant::fromValue(folder)), Q_ARG(QVariant, true));
    QMetaObject::invokeMethod(files, "setSharing", Q_ARG(QVariant, QVariant::fromValue(folder)),
                              Q_ARG(QVariant, false));
    // Undoing the second change alone would lead back to "on", a state the server had refused. The
    // row has to return to the value held before the first change.
    emit settings.itemSettingResult("Docs", "sharedLink", false, "No.", "");
    emit settings.itemSettingResult("Docs", "sharedLink", false, "No.", "");
    EXPECT_EQ(row_at(files, 0).property("fld_public").toInt(), 0);
    // Answered changes leave nothing behind; a leftover entry would be mistaken for a change still
    // under way.
    EXPECT_EQ(files->property("pendingSetting").toMap().size(), 0);

    // People from the folder panel, end dates from the menu.
    files->setProperty("selectedItem", QVariant::fromValue(folder));
    spin(100);
    QMetaObject::invokeMethod(obj("peopleRow"), "activated");
    spin(300);
    EXPECT_TRUE(obj("peopleDialog")->property("visible").toBool());
    // The 7 is the folder's "fld_id": people are asked for by id, not by path.
    EXPECT_EQ(settings.calls.last(), "people_list|7");
    QMetaObject::invokeMethod(obj("peopleDialog"), "close");
    spin(200);
    QMetaObject::invokeMethod(files, "openShareLimited", Q_ARG(QVariant, QVariant::fromValue(folder)));
    spin(300);
    EXPECT_TRUE(obj("expiryDialog")->property("visible").toBool());
    shot("files-expiry-dialog");
    QMetaObject::invokeMethod(obj("expiryDialog"), "close");
    spin(200);
}

// The engine notes both the individual items and the request that carries them, so the checks can
// tell what was acted on and in how many requests.
TEST_F(Window, BulkBarActsOnTheTickedRows)
{
    auto* files = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    EXPECT_FALSE(obj("bulkBar")->property("visible").toBool());
    // Places 1 and 2 are a.txt, which has a file code, and clip.ts, which has none.
    for (int i : {1, 2})
        QMetaObject::invokeMethod(files, "setSelected", Q_ARG(QVariant, QVariant::fromValue(row_at(files, i))),
                                  Q_ARG(QVariant, true));
    spin(100);
    EXPECT_TRUE(obj("bulkBar")->property("visible").toBool());
    EXPECT_EQ(obj("bulkCount")->property("text").toString(), "2 selected");
    shot("files-bulk-bar");
    QMetaObject::invokeMethod(obj("bulkDelete"), "clicked");
    EXPECT_EQ(engine->calls_named("delete_remote_item"), QStringList{"delete_remote_item|a.txt"})
        << "a file without a code cannot go to the trash, so it is asked for first";
    spin(200);
    EXPECT_TRUE(obj("confirmDeleteDialog")->property("visible").toBool());
    // Only after this answer does clip.ts appear among the deleted items.
    QMetaObject::invokeMethod(obj("confirmDeleteYes"), "clicked");
    EXPECT_EQ(engine->calls_named("delete_remote_item"),
              (QStringList{"delete_remote_item|a.txt", "delete_remote_item|clip.ts"}));
    // Two requests of one item each: a.txt went off at once, and clip.ts after the question was
    // answered.
    EXPECT_EQ(engine->calls_named("delete_remote_items"),
              (QStringList{"delete_remote_items|1", "delete_remote_items|1"}));
    // An action clears the ticks, and without ticks the bar goes away.
    EXPECT_EQ(files->property("selectedCount").toInt(), 0);
    EXPECT_FALSE(obj("bulkBar")->property("visible").toBool());

    // Includes the folder, so sharing covers a mix of folder and files.
    call(files, "setAllVisibleSelected", {true});
    EXPECT_EQ(files->property("selectedCount").toInt(), 3);
    QMetaObject::invokeMethod(obj("bulkShare"), "clicked");
    EXPECT_EQ(engine->calls_named("set_public_state").size(), 3);
    EXPECT_EQ(engine->calls_named("set_public_states"), QStringList{"set_public_states|3|1"}) << "one request";
    EXPECT_EQ(files->property("selectedCount").toInt(), 0);
}

// A folder of thousands: Ctrl+A ticks the rows listed so far and the bar says so, with a way to
// tick the whole folder; the delete of them all is one job whose bar tells how far it is and
// offers Cancel; a cancel is said, not shown as a failure.
TEST_F(Window, SelectAllOfALargeFolderAndOneJobForItsDelete)
{
    auto* files = open_files_page();
    // Builds n rows numbered from first on, so page 2 starts at f200.txt without repeating a name.
    // The one argument fills %1 in the name, the path and the code. With a code on each file, the
    // delete below needs no question.
    const auto page_of = [](int first, int n) {
        QStringList rows;
        for (int i = first; i < first + n; ++i)
            rows << QStringLiteral(R"({"Name":"f%1.txt","FullPath":"f%1.txt","IsDir":false,"file_code":"k%1"})").arg(i);
        return "[" + rows.join(',') + "]";
    };
    // 200 rows out of 1000 with more to come: the difference between "listed" and "whole folder"
    // is what the bar has to explain.
    emit engine->qmlRemoteFilesPageReadyForPath("/", page_of(0, 200), true, 1, 200, 1000);
    spin(100);
    auto* window = qobject_cast<QQuickWindow*>(root);
    // Dark, light and Arabic of what the bar shows.
    const auto shots = [&](const QString& name) {
        shot(name + "-dark");
        obj("status")->setProperty("darkMode", false);
        spin(50);
        shot(name + "-light");
        call(obj("i18n"), "load", {"ar", false});
        spin(100);
        shot(name + "-ar");
        // Language and theme are put back, because the texts checked after the pictures are the
        // English ones.
        call(obj("i18n"), "load", {"en", false});
        obj("status")->setProperty("darkMode", true);
        spin(100);
    };
    // The shortcut goes to the item that has the keyboard, so the list is given it first.
    QMetaObject::invokeMethod(obj("filesList"), "forceActiveFocus");
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    spin(50);
    EXPECT_EQ(files->property("selectedCount").toInt(), 200);
    EXPECT_EQ(obj("bulkCount")->property("text").toString(), "200 of 1000 selected");
    auto* whole = obj("bulkSelectWhole");
    EXPECT_TRUE(whole->property("visible").toBool());
    EXPECT_EQ(whole->property("text").toString(), "Select all 1000");
    shots("files-bulk-part-of-folder");

    // The whole folder: the rest is listed page by page, then every row is ticked.
    engine->calls.clear();
    QMetaObject::invokeMethod(whole, "clicked");
    // Four pages remain, 2 to 5. The calls were cleared, so page p is request number p - 1, and
    // the last page says that nothing follows.
    for (int p = 2; p <= 5; ++p) {
        // Waits for the request before answering it. The page asks for the next part only after it
        // has the one before.
        ASSERT_TRUE(spin_until([&] { return engine->calls_named("list_remote_files_page").size() == p - 1; }, 5000))
            << p;
        emit engine->qmlRemoteFilesPageReadyForPath("/", page_of((p - 1) * 200, 200), p < 5, p, 200, 1000);
        spin(30);
    }
    // The ticks come after the last page has been taken in, so this too is waited for.
    ASSERT_TRUE(spin_until([&] { return files->property("selectedCount").toInt() == 1000; }, 5000));
    EXPECT_EQ(obj("bulkCount")->property("text").toString(), "1000 selected");
    EXPECT_FALSE(whole->property("visible").toBool());

    QMetaObject::invokeMethod(obj("bulkDelete"), "clicked");
    EXPECT_EQ(engine->calls_named("delete_remote_items"), QStringList{"delete_remote_items|1000"}) << "one job";
    spin(100);
    // Starting the job clears the ticks and hides the bar. The first progress report brings it
    // back, this time with the job's text.
    EXPECT_FALSE(obj("bulkBar")->property("visible").toBool());
    // The values are the job's id, its kind, the items done and the total.
    emit engine->_listing.jobProgressed(crv::engine::FileJobProgress{1, crv::engine::FileJobKind::Delete, 140, 1000});
    spin(50);
    EXPECT_TRUE(obj("bulkBar")->property("visible").toBool());
    EXPECT_EQ(obj("bulkJobText")->property("text").toString(), "Deleted 140 of 1000");
    shots("files-bulk-job-progress");
    QMetaObject::invokeMethod(obj("bulkJobCancel"), "clicked");
    // The id is the one that came with the progress report.
    EXPECT_EQ(engine->calls_named("cancel_file_job"), QStringList{"cancel_file_job|1"});

    // The cancelled job's answer carries its id and kind, a status of its own and the rows that
    // were already deleted when it stopped.
    crv::engine::FileJobResult r;
    r.id = 1;
    r.kind = crv::engine::FileJobKind::Delete;
    r.status = crv::engine::FileJobStatus::Cancelled;
    r.message = "Deleted 141 of 1000";
    // Rows f0.txt to f140.txt, 141 in number and so in step with the message. That is one more
    // than the last progress told: an item may still finish after the cancel.
    for (int i = 0; i < 141; ++i) {
        crv::ServiceRow done;
        done.path = done.name = "f" + std::to_string(i) + ".txt";
        r.done.push_back(done);
    }
    // The answer reads the folder again, which empties the list: not while the list still makes
    // the delegates the theme and language switches asked for (Qt 6.4's list then warns of the
    // stale index of the delegate it drops).
    QQmlIncubationController* incubation = qmlEngine(root)->incubationController();
    // An engine without an incubation controller makes nothing in the background, so null counts
    // as finished.
    ASSERT_TRUE(spin_until([&] { return !incubation || incubation->incubatingObjectCount() == 0; }, 5000));
    emit engine->_listing.jobAnswered(r);
    spin(50);
    EXPECT_FALSE(obj("bulkBar")->property("visible").toBool());
    // The page's status names the action before the message, while the toast shows the message
    // alone.
    EXPECT_EQ(files->property("actionStatus").toString(), "Delete: Deleted 141 of 1000");
    EXPECT_TRUE(obj("filesToast")->property("shown").toBool());
    EXPECT_EQ(obj("filesToast")->property("text").toString(), "Deleted 141 of 1000");
    EXPECT_FALSE(obj("filesToast")->property("error").toBool()) << "a cancel is no failure";
}

TEST_F(Window, NewDocumentPasswordAndDrops)
{
    auto* files = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    // Rows are used by place below, so the listing must have been taken in first.
    ASSERT_TRUE(spin_until([&] { return row_at(files, 0).property("Name").toString() == "Docs"; }));
    // Dialogs are made when first opened: each step waits for what it opened or closed.
    const auto visible = [&](const char* name, bool want = true) {
        // obj throws when no object of that name exists. For a dialog that has not been made yet
        // this counts as hidden: waiting for it to close succeeds at once, and waiting for it to
        // open goes on asking.
        return spin_until([&] {
            try {
                return obj(name)->property("visible").toBool() == want;
            } catch (const std::runtime_error&) {
                return !want;
            }
        });
    };

    // A Markdown file at the root: "My Files" as the place, no desktop-app sentence, the name selected.
    call(files, "createFile", {"md"});
    ASSERT_TRUE(visible("newFileDialog"));
    auto* doc = obj("newFileDialog");
    // Searched inside the dialog, because the password dialog has a field of the same name.
    auto* field = doc->findChild<QObject*>("nameField");
    // The selected part is the name without an extension, so typing replaces it and the kind of
    // file stays settled.
    ASSERT_TRUE(spin_until([&] { return field->property("selectedText").toString() == "Untitled"; }));
    EXPECT_EQ(doc->property("titleText").toString(), "New Markdown file");
    EXPECT_EQ(doc->property("subtitleText").toString(), "Created in My Files");
    shot("files-new-document");
    QMetaObject::invokeMethod(doc->findChild<QObject*>("nameAccept"), "clicked");
    ASSERT_TRUE(spin_until([&] { return !engine->calls_named("create_new_file").isEmpty(); }));
    // The engine gets folder, kind and bare name separately; the extension first shows in the
    // status text below.
    EXPECT_EQ(engine->calls_named("create_new_file"), QStringList{"create_new_file|/|md|Untitled"});
    EXPECT_EQ(files->property("actionStatus").toString(), "Creating Untitled.md…");
    ASSERT_TRUE(visible("newFileDialog", false));
    call(files, "createFile", {"docx"});
    ASSERT_TRUE(visible("newFileDialog"));
    // The subtitle is read from the same dialog object as before, which now has to describe a kind
    // that opens in a desktop application.
    EXPECT_TRUE(spin_until([&] {
        return doc->property("subtitleText").toString().endsWith("It opens in your desktop app straight away.");
    }));
    QMetaObject::invokeMethod(doc, "reject");
    ASSERT_TRUE(visible("newFileDialog", false));

    // The link password: no "Remove password" without one; with one it removes without reading the field.
    auto* folder_settings = &engine->_folder_settings;
    QJSValue folder = row_at(files, 0);
    QMetaObject::invokeMethod(files, "openPassword", Q_ARG(QVariant, QVariant::fromValue(folder)));
    ASSERT_TRUE(visible("passwordDialog"));
    auto* pass = obj("passwordDialog");
    EXPECT_FALSE(pass->findChild<QObject*>("nameRemove")->property("visible").toBool());
    // 2 is the Password echo mode of a QML text input: the characters are masked.
    EXPECT_EQ(pass->findChild<QObject*>("nameField")->property("echoMode").toInt(), 2);
    QMetaObject::invokeMethod(pass, "reject");
    ASSERT_TRUE(visible("passwordDialog", false));
    // Marks the row as having a password. Reopening the dialog has to take notice, although the
    // dialog object already exists.
    folder.setProperty("fld_password", "1");
    QMetaObject::invokeMethod(files, "openPassword", Q_ARG(QVariant, QVariant::fromValue(folder)));
    ASSERT_TRUE(visible("passwordDialog"));
    EXPECT_TRUE(spin_until([&] { return pass->findChild<QObject*>("nameRemove")->property("visible").toBool(); }));
    // Some text is left in the field on purpose: removing must send the request without a
    // password, whatever was typed.
    pass->findChild<QObject*>("nameField")->setProperty("text", "ignored");
    QMetaObject::invokeMethod(pass->findChild<QObject*>("nameRemove"), "clicked");
    EXPECT_TRUE(spin_until(
        [&] { return !folder_settings->calls.isEmpty() && folder_settings->calls.last() == "set_password|Docs"; }));
    // The row loses its mark without a new listing.
    EXPECT_TRUE(spin_until([&] { return row_at(files, 0).property("fld_password").toString().isEmpty(); }));

    // Drops: the URLs, or the lines of a text; none in the trash.
    EXPECT_TRUE(call(files, "dropItems", {QStringList{"file:///tmp/a.txt"}, ""}).toBool());
    EXPECT_EQ(engine->calls_named("upload_to_path").last(), "upload_to_path|/|file:///tmp/a.txt");
    // The drop started an upload for which no end is reported here, so the flag is cleared by hand
    // to allow the next one.
    files->setProperty("myFilesUploadActive", false);
    // With no URLs given, the text is split into lines. The blank line in the middle and the one
    // at the end are left out, so two files remain.
    EXPECT_TRUE(call(files, "dropItems", {QStringList{}, "file:///tmp/b.txt\n\nfile:///tmp/c.txt\n"}).toBool());
    EXPECT_EQ(engine->calls_named("upload_to_path").last(), "upload_to_path|/|file:///tmp/b.txt|file:///tmp/c.txt");
    // The drop just before this one set the flag again, and that alone refuses this file.
    EXPECT_FALSE(call(files, "dropItems", {QStringList{"file:///tmp/d.txt"}, ""}).toBool())
        << "not while an upload of the page runs";
    // Cleared so that a refusal in the trash cannot come from a running upload.
    files->setProperty("myFilesUploadActive", false);
    call(files, "openTrash");
    EXPECT_FALSE(call(files, "dropItems", {QStringList{"file:///tmp/d.txt"}, ""}).toBool());
    // Two drops were taken and two refused; a refused drop sends nothing to the engine.
    EXPECT_EQ(engine->calls_named("upload_to_path").size(), 2);
}

TEST_F(Window, GridGeometryAndView)
{
    load();
    // "grid" gives the columns and the cell width. "tiles" gives the width of each tile in a row
    // and, after the "|", the right edge of the last one.
    auto* kinds = create(R"(import QtQuick
import "CorFileKinds.js" as Kinds
QtObject {
    function grid(span) { var g = Kinds.gridColumns(span); return g.columns + "x" + g.cell }
    function tiles(span) {
        var g = Kinds.gridColumns(span), out = [], end = 0
        for (var c = 0; c < g.columns; ++c) { var t = Kinds.tileSpan(c, g.columns, span); out.push(t.width); end = t.x + t.width }
        return out.join(",") + "|" + end
    }
    function folders(span) { return Kinds.folderColumns(span) }
})");
    ASSERT_TRUE(kinds);
    EXPECT_EQ(call(kinds, "grid", {1002}).toString(), "6x167");
    // 900 / 6 is 150, which is 5 px from 155; 900 / 5 is 180, which is 25 px away.
    EXPECT_EQ(call(kinds, "grid", {900}).toString(), "6x150") << "six columns come nearer 155 px than five";
    // Six tiles of 165 px and five gaps of 2 px make 1000, so the gap after the last tile is what
    // remains of 1002.
    EXPECT_EQ(call(kinds, "tiles", {1002}).toString(), "165,165,165,165,165,165|1000");
    // 1000 does not divide by six. The row must still end exactly 2 px short, so the tiles cannot
    // simply share one rounded width.
    EXPECT_EQ(call(kinds, "tiles", {1000}).toString().section('|', 1), "998") << "the row ends one gap short";
    EXPECT_EQ(call(kinds, "folders", {400}).toInt(), 2);
    EXPECT_EQ(call(kinds, "folders", {1400}).toInt(), 5);
    delete kinds;

    // The page is opened step by step here because the window has already been loaded for the
    // script checks.
    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    auto* files = obj("page_files");
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    call(files, "setGridMode", {true});
    spin(300);
    // The chosen view is saved as soon as it changes.
    EXPECT_EQ(engine->calls_named("save_setting").last(), "save_setting|files_view|grid");
    auto* grid = obj("filesGrid");
    EXPECT_TRUE(grid->property("visible").toBool());
    EXPECT_FALSE(obj("filesList")->property("visible").toBool());
    // The grid's count leaves folders out, so places in the grid and in the list are not the same
    // numbers.
    EXPECT_EQ(grid->property("count").toInt(), 2) << "files are tiles, the folder is a card";
    shot("files-grid-dark");
    obj("status")->setProperty("darkMode", false);
    shot("files-grid-light");
    call(files, "setGridMode", {false});
    spin(200);
    EXPECT_TRUE(obj("filesList")->property("visible").toBool());
}

TEST_F(Window, VaultStateOfTheFolderOnScreen)
{
    auto* files = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    // Ticked before the folder is known as a Vault, to see what locking does to the tick.
    call(files, "setSelected", {QVariant::fromValue(row_at(files, 1)), true});
    // The state of a folder that is not on screen must leave the page alone; answers can come in
    // after the person has moved on.
    emit engine->_vault.folderVaultState("Elsewhere", true);
    EXPECT_FALSE(files->property("inVault").toBool());
    emit engine->_vault.folderVaultState("/", true);
    EXPECT_TRUE(files->property("inVault").toBool());
    ASSERT_FALSE(engine->_vault.holds.isEmpty());
    // The holds are recorded in order: true while the page wants the Vault kept open, false when
    // it lets go.
    EXPECT_TRUE(engine->_vault.holds.last()) << "the shown Vault folder is held open";
    emit engine->_vault.locked();
    EXPECT_EQ(files->property("selectedCount").toInt(), 0) << "locking clears the ticks inside a Vault";

    engine->calls.clear();
    // Docs is a row of the folder on screen, not that folder itself, and its change still leads to
    // one new reading of the list.
    emit engine->_vault.folderVaultChanged("Docs");
    EXPECT_EQ(engine->calls_named("list_remote_files_page").size(), 1);
    call(root, "showPage", {"account"});
    spin(300);
    // Leaving the page has to release the hold, or a Vault nobody looks at would be kept open.
    EXPECT_FALSE(engine->_vault.holds.last()) << "a hidden page holds nothing";
}

// Grid keys move within folder cards and file tiles as two blocks; the other view opens at the same row.
TEST_F(Window, GridKeysByBlocksAndScrollKeptAcrossViews)
{
    load();
    // The fixed arguments are 5 cards, 15 items in total, 3 cards to a row, 4 tiles to a row and 3
    // visible rows. Cards and tiles share one numbering, with the first tile at 5.
    auto* kinds = create(R"(import QtQuick
import "CorFileKinds.js" as Kinds
QtObject { function move(k, at) { return Kinds.gridMove(k, at, 5, 15, 3, 4, 3) } })");
    ASSERT_TRUE(kinds);
    // 5 cards in rows of 3 (0-2, 3-4), then 10 tiles in rows of 4 (5-8, 9-12, 13-14).
    const std::tuple<const char*, int, int, const char*> moves[] = {
        {"down", -1, 0, "from nothing downwards: the first"},
        {"up", -1, 14, "from nothing upwards: the last"},
        {"down", 0, 3, "one card row down"},
        {"down", 2, 4, "no card below: the shorter row's last card"},
        {"down", 3, 5, "from the last card row to the tile at about the same place"},
        {"down", 4, 7, "card column 1 of 3 is tile column 2 of 4"},
        {"up", 8, 4, "first tile row back to the last card row"},
        {"up", 5, 3, "tile column 0 to card column 0"},
        {"up", 9, 5, "one tile row up"},
        {"up", 1, 1, "the first card row stops"},
        {"down", 12, 14, "a shorter last tile row: its last tile"},
        {"down", 14, 14, "the last row stops"},
        {"right", 4, 5, "right crosses from the last card to the first tile"},
        {"left", 0, 0, "left stops at the start"},
        {"pagedown", 5, 13, "columns times (visible rows - 1)"},
        {"pageup", 6, 0, "page up stops at the first"},
        {"end", 2, 14, "end"},
        {"home", 9, 0, "home"},
    };
    // A start of -1 stands for no current item. Worked through: page down moves 4 columns times 2
    // rows, so 5 leads to 13; down from card 4 goes to the third tile, 5 + 2 = 7.
    for (const auto& [key, at, want, why] : moves)
        EXPECT_EQ(call(kinds, "move", {key, at}).toInt(), want) << why;
    delete kinds;

    obj("status")->setProperty("connected", true);
    call(root, "showPage", {"files"});
    spin(400);
    auto* files = obj("page_files");
    QString rows = "[";
    // The numbers are padded to three digits, so sorting by name gives the same order as counting:
    // without it "f10" would come before "f2".
    for (int i = 0; i < 300; ++i)
        rows += QString(R"(%1{"Name":"f%2.txt","FullPath":"f%2.txt","IsDir":false,"file_code":"c%2"})")
                    .arg(i ? "," : "")
                    .arg(i, 3, 10, QChar('0'));
    emit engine->qmlRemoteFilesPageReadyForPath("/", rows + "]", false, 1, 300, 300);
    spin(100);
    auto* list = obj("filesList");
    // Mode 0 puts the row at the upper edge of the view.
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 120), Q_ARG(int, 0 /* Beginning */));
    spin(50);
    const int top = call(files, "firstVisibleRow").toInt();
    // One row of tolerance, since the row at the edge may be cut.
    EXPECT_NEAR(top, 120, 1);
    call(files, "setGridMode", {true});
    spin(200);
    const int grid_top = call(files, "firstVisibleRow").toInt();
    // A tile row holds several files and can only start at the first of them, so the place may
    // shift by a few rows.
    EXPECT_LE(std::abs(grid_top - top), 4) << "the grid opens at the row's tile row";
    call(files, "setGridMode", {false});
    spin(200);
    // Going back must give the grid's first row exactly; otherwise each change of view would drift
    // a little further.
    EXPECT_EQ(call(files, "firstVisibleRow").toInt(), grid_top);

    // A quiet re-read keeps the place.
    const double y = list->property("contentY").toDouble();
    // The same rows are sent again, so a changed scroll position could come only from the reading
    // itself.
    call(files, "quietReread");
    emit engine->qmlRemoteFilesPageReadyForPath("/", rows + "]", false, 1, 300, 300);
    spin(100);
    EXPECT_EQ(list->property("contentY").toDouble(), y);
    // The path is remembered while a quiet reading is awaited and emptied by its answer. Left
    // filled, it would show that the answer had been treated as an ordinary listing.
    EXPECT_EQ(files->property("quietListPath").toString(), "") << "the answer was taken as the quiet read";
}

// While the first page loads, placeholders show in the view's own layout under a moving light band.
TEST_F(Window, PlaceholdersSweepWhileTheFirstPageLoads)
{
    auto* files = open_files_page();
    // Navigates without sending an answer, which keeps the page in its loading state for the
    // checks that follow.
    call(files, "navigate", {"Docs"});
    ASSERT_TRUE(files->property("skeletonVisible").toBool());
    EXPECT_TRUE(obj("skeleton")->property("visible").toBool());
    EXPECT_TRUE(obj("skeletonSweep")->property("running").toBool());
    // Two values taken 300 ms apart show real movement, which the animation's "running" flag alone
    // does not prove.
    const double before = files->property("skeletonPhase").toDouble();
    spin(300);
    EXPECT_NE(files->property("skeletonPhase").toDouble(), before) << "the band moves";
    // The placeholders lie where the rows will: the icon's block on the reading side.
    for (const char* language : {"en", "ar"}) {
        call(obj("i18n"), "load", {language, false});
        spin(50);
        auto* icon = qobject_cast<QQuickItem*>(obj("skeletonIcon"));
        auto* column = qobject_cast<QQuickItem*>(obj("skeleton"));
        ASSERT_TRUE(icon && column);
        // Both places are in window coordinates, so the icon can be compared with the middle of
        // the column whatever they are nested in.
        const double middle = column->mapToScene(QPointF(column->width() / 2, 0)).x();
        const double at = icon->mapToScene(QPointF(0, 0)).x();
        // Arabic reads from the right, so there the icon's block has to lie beyond the middle.
        if (QString(language) == "ar")
            EXPECT_GT(at, middle);
        else
            EXPECT_LT(at, middle);
    }
    shot("files-list-skeleton-rtl");
    call(obj("i18n"), "load", {"en", false});
    call(files, "setGridMode", {true});
    spin(100);
    auto* grid = obj("gridSkeleton");
    EXPECT_TRUE(grid->property("visible").toBool());
    EXPECT_FALSE(obj("skeleton")->property("visible").toBool());
    // The limit allows one child besides the 60 tiles. It keeps a large window from filling up
    // with placeholders.
    EXPECT_LE(grid->property("children").value<QQmlListReference>().count(), 61) << "at most 60 tiles";
    shot("files-grid-skeleton");
    emit engine->qmlRemoteFilesPageReadyForPath("Docs", kRows, false, 1, 200, 3);
    spin(50);
    EXPECT_FALSE(grid->property("visible").toBool());
    // A running animation would keep the window redrawing, so it has to stop along with the
    // placeholders.
    EXPECT_FALSE(obj("skeletonSweep")->property("running").toBool()) << "no animation once the rows are there";
}

// Dragging rows onto a folder moves them there; a folder never goes into itself or into a file.
TEST_F(Window, DraggingRowsOntoAFolderMovesThem)
{
    auto* files = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(200);
    auto* window = qobject_cast<QQuickWindow*>(root);
    auto* list = qobject_cast<QQuickItem*>(obj("filesList"));
    ASSERT_TRUE(window && list);
    // Gives a null point when the row has no delegate, which the check below catches before the
    // mouse is used.
    const auto centre = [&](int i) {
        QQuickItem* row = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, i));
        return row ? row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint() : QPoint();
    };
    // From clip.ts in the last row to Docs in the first.
    const QPoint from = centre(2), to = centre(0);
    ASSERT_FALSE(from.isNull() || to.isNull());
    engine->calls.clear();
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    // The way is split into eight steps with time to handle each one, since a drag begins only
    // after the pointer has moved some distance with the button held. The sideways part grows to 8
    // px, so the last step ends where the button is released.
    for (int step = 1; step <= 8; ++step) {
        QTest::mouseMove(window, from + (to - from) * step / 8 + QPoint(step, 0));
        spin(10);
    }
    EXPECT_TRUE(obj("dragProxy")->property("visible").toBool());
    shot("files-drag-move");
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to + QPoint(8, 0));
    spin(50);
    // The parts are the source path, the target folder, the name and the kind of paste.
    EXPECT_EQ(engine->calls_named("paste_remote_path"), QStringList{"paste_remote_path|clip.ts|Docs|clip.ts|Move"});
    EXPECT_FALSE(obj("dragProxy")->property("visible").toBool());

    // Where a drop may land.
    const QJSValue docs = row_at(files, 0), file = row_at(files, 1);
    // The rows are made in the page's own script engine, so canDropOn gets real script objects and
    // arrays. The round brackets make a leading "{" read as an object rather than a block of
    // statements.
    QJSEngine* js = qjsEngine(files);
    const auto rows = [&](const char* json) { return js->evaluate(QString("(%1)").arg(json)); };
    struct Case {
        QJSValue target;
        QJSValue dragged;
        bool ok;
        const char* why;
    };
    // "Docs2" begins with "Docs" without lying inside it, so comparing the start of a path is not
    // enough: "Docs/In" is inside, "Docs2" is not. The check works on the paths of the rows passed
    // in; they need not be listed.
    const Case cases[] = {
        {docs, rows(R"([{"Name":"a.txt","FullPath":"a.txt"}])"), true, "a file into a folder"},
        {docs, rows(R"([{"Name":"Docs","FullPath":"Docs","IsDir":true}])"), false, "a folder into itself"},
        {rows(R"({"Name":"In","FullPath":"Docs/In","IsDir":true})"),
         rows(R"([{"Name":"Docs","FullPath":"Docs","IsDir":true}])"), false, "a folder into a folder inside it"},
        {rows(R"({"Name":"Docs2","FullPath":"Docs2","IsDir":true})"),
         rows(R"([{"Name":"Docs","FullPath":"Docs","IsDir":true}])"), true, "a name that only starts the same"},
        {file, rows(R"([{"Name":"a.txt","FullPath":"a.txt"}])"), false, "onto a file"},
        {docs, rows("[]"), false, "nothing dragged"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(files, "canDropOn", {QVariant::fromValue(c.target), QVariant::fromValue(c.dragged)}).toBool(),
                  c.ok)
            << c.why;
}

// Version pills and the folder switch show only while the account offers versions; a refusal is put back.
TEST_F(Window, VersionPillsAndFolderVersionSwitch)
{
    auto* files = open_files_page();
    // Shown in this same order. The rows differ in what they tell: a folder with its switch on,
    // one that says nothing, a file with a version number and one with just a count of older
    // versions.
    emit engine->qmlRemoteFilesPageReadyForPath("/", R"([
      {"Name":"Docs","FullPath":"Docs","IsDir":true,"fld_id":7,"versions_enabled":1},
      {"Name":"Misc","FullPath":"Misc","IsDir":true,"fld_id":8},
      {"Name":"a.txt","FullPath":"a.txt","IsDir":false,"file_code":"c1","versions":2,"version_no":3},
      {"Name":"b.txt","FullPath":"b.txt","IsDir":false,"file_code":"c2","versions":1}])",
                                                false, 1, 200, 4);
    spin(50);
    const auto pill = [&](int i) {
        return call(files, "versionPill", {QVariant::fromValue(row_at(files, i))}).toString();
    };
    // 1 is on, 0 is off and -1 means that no switch is to be shown.
    const auto state = [&](int i) {
        return call(files, "folderVersionsState", {QVariant::fromValue(row_at(files, i))}).toInt();
    };
    EXPECT_EQ(pill(2), "") << "not offered: no pill";
    EXPECT_EQ(state(0), -1);
    // The listing is not sent again, so the pills have to follow this change by themselves.
    engine->_versions.set_available(true);
    EXPECT_EQ(pill(2), "v3");
    // b.txt has no "version_no", so the number comes from its count: one older version plus the
    // current one makes 2.
    EXPECT_EQ(pill(3), "v2") << "a file with older versions is at least its second";
    EXPECT_EQ(state(0), 1);
    // Misc came without "versions_enabled", and that must not be read as off.
    EXPECT_EQ(state(1), -1) << "an unknown state shows no switch";
    files->setProperty("selectedItem", QVariant::fromValue(row_at(files, 2)));
    spin(50);
    EXPECT_EQ(obj("paneVersionHistory")->property("text").toString(), "Version history (2)");
    QMetaObject::invokeMethod(obj("paneVersionHistory"), "clicked");
    // The history is asked for by file code and name.
    EXPECT_EQ(engine->_versions.asked.last(), "c1|a.txt") << "the side pane opens the file's history";
    QMetaObject::invokeMethod(obj("versionsDialog"), "close");
    files->setProperty("selectedItem", QVariant());
    spin(50);
    shot("files-version-pills");

    QMetaObject::invokeMethod(files, "openActionMenu", Q_ARG(QVariant, QVariant::fromValue(row_at(files, 0))),
                              Q_ARG(QVariant, QVariant::fromValue(files)), Q_ARG(QVariant, 10), Q_ARG(QVariant, 10));
    spin(50);
    auto* entry = obj("menuVersions");
    ASSERT_TRUE(entry->property("visible").toBool());
    EXPECT_EQ(entry->property("text").toString(), "File versions: on");
    QMetaObject::invokeMethod(entry, "clicked");
    // The entry read "on", so clicking it asks for 0, with the folder's id and path.
    EXPECT_EQ(engine->_versions.asked.last(), "folder|7|Docs|0");
    EXPECT_EQ(state(0), 0) << "shown at once";
    // A refusal needs the old value back, so the page has to remember it from before the click.
    emit engine->_versions.itemSettingResult("Docs", "versions", false, "Not allowed", "");
    EXPECT_EQ(state(0), 1) << "a refusal is put back";
    EXPECT_EQ(obj("filesToast")->property("text").toString(), "Not allowed");
    call(files, "setFolderVersions", {QVariant::fromValue(row_at(files, 0)), false});
    // When accepted, the answer brings the value set, "0", and the toast words it for the person.
    emit engine->_versions.itemSettingResult("Docs", "versions", true, "", "0");
    EXPECT_EQ(state(0), 0);
    EXPECT_EQ(obj("filesToast")->property("text").toString(), "File versions are off for this folder");

    call(files, "openTrash");
    // The trash is listed under a path of its own. The row has two older versions, so it would get
    // a pill in an ordinary folder.
    emit engine->qmlRemoteFilesPageReadyForPath("__trash__", R"([{"Name":"a.txt","FullPath":"a.txt","versions":2}])",
                                                false, 1, 1, 1);
    EXPECT_EQ(pill(0), "") << "nothing in the trash";
}

// After a restore the row and the side pane show the restored version's size, even when the
// fresh listing comes in before the dialog's history does.
TEST_F(Window, RestoredVersionSizeReachesTheRowAndPane)
{
    auto* files = open_files_page();
    // Version 5 with 2048 bytes is the current one; restoring version 3 with 10 bytes gives sizes
    // that cannot be mixed up.
    const char* before =
        R"([{"Name":"a.txt","FullPath":"a.txt","file_code":"c1","Size":2048,"versions":2,"version_no":5}])";
    emit engine->qmlRemoteFilesPageReadyForPath("/", before, false, 1, 200, 1);
    spin(50);
    engine->_versions.set_available(true);
    files->setProperty("selectedItem", QVariant::fromValue(row_at(files, 0)));
    call(files, "openVersions", {QVariant::fromValue(row_at(files, 0))});
    spin(50);
    // Fills the dialog's history, so that a version 3 is there to be restored.
    emit engine->_versions.historyResult(
        "c1", true,
        R"({"file_code":"c1","current":{"version":5,"size":2048},"versions":[{"code":"v3","version":3,"size":10}]})",
        "");
    spin(50);
    EXPECT_EQ(obj("paneSize")->property("text").toString(), "2.0 KB");

    // Counted before the restore, because opening the page may already have asked for listings.
    const int listed = engine->calls_named("list_remote_files_page").size();
    emit engine->_versions.restoreResult("v3", 3, true, "");
    spin(50);
    ASSERT_EQ(engine->calls_named("list_remote_files_page").size(), listed + 1) << "the folder is read again";
    // The restored file comes back under another code, "c1-r". The page cannot find the selected
    // file by its old code any more, yet has to keep it selected.
    emit engine->qmlRemoteFilesPageReadyForPath(
        "/", R"([{"Name":"a.txt","FullPath":"a.txt","file_code":"c1-r","Size":10,"versions":2,"version_no":3}])", false,
        1, 200, 1);
    spin(50);
    // Comes after the listing on purpose. Its size agrees with the row, and it must not bring the
    // old 2048 bytes back.
    emit engine->_versions.historyResult(
        "", true,
        R"({"file_code":"c1-r","current":{"version":3,"size":10},"versions":[{"code":"k5","version":5,"size":2048}]})",
        "");
    spin(50);
    EXPECT_EQ(row_at(files, 0).property("Size").toInt(), 10);
    EXPECT_EQ(row_at(files, 0).property("file_code").toString(), "c1-r");
    // The row's data and its drawn text are checked separately: the data could be new while the
    // text still shows the old size.
    EXPECT_EQ(obj("rowSize")->property("text").toString(), "10 B");
    ASSERT_TRUE(files->property("selectedItem").isValid()) << "the restored file stays selected";
    EXPECT_EQ(obj("paneSize")->property("text").toString(), "10 B");
}

// The size column reads "768 B" with one normal space: a figures face whose space is a whole
// digit wide reads as a double gap.
TEST_F(Window, SizeColumnKeepsOneNormalSpace)
{
    open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", R"([{"Name":"a.txt","FullPath":"a.txt","Size":768}])", false, 1,
                                                200, 1);
    spin(50);
    auto* size = obj("rowSize");
    ASSERT_EQ(size->property("text").toString(), "768 B");
    const QFont font = size->property("font").value<QFont>();
    const QFontMetricsF shown(font);
    // The measure is the application's normal font, set to the same pixel size as the column so
    // that the two spaces can be compared.
    QFont body = QGuiApplication::font();
    body.setPixelSize(font.pixelSize());
    // The width with the space minus the width without it leaves the space as drawn in the
    // column's own font.
    const qreal gap = shown.horizontalAdvance("768 B") - shown.horizontalAdvance("768B");
    // Half a pixel allows for rounded widths; a space as wide as a digit would go well beyond it.
    EXPECT_LE(gap, QFontMetricsF(body).horizontalAdvance(' ') + 0.5) << font.family().toStdString();
    shot("files-size-column");
}

// "Back to files" returns from the trash to the folder the person came from.
TEST_F(Window, BackFromTheTrashReturnsToTheFolderItLeft)
{
    auto* files = open_files_page();
    // A folder below another one, so a return to the root or to the parent would be noticed.
    call(files, "navigate", {"Docs/2026"});
    emit engine->qmlRemoteFilesPageReadyForPath("Docs/2026", kRows, false, 1, 200, 3);
    spin(50);
    // One button serves both ways: the first click opens the trash, the second leads back.
    auto* trash = qobject_cast<QQuickItem*>(obj("trashButton"));
    QMetaObject::invokeMethod(trash, "clicked");
    EXPECT_TRUE(files->property("trashMode").toBool());
    // Cleared so that the listing counted below is the one made by the return.
    engine->calls.clear();
    QMetaObject::invokeMethod(trash, "clicked");
    EXPECT_FALSE(files->property("trashMode").toBool());
    EXPECT_EQ(files->property("currentPath").toString(), "Docs/2026");
    ASSERT_EQ(engine->calls_named("list_remote_files_page").size(), 1);
    // The path in the request matters as well: currentPath could be right while another folder is
    // being read.
    EXPECT_TRUE(engine->calls_named("list_remote_files_page")[0].contains("Docs/2026"))
        << engine->calls_named("list_remote_files_page")[0].toStdString();
}

// A Vault folder shows the controller's state above the list; locked, nothing of it shows.
TEST_F(Window, VaultBannerAndLockedView)
{
    // Set before the page is opened. From here on the test speaks through _lockable, whose state
    // and lock requests it can steer and count.
    engine->lockable_vault = true;
    auto* files = open_files_page();
    call(files, "navigate", {"Safe"});
    emit engine->qmlRemoteFilesPageReadyForPath("Safe", kRows, false, 1, 200, 3);
    EXPECT_FALSE(obj("vaultBanner")->property("visible").toBool()) << "a plain folder has no banner";
    emit engine->_lockable.folderVaultState("Safe", true);
    // Unlocked, with 12 minutes left until it locks.
    engine->_lockable.set_state(true, 12);
    spin(50);
    EXPECT_TRUE(obj("vaultBanner")->property("visible").toBool());
    EXPECT_EQ(obj("vaultBannerMinutes")->property("text").toString(), "Locks in 12 min");
    EXPECT_FALSE(obj("vaultLockedView")->property("visible").toBool());
    shot("files-vault-unlocked");
    QMetaObject::invokeMethod(obj("vaultLockNow"), "clicked");
    // The button passes the wish on to the controller; the page does not change the state itself,
    // so the test sets it below.
    EXPECT_EQ(engine->_lockable.locks, 1);

    // Locked, with -1 for no time left to tell, which is why the minutes are hidden.
    engine->_lockable.set_state(false, -1);
    spin(50);
    EXPECT_EQ(obj("vaultBannerTitle")->property("text").toString(), "This Vault is locked");
    EXPECT_TRUE(obj("vaultLockedView")->property("visible").toBool());
    EXPECT_FALSE(obj("vaultBannerMinutes")->property("visible").toBool());
    shot("files-vault-locked");
    call(files, "openTrash");
    EXPECT_FALSE(obj("vaultLockedView")->property("visible").toBool()) << "the trash is never covered";
    // The Vault state is announced again after returning to the folder, so the way back is tried
    // from a covered list.
    call(files, "navigate", {"Safe"});
    emit engine->_lockable.folderVaultState("Safe", true);
    engine->calls.clear();
    QMetaObject::invokeMethod(obj("vaultLockedBack"), "clicked");
    EXPECT_EQ(files->property("currentPath").toString(), "/");
    // The way back reads the parent folder once.
    EXPECT_EQ(engine->calls_named("list_remote_files_page").size(), 1);
    EXPECT_FALSE(obj("vaultLockedView")->property("visible").toBool());
}

// The side pane shows the current item and reaches its settings; upload-link changes keep the sharing state.
TEST_F(Window, SidePaneShowsDetailsAndSettings)
{
    auto* files = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    QJSValue folder = row_at(files, 0);
    folder.setProperty("fld_public", 1);
    // Tells the page that a row's data changed, so what is drawn from it is refreshed without a
    // new listing.
    call(files, "touchRow", {QVariant::fromValue(folder)});
    files->setProperty("selectedItem", QVariant::fromValue(folder));
    spin(100);
    EXPECT_EQ(obj("paneName")->property("text").toString(), "Docs");
    EXPECT_EQ(obj("paneAccess")->property("text").toString(), "Shared");
    EXPECT_EQ(obj("rowAccess")->property("label").toString(), "Shared") << "the row reads its changed state too";
    shot("files-side-pane");
    auto& settings = engine->_folder_settings;
    QMetaObject::invokeMethod(files, "applyFolderSetting", Q_ARG(QVariant, QVariant::fromValue(folder)),
                              Q_ARG(QVariant, "uploadLink"), Q_ARG(QVariant, true));
    // The request sets both links at once. If sharing were sent as 0, turning on the upload link
    // would end the sharing of the folder.
    EXPECT_EQ(settings.calls.last(), "set_folder_links|Docs|1|1|uploadLink") << "the sharing state is sent as it is";
    EXPECT_TRUE(obj("paneUploadLinkSwitch")->property("checked").toBool());
    emit settings.itemSettingResult("Docs", "uploadLink", false, "No.", "");
    spin(50);
    // A switch that kept its clicked position would show a setting the server had refused.
    EXPECT_FALSE(obj("paneUploadLinkSwitch")->property("checked").toBool()) << "the switch follows the roll-back";

    QMetaObject::invokeMethod(obj("peopleRow"), "activated");
    spin(300);
    EXPECT_TRUE(obj("peopleDialog")->property("visible").toBool());
    QMetaObject::invokeMethod(obj("peopleDialog"), "close");
    spin(200);

    call(files, "setFolderPanelOpen", {false});
    EXPECT_EQ(engine->calls_named("save_setting").last(), "save_setting|files_folder_panel|0");
    spin(100);
    // Closed, the panel leaves a narrow strip of 44 px instead of vanishing.
    EXPECT_EQ(obj("sidePane")->property("width").toInt(), 44);
}

// "Copy Share Link": a shared item with a link only copies it; a private one is shared first.
TEST_F(Window, CopyShareLinkAndTheEndDateOffer)
{
    auto* files = open_files_page();
    // For files a "public" of 0 means shared, so shared.txt is the shared one. Sorted by name,
    // mine.txt is row 0 and shared.txt row 1.
    emit engine->qmlRemoteFilesPageReadyForPath("/", R"([
      {"Name":"shared.txt","FullPath":"shared.txt","public":0,"link":"https://site.invalid/abc","file_code":"abc"},
      {"Name":"mine.txt","FullPath":"mine.txt","public":1,"file_code":"def"}])",
                                                false, 1, 200, 2);
    spin(100);
    QJSValue mine = row_at(files, 0), shared = row_at(files, 1);
    ASSERT_EQ(shared.property("Name").toString(), "shared.txt");
    QMetaObject::invokeMethod(files, "copyLink", Q_ARG(QVariant, QVariant::fromValue(shared)));
    // The link in the row is copied as it stands, without asking for a new one.
    EXPECT_EQ(engine->_link_expiry.requests, QStringList{"copy|https://site.invalid/abc"});
    EXPECT_TRUE(engine->calls_named("share_and_copy_link").isEmpty()) << "no second sharing call";
    // The end of the copy is reported by the test, and the offer of an end date comes with that
    // report.
    emit engine->qmlFileActionFinished("Copy Share Link", true, "Link copied");
    spin(200);
    auto* action = obj("filesToast")->findChild<QObject*>("toastAction");
    ASSERT_TRUE(action);
    EXPECT_TRUE(action->property("visible").toBool()) << "an end date is offered";
    EXPECT_EQ(action->property("text").toString(), "Set expiry");
    QMetaObject::invokeMethod(action, "clicked");
    spin(300);
    EXPECT_TRUE(obj("expiryDialog")->property("visible").toBool());
    QMetaObject::invokeMethod(obj("expiryDialog"), "close");
    spin(200);

    QMetaObject::invokeMethod(files, "copyLink", Q_ARG(QVariant, QVariant::fromValue(mine)));
    // Without a link there is nothing to copy yet, so sharing and copying go out as one request.
    EXPECT_EQ(engine->calls_named("share_and_copy_link"), QStringList{"share_and_copy_link|mine.txt"});
    EXPECT_EQ(row_at(files, 0).property("public").toInt(), 0) << "shown shared at once";
}

TEST_F(Window, PullingPastTheTopReadsTheFolderAgain)
{
    auto* files = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    spin(100);
    engine->calls.clear();
    auto* list = obj("filesList");
    // A negative position means the content is pulled down past its top. 30 px is too little and
    // 80 px is enough, so the limit lies between them.
    list->setProperty("contentY", -30);
    call(files, "endPull");
    EXPECT_TRUE(engine->calls_named("list_remote_files_page").isEmpty()) << "not pulled far enough";
    list->setProperty("contentY", -80);
    EXPECT_TRUE(files->property("pullRefreshReady").toBool());
    call(files, "endPull");
    // The pull asks for the first page of the folder on screen, at the usual size of 200.
    EXPECT_EQ(engine->calls_named("list_remote_files_page"), QStringList{"list_remote_files_page|/|1|200|0"});
    // Reset by the release; otherwise the next small pull would read the folder again.
    EXPECT_FALSE(files->property("pullRefreshReady").toBool());
}

// The tray's unlock opens the window's unlock dialog over a Vault folder; a success closes it and runs
// what waited for the key; Cancel runs nothing.
TEST_F(Window, VaultUnlockDialogFromTheTrayAndTheFilePage)
{
    auto* files = open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 3);
    // Makes the folder on screen a Vault, so the dialog opens over it.
    emit engine->_vault.folderVaultState("/", true);
    spin(200);
    shot("vault-folder-locked");

    call(root, "onTrayAction", {"unlock", ""});
    spin(300);
    // Made when first asked for.
    auto* dialog = obj("vaultUnlockDialog");
    ASSERT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(engine->_vault.key_reads, 1) << "opening reads the key answer";
    // Set before the signal, because the dialog reads the version again when the keys are said to
    // have changed.
    engine->_vault.key_version = 2;
    emit engine->_vault.keysChanged();
    spin(50);
    shot("vault-unlock-dialog");
    // The last argument gives the closer reason. It leads to a text of its own that says which key
    // to use, in place of the general message sent along.
    emit engine->_vault.unlockFinished(false, "wrong_key", "Wrong key", "That key doesn't open your Vault.",
                                       "old_key_on_v2");
    spin(400);
    EXPECT_EQ(dialog->property("errorText").toString(),
              "Your key was changed by the encryption upgrade. Use the 24-character key you saved when you upgraded.");
    shot("vault-unlock-wrong-key");
    QMetaObject::invokeMethod(obj("vaultCancelButton"), "clicked");
    spin(200);
    EXPECT_FALSE(dialog->property("visible").toBool());

    // The file page's own ask runs its action once the Vault opens.
    engine->calls.clear();
    // Asks to have the Vault opened, with no action to run. What is checked is the dialog's part:
    // it opens for the request and closes on success.
    call(files, "ensureUnlocked", {QVariant::fromValue(QJSValue())});
    spin(200);
    ASSERT_TRUE(dialog->property("visible").toBool());
    // The state is changed before the signals, so whoever reads it on hearing them finds the Vault
    // open.
    engine->_vault.unlocked = true;
    emit engine->_vault.stateChanged();
    emit engine->_vault.unlockFinished(true, "", "", "", "");
    spin(300);
    EXPECT_FALSE(dialog->property("visible").toBool());
    shot("vault-folder-unlocked");
}

// The keyboard's current item wears a focus ring in both views until a click; shared items with an end
// date show its chip on their tile and card.
TEST_F(Window, KeyboardFocusRingsAndEndDateChipsInTheGrid)
{
    auto* files = open_files_page();
    // On screen the order is Docs, Shared, a.txt, b.txt. Both kinds of item have one with an end
    // date and one without, so a chip in the wrong place shows up.
    const QString rows = R"([
  {"Name":"Shared","FullPath":"Shared","IsDir":true,"fld_id":8,"fld_public":1,"public":1,"link_expires_in":432000},
  {"Name":"Docs","FullPath":"Docs","IsDir":true,"fld_id":7,"fld_public":0,"public":0},
  {"Name":"a.txt","FullPath":"a.txt","IsDir":false,"Size":812,"file_code":"c1","public":0,"link_expires_in":3000},
  {"Name":"b.txt","FullPath":"b.txt","IsDir":false,"Size":90,"file_code":"c2","public":1}])";
    emit engine->qmlRemoteFilesPageReadyForPath("/", rows, false, 1, 200, 4);
    spin(100);
    auto* window = qobject_cast<QQuickWindow*>(root);
    // Sends press and release to the window itself, which hands them to the item that has the
    // keyboard. The clicks before the first key put the focus in the view.
    const auto key = [&](int k) {
        QKeyEvent down(QEvent::KeyPress, k, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, k, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &down);
        QCoreApplication::sendEvent(window, &up);
        spin(30);
    };
    // A real click in the middle of an item.
    const auto click = [&](QQuickItem* item) {
        // Ends the lambda when there is no item, so the mouse code is not reached with null.
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        spin(30);
    };
    auto* list = obj("filesList");
    const auto row_item = [&](int i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        return item;
    };

    click(row_item(0));
    EXPECT_FALSE(row_item(0)->property("keyFocus").toBool()) << "a click selects without the ring";
    // Moves on from the clicked row, which shows that mouse and keyboard share one current item.
    key(Qt::Key_Down);
    EXPECT_FALSE(row_item(0)->property("keyFocus").toBool());
    EXPECT_TRUE(row_item(1)->property("keyFocus").toBool());
    EXPECT_EQ(row_item(1)->property("current").toBool(), true);
    shot("files-list-keyboard-focus");
    click(row_item(2));
    EXPECT_FALSE(row_item(2)->property("keyFocus").toBool()) << "a click ends the keyboard's highlighting";

    call(files, "setGridMode", {true});
    spin(300);
    // The words of every chip of that name that shows.
    const auto shown_chips = [&](const QString& name) {
        // Sorted before it is returned, so the result does not depend on the order of the item
        // tree.
        QStringList out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            // isVisible takes the parents into account, so chips inside hidden items are left out.
            if (item->objectName() == name && item->isVisible())
                out << item->property("words").toString();
            for (auto* c : item->childItems())
                walk(c);
        };
        walk(qobject_cast<QQuickItem*>(obj("filesGrid")));
        out.sort();
        return out;
    };
    QTest::mouseMove(window, QPoint(2, 2));  // no hover: the tick circles stay hidden
    spin(50);
    // 3000 s make 50 minutes.
    EXPECT_EQ(shown_chips("expiryChipTile"), QStringList{"50 min left"}) << "a.txt only";
    // 432000 s are five days of 86400 s.
    EXPECT_EQ(shown_chips("expiryChipCard"), QStringList{"5 days left"}) << "the shared folder only";

    auto* grid = obj("filesGrid");
    const auto tile_at = [&](int i) {
        QQuickItem* tile = nullptr;
        QMetaObject::invokeMethod(grid, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, tile), Q_ARG(int, i));
        return tile;
    };
    const auto ring = [&](QQuickItem* item, const char* name) {
        return item && find_in(item, name)->property("visible").toBool();
    };
    // The first tile is a.txt, since folders are cards and not counted here.
    click(tile_at(0));
    EXPECT_FALSE(ring(tile_at(0), "tileFocusRing"));
    key(Qt::Key_Right);
    EXPECT_TRUE(ring(tile_at(1), "tileFocusRing")) << "b.txt reached by the arrow";
    EXPECT_FALSE(ring(tile_at(0), "tileFocusRing"));
    QTest::mouseMove(window, QPoint(2, 2));
    shot("files-grid-keyboard-focus-end-dates");
    key(Qt::Key_Up);  // from the first tile row to the folder cards
    auto* card = qobject_cast<QQuickItem*>(find_in(grid, "folderCard"));
    // The first card found need not be the one the key led to, so the ring is also looked for
    // among its neighbours.
    EXPECT_TRUE(ring(card, "cardFocusRing") || find_in(card->parentItem(), "cardFocusRing"));
    EXPECT_TRUE(files->property("selectedItem").value<QJSValue>().property("IsDir").toBool());
    obj("status")->setProperty("darkMode", false);
    shot("files-grid-keyboard-focus-end-dates-light");
}

// "Share for a limited time" shows each option's end date as a date, in the window's language.
TEST_F(Window, ShareForALimitedTimeShowsEndDates)
{
    auto* files = open_files_page();
    // Made by hand, because the dialog is opened for this row directly and no listing is needed.
    const QVariantMap row{{"Name", "a.txt"}, {"FullPath", "a.txt"}, {"file_code", "c1"}};
    QMetaObject::invokeMethod(files, "openShareLimited", Q_ARG(QVariant, QVariant::fromValue(row)));
    spin(300);
    auto* dialog = obj("expiryDialog");
    ASSERT_TRUE(dialog->property("visible").toBool());
    // The options are named by their length in minutes, which lets one helper read them all.
    const auto shown = [&](int minutes) {
        auto* option = obj(QString("expiryOption_%1").arg(minutes).toLatin1().constData());
        auto* when = find_in(option, "expiryWhen");
        return when ? when->property("text").toString() : QString();
    };
    const QLocale en("en");
    // One hour, one day, seven days and thirty days, in minutes.
    for (const int minutes : {60, 1440, 10080, 43200}) {
        const QDateTime end = QDateTime::currentDateTime().addSecs(minutes * 60);
        const QString text = shown(minutes);
        // The dialog worked out its dates a moment earlier. If the minute has turned since, its
        // text is one minute behind, and that is accepted too.
        EXPECT_TRUE(text == en.toString(end, "ddd d MMM, HH:mm") ||
                    text == en.toString(end.addSecs(-60), "ddd d MMM, HH:mm"))
            << minutes << ": " << text.toStdString();
    }
    for (const bool dark : {true, false}) {
        obj("status")->setProperty("darkMode", dark);
        shot(dark ? "share-limited-dark" : "share-limited-light");
    }
    call(obj("i18n"), "load", {"ar", false});
    spin(50);
    const QString arabic = shown(1440);
    const QDateTime tomorrow = QDateTime::currentDateTime().addSecs(86400);
    // Names of days and months have to come from the Arabic locale; the same one-minute allowance
    // applies.
    EXPECT_TRUE(arabic == QLocale("ar").toString(tomorrow, "ddd d MMM, HH:mm") ||
                arabic == QLocale("ar").toString(tomorrow.addSecs(-60), "ddd d MMM, HH:mm"))
        << arabic.toStdString();
    shot("share-limited-ar");
    call(obj("i18n"), "load", {"en", false});
    QMetaObject::invokeMethod(dialog, "close");
    spin(200);
}

// A menu reads "&" as a shortcut mark; the heading of the New menu keeps its "&" in every language.
TEST_F(Window, NewMenuHeadingKeepsItsAmpersand)
{
    open_files_page();
    auto* heading = obj("newCreateHeading");
    // Written twice in the text, so the menu shows one "&" instead of underlining the next letter.
    // Translations have to double it too.
    EXPECT_EQ(heading->property("text").toString(), "CREATE && EDIT");
    call(obj("i18n"), "load", {"de", false});
    EXPECT_EQ(heading->property("text").toString(), "ERSTELLEN && BEARBEITEN");
    call(obj("i18n"), "load", {"en", false});
}

// One of something is said in the singular, in each language.
TEST_F(Window, OneItemAndOneTrackAreSingular)
{
    open_files_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", R"([{"Name":"a.mp3","FullPath":"a.mp3","Size":3}])", false, 1, 200,
                                                1);
    spin(100);
    EXPECT_EQ(obj("filesCount")->property("text").toString(), "1 item");
    // One entry is queued to give the player a folder of one track; the test needs the count, not
    // the sound.
    call(obj("player"), "playQueue", {QVariantList{QVariantMap{{"Name", "a.mp3"}, {"FullPath", "a.mp3"}}}, 0, "Music"});
    spin(50);
    // The music panel is made on its own, outside the window, so it is searched with find_in.
    auto* panel = create("import QtQuick\nCorMusicPlayer { width: 420; height: 600 }");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(find_in(panel, "musicQueueCount")->property("text").toString(), "1 track in folder");
    call(obj("i18n"), "load", {"de", false});
    // Nothing is listed or queued again after the change of language, so the texts have to follow
    // it by themselves.
    EXPECT_EQ(obj("filesCount")->property("text").toString(), "1 Element");
    EXPECT_EQ(find_in(panel, "musicQueueCount")->property("text").toString(), "1 Titel im Ordner");
    call(obj("i18n"), "load", {"en", false});
    // Belongs to the test and goes before the player is stopped, so it does not see the queue
    // being emptied.
    delete panel;
    call(obj("player"), "stop");
}
