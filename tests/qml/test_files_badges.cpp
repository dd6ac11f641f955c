// What the file page draws on its rows, cards and tiles besides their names: badges, the playing
// bars, the footer, the narrow header and the frame of a drop.
#include "qml/window_fixture.h"

#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QTest>

#include <functional>

using namespace qmltest;

namespace {

// Paints a small picture per address and counts what was asked.
class StandInPictures : public QQuickImageProvider {
public:
    // With the Image type the engine fetches pictures through requestImage, and it may do so from
    // a loading thread while the test runs on the main one. That is why the list of asked ids is
    // locked.
    StandInPictures() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize&) override
    {
        {
            // The lock covers the list alone. The painting below works on local objects and can
            // run in several threads at once.
            QMutexLocker lock(&_lock);
            // Kept with the query, because the last test looks for the reload token in it.
            _asked << id;
        }
        // The query is cut off before hashing, so the same picture keeps its colours when its
        // reload token changes. The remainder is taken before the cast to int, which keeps the hue
        // within 0 to 359.
        const int hue = int(qHash(id.section('?', 0, 0)) % 360);
        QImage img(160, 120, QImage::Format_RGB32);
        QPainter p(&img);
        QLinearGradient sky(0, 0, 0, 120);
        sky.setColorAt(0, QColor::fromHsv(hue, 80, 235));
        // The second hue wraps round the colour circle: 340 becomes 30. A hue of 360 or more would
        // be outside the range wanted here.
        sky.setColorAt(1, QColor::fromHsv((hue + 50) % 360, 150, 150));
        p.fillRect(img.rect(), sky);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromHsv((hue + 140) % 360, 120, 110));
        // The ellipse reaches past the left and lower edges and is clipped there, which leaves a
        // hill in the corner.
        p.drawEllipse(QRect(-40, 70, 180, 100));
        *size = img.size();
        return img;
    }
    // Returns a copy made under the lock, so the caller can count and search it while further
    // pictures are being asked for.
    QStringList asked()
    {
        QMutexLocker lock(&_lock);
        return _asked;
    }

private:
    QMutex _lock;
    // Guarded by _lock. It grows by one entry per request and is not cleared, so tests compare its
    // size before and after a step.
    QStringList _asked;
};

// The rows are already in the order shown, three folders and then five files by name, so a place
// in this text is also a row number: Docs is 1, plain.txt 4, trip.mp4 7. The grid's tiles count
// files alone, which makes clip.mov tile 0 and trip.mp4 tile 4.
const char* kRows = R"([
  {"Name":"Bucket","FullPath":"Bucket","IsDir":true,"fld_id":3,"fld_s3_bucket":1},
  {"Name":"Docs","FullPath":"Docs","IsDir":true,"fld_id":4},
  {"Name":"Safe","FullPath":"Safe","IsDir":true,"fld_id":5,"fld_vault":1},
  {"Name":"clip.mov","FullPath":"clip.mov","IsDir":false,"Size":900000,"public":1,
   "thumbnail":"image://stand/clip"},
  {"Name":"plain.txt","FullPath":"plain.txt","IsDir":false,"Size":10,"public":1},
  {"Name":"secret.txt","FullPath":"secret.txt","IsDir":false,"Size":10,"file_code":"s1","file_key":"AB01","public":1},
  {"Name":"song.mp3","FullPath":"song.mp3","IsDir":false,"Size":4000,"file_code":"m1","public":1},
  {"Name":"trip.mp4","FullPath":"trip.mp4","IsDir":false,"Size":9000000,"public":1,
   "thumbnail":"image://stand/trip?w=1","duration":3725}])";

// The visible state of the child named `name` of each item, as "1" or "0" in a row.
QString shown(const QList<QQuickItem*>& items, const char* name)
{
    // One character per item, so a whole column of badges compares as one string. A null item or a
    // missing child also gives "0". Visibility is the effective one: a child inside a hidden
    // parent counts as hidden.
    QString out;
    for (auto* item : items) {
        auto* child = item ? crvtest::find_named(item, name) : nullptr;
        out += child && child->property("visible").toBool() ? '1' : '0';
    }
    return out;
}

QJSValue row_at(QObject* page, int i)
{
    return page_row(page, i);
}

QQuickItem* item_at(QObject* view, int i)
{
    // Stays null when the view has not made a delegate for that place, so callers ask again until
    // it is there. The call goes by method name, which lets the list and the grid share this
    // helper.
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
    return item;
}

// Every item named `name` under `from`, in the order the tree holds them.
void collect(QQuickItem* from, const QString& name, QList<QQuickItem*>& out)
{
    // Parents come before their children, and siblings in tree order, so folder cards come out as
    // Bucket, Docs, Safe. Results are appended; a caller that reuses a list clears it first.
    if (from->objectName() == name)
        out << from;
    for (auto* c : from->childItems())
        collect(c, name, out);
}

// The window on the file page with the stand-in pictures behind "image://stand/".
struct FilePage : Window {
    // Null until open_page has run, and valid for as long as the engine lives.
    StandInPictures* pictures = nullptr;
    QObject* open_page()
    {
        auto* files = open_files_page();
        pictures = new StandInPictures;  // the engine owns it
        qml->addImageProvider("stand", pictures);
        return files;
    }
};

}  // namespace

// The lengths are worked out by a script library, so a small QML object wraps the function to make
// it callable from here. The input travels as JSON text, which can express null, an empty string
// and a missing field as separate cases.
TEST_F(Window, VideoLengthsAsTheyAreShown)
{
    load();
    auto* kinds = create(R"(import QtQuick
import "CorFileKinds.js" as Kinds
QtObject { function length(json) { return Kinds.durationLabel(JSON.parse(json)) } })");
    ASSERT_TRUE(kinds);
    // 3725 s is 1 h, 2 min and 5 s, hence "1:02:05"; 59.6 s rounds up to a full minute. A null or
    // empty field passes the question on to the next one, but a duration of 0 does not: it gives
    // no label even with a length of 42 beside it.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"duration":3725})", "1:02:05"},   {R"({"duration":59.6})", "1:00"},
        {R"({"duration":"75"})", "1:15"},      {R"({"duration":5})", "0:05"},
        {R"({"duration":3600})", "1:00:00"},   {R"({"file_length":61})", "1:01"},
        {R"({"length":600})", "10:00"},        {R"({"duration":null,"file_length":"","length":42})", "0:42"},
        {R"({"duration":0,"length":42})", ""}, {R"({"duration":-3})", ""},
        {R"({"duration":"soon"})", ""},        {R"({})", ""},
    };
    for (const auto& [json, want] : cases)
        EXPECT_EQ(call(kinds, "length", {json}).toString(), want) << json;
    delete kinds;
}

// Each badge lights on the rows its rule names and on no other.
TEST_F(FilePage, BadgesSitOnTheirRowsOnly)
{
    auto* files = open_page();
    // After the path and the rows come whether more pages follow, the page number, the page size
    // and the total.
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 8);
    auto* list = obj("filesList");
    QList<QQuickItem*> rows;
    // Delegates and thumbnails arrive over several turns of the event loop, so the rows are
    // gathered afresh until eight exist and the pictures at places 3 and 7 show.
    ASSERT_TRUE(spin_until([&] {
        rows.clear();
        for (int i = 0; i < 8; ++i)
            rows << item_at(list, i);
        return !rows.contains(nullptr) && shown(rows, "rowThumb") == "00010001";
    })) << "the two video thumbnails load";
    //                                       Bucket Docs Safe clip plain secret song trip
    EXPECT_EQ(shown(rows, "rowEncryptedBadge"), "00100100");
    EXPECT_EQ(shown(rows, "rowS3Pill"), "10000000");
    // clip.mov has no duration and still gets its badge; the length plays no part in a list row's
    // badge.
    EXPECT_EQ(shown(rows, "rowPlayBadge"), "00010001") << "videos with a thumbnail";
    EXPECT_EQ(shown(rows, "rowPlayingBars"), "00000000") << "nothing plays";
    const auto s3 = qobject_cast<QQuickItem*>(crvtest::find_named(rows[0], "rowS3Pill"))->childItems();
    // Must hold before first() is called, which is not allowed on an empty list.
    ASSERT_FALSE(s3.isEmpty());
    EXPECT_EQ(s3.first()->property("text").toString(), "S3");

    shot("files-list-badges");

    // The song's row shows the bars while the player plays it, and only then.
    QTemporaryDir dir;
    const QString wav = dir.filePath("tone.wav");
    // Makes 20 seconds of a plain tone. When ffmpeg is missing or fails the result is not 0, and
    // the playing part is left out rather than failed.
    const bool have_sound =
        QProcess::execute("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=20", wav}) == 0;
    auto* player = obj("player");
    if (have_sound) {
        call(player, "playQueue", {QVariantList{QVariant::fromValue(row_at(files, 6))}, 0, "My Files"});
        // Answers the player's need for an address with the local file, so nothing is fetched from
        // a server.
        emit engine->qmlAudioUrlReady("song.mp3", QUrl::fromLocalFile(wav).toString(), "song.mp3", "");
        EXPECT_TRUE(spin_until([&] { return player->property("playing").toBool(); }));
        EXPECT_EQ(shown(rows, "rowPlayingBars"), "00000010");
        shot("files-list-playing");
        QMetaObject::invokeMethod(obj("audio"), "pause");
        EXPECT_TRUE(spin_until([&] { return shown(rows, "rowPlayingBars") == "00000000"; })) << "paused: no bars";
        // Stopped while the temporary folder still exists; it is removed with its file when the
        // test ends.
        call(player, "stop");
    }

    // The grid: encrypted folders and files, video badges with their length, the cards' tick circles.
    auto* window = qobject_cast<QQuickWindow*>(root);
    // The pointer is parked in a corner so that no card is hovered. A hovered card would show its
    // tick circle and spoil the "000" expected below.
    QTest::mouseMove(window, QPoint(2, 2));
    call(files, "setGridMode", {true});
    auto* grid = obj("filesGrid");
    QList<QQuickItem*> tiles;
    // Tiles 0 to 4 are the rows 3 to 7 of the list, so the two thumbnails are now at the first and
    // last place.
    ASSERT_TRUE(spin_until([&] {
        tiles.clear();
        for (int i = 0; i < 5; ++i)
            tiles << item_at(grid, i);
        return !tiles.contains(nullptr) && shown(tiles, "tilePhoto") == "10001";
    }));
    QList<QQuickItem*> cards;
    // Folder cards are not reached through the grid's index, so they are gathered by name from its
    // item tree.
    collect(qobject_cast<QQuickItem*>(grid), "folderCard", cards);
    ASSERT_EQ(cards.size(), 3);
    //                                         clip plain secret song trip
    EXPECT_EQ(shown(tiles, "tileEncryptedBadge"), "00100");
    EXPECT_EQ(shown(tiles, "tileVideoBadge"), "10001");
    EXPECT_EQ(shown(tiles, "tileVideoLength"), "00001") << "the length only where it is known";
    EXPECT_EQ(crvtest::find_named(tiles[4], "tileVideoLength")->property("text").toString(), "1:02:05");
    //                                        Bucket Docs Safe
    EXPECT_EQ(shown(cards, "cardEncryptedBadge"), "001");
    EXPECT_EQ(shown(cards, "cardTickCircle"), "000") << "no hover, nothing ticked";
    shot("files-grid-badges");
    obj("status")->setProperty("darkMode", false);
    shot("files-grid-badges-light");
    obj("status")->setProperty("darkMode", true);
    call(obj("i18n"), "load", {"ar", false});
    ASSERT_TRUE(obj("i18n")->property("rtl").toBool());
    shot("files-grid-badges-ar");
    call(files, "setGridMode", {false});
    shot("files-list-badges-ar");
    call(files, "setGridMode", {true});
    call(obj("i18n"), "load", {"en", false});
    // Changing view and language can replace the tiles and cards, so pointers taken before are
    // dropped and gathered again.
    ASSERT_TRUE(spin_until([&] {
        tiles.clear();
        for (int i = 0; i < 5; ++i)
            tiles << item_at(grid, i);
        cards.clear();
        collect(qobject_cast<QQuickItem*>(grid), "folderCard", cards);
        return !tiles.contains(nullptr) && cards.size() == 3;
    }));

    // A tick anywhere shows every card's circle; the circle itself ticks its folder.
    call(files, "setSelected", {QVariant::fromValue(row_at(files, 4)), true});
    spin(50);
    // The ticked row is plain.txt, a file, yet the circles of the three folder cards appear
    // without the pointer near them.
    EXPECT_EQ(shown(cards, "cardTickCircle"), "111");
    auto* circle = qobject_cast<QQuickItem*>(crvtest::find_named(cards[1], "cardTickCircle"));
    // A real click at the circle's centre in window coordinates, so it also proves that nothing
    // lying over the circle takes the click.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      circle->mapToScene(QPointF(circle->width() / 2, circle->height() / 2)).toPoint());
    spin(50);
    EXPECT_TRUE(call(files, "isSelected", {QVariant::fromValue(row_at(files, 1))}).toBool()) << "Docs ticked";
    EXPECT_EQ(files->property("selectedCount").toInt(), 2);
    shot("files-grid-card-ticks");
    call(files, "clearSelection");
    // The click left the pointer on the Docs card. Without moving it away, that card would stay
    // hovered and keep its circle after the ticks are cleared.
    QTest::mouseMove(window, QPoint(2, 2));
    spin(50);
    EXPECT_EQ(shown(cards, "cardTickCircle"), "000");

    // Inside a Vault every folder card carries the badge.
    call(files, "navigate", {"Safe"});
    emit engine->_vault.folderVaultState("Safe", true);
    // Inner carries no "fld_vault" of its own, so its card can have the badge only from the state
    // of the folder it lies in.
    emit engine->qmlRemoteFilesPageReadyForPath("Safe", R"([
      {"Name":"Inner","FullPath":"Safe/Inner","IsDir":true,"fld_id":9},
      {"Name":"x.txt","FullPath":"Safe/x.txt","IsDir":false,"file_code":"x1","file_key":"AB09"}])",
                                                false, 1, 200, 2);
    spin(300);
    cards.clear();
    collect(qobject_cast<QQuickItem*>(grid), "folderCard", cards);
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(shown(cards, "cardEncryptedBadge"), "1");
    call(files, "setGridMode", {false});
    spin(200);
    EXPECT_EQ(shown({item_at(list, 0)}, "rowEncryptedBadge"), "0") << "a list row follows its own flag only";
}

// Below 800 px with "Paste here" showing, and below 700 px without, "Paste here" and "New" are icons.
TEST_F(FilePage, NarrowHeaderShowsPasteAndNewAsIcons)
{
    auto* files = open_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 8);
    auto* window = qobject_cast<QQuickWindow*>(root);
    auto* toolbar = qobject_cast<QQuickItem*>(obj("filesToolbar"));
    ASSERT_TRUE(window && toolbar);
    // The smallest window, with the sidebar open, has a header of about 770 px.
    window->setWidth(root->property("minimumWidth").toInt());
    // Rows on the clipboard are what makes "Paste here" appear, and with it the wider limit of 800
    // px.
    files->setProperty("clipboardRows", QVariantList{QVariant::fromValue(row_at(files, 4))});
    spin(100);
    EXPECT_LT(toolbar->width(), 800);
    EXPECT_EQ(qobject_cast<QQuickItem*>(obj("pasteHereButton"))->width(), 36) << "an icon's width";
    EXPECT_EQ(obj("newButton")->property("text").toString(), "");
    shot("files-header-narrow");
    call(obj("i18n"), "load", {"ar", false});
    shot("files-header-narrow-ar");
    call(obj("i18n"), "load", {"en", false});
    // Narrower headers than the window allows, to find each edge.
    root->setProperty("minimumWidth", 300);
    // Makes the header `w` px wide by resizing the window around it.
    const auto header_width = [&](int w) {
        // Corrects the window by the header's remaining error: a window of 900 with a header of
        // 770 goes to 770 when 640 is wanted. Up to three tries allow for a layout that does not
        // follow the window pixel for pixel.
        for (int i = 0; i < 3 && int(toolbar->width()) != w; ++i) {
            window->setWidth(window->width() + w - int(toolbar->width()));
            spin(60);
        }
        // A failure here leaves the lambda, not the test, so the checks of that width still run
        // and report it.
        ASSERT_EQ(int(toolbar->width()), w);
    };
    auto* paste = obj("pasteHereButton");
    auto* fresh = obj("newButton");
    auto* search = qobject_cast<QQuickItem*>(obj("searchField"));
    struct Case {
        int width;
        bool paste;
        bool icons;
    };
    // Both limits are tried on either side: 699 and 700 without "Paste here", 799 and 800 with it.
    // The case of 760 without it shows that the wider limit does not apply then.
    const Case cases[] = {{760, false, false}, {699, false, true}, {700, false, false},
                          {799, true, true},   {800, true, false}, {640, true, true}};
    for (const auto& c : cases) {
        files->setProperty("clipboardRows",
                           c.paste ? QVariantList{QVariant::fromValue(row_at(files, 4))} : QVariantList{});
        header_width(c.width);
        EXPECT_EQ(paste->property("visible").toBool(), c.paste) << c.width;
        EXPECT_EQ(fresh->property("text").toString(), c.icons ? "" : "New") << c.width << " paste " << c.paste;
        EXPECT_EQ(fresh->property("iconName").toString(), "plus");
        // Laid out at the button's own width, to the whole pixel.
        EXPECT_NEAR(qobject_cast<QQuickItem*>(fresh)->width(), fresh->property("implicitWidth").toReal(), 1) << c.width;
        if (c.icons) {
            EXPECT_EQ(fresh->property("implicitWidth").toReal(), 36);
        }
        if (c.paste) {
            EXPECT_EQ(paste->property("text").toString(), c.icons ? "" : "Paste here") << c.width;
            EXPECT_EQ(paste->property("iconName").toString(), c.icons ? "clipboard" : "") << c.width;
            EXPECT_NEAR(qobject_cast<QQuickItem*>(paste)->width(), paste->property("implicitWidth").toReal(), 1)
                << c.width;
        }
        // The search field keeps a usable width at the narrowest header tried, 640 px with both
        // buttons present.
        EXPECT_GE(search->width(), 120) << c.width;
    }
    header_width(1000);
    shot("files-header-wide-paste");
}

// While files are dragged over the page a dashed frame says where they go; a drop uploads them.
TEST_F(FilePage, DashedFrameWhileFilesAreDraggedOver)
{
    auto* files = open_page();
    // Inside a named folder, so that the title of the frame and the target of the upload can both
    // be checked against "Docs".
    call(files, "navigate", {"Docs"});
    emit engine->qmlRemoteFilesPageReadyForPath("Docs", kRows, false, 1, 200, 8);
    spin(200);
    auto* window = qobject_cast<QQuickWindow*>(root);
    auto* page = qobject_cast<QQuickItem*>(files);
    auto* overlay = obj("dropOverlay");
    const QPoint at = page->mapToScene(QPointF(page->width() / 2, page->height() / 2)).toPoint();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/holiday.jpg")});
    // sendEvent handles the event before it returns and does not take ownership, so a temporary
    // event and the local mime data live long enough.
    const auto send = [&](QEvent&& e) {
        QCoreApplication::sendEvent(window, &e);
        spin(40);
    };

    EXPECT_FALSE(overlay->property("visible").toBool());
    send(QDragEnterEvent(at, Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier));
    send(QDragMoveEvent(at + QPoint(5, 5), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier));
    EXPECT_TRUE(overlay->property("visible").toBool());
    EXPECT_EQ(crvtest::find_named(overlay, "dropTitle")->property("text").toString(), "Drop to upload to Docs");
    auto* path = crvtest::find_named(overlay, "dropFramePath");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->property("strokeStyle").toInt(), int(Qt::DashLine));
    EXPECT_DOUBLE_EQ(path->property("strokeWidth").toDouble(), 2);
    // A dash pattern is counted in stroke widths. With a stroke of 2 px, 4 gives 8 px of line and
    // 3.5 gives 7 px of gap.
    EXPECT_EQ(path->property("dashPattern").value<QList<qreal>>(), (QList<qreal>{4, 3.5})) << "8 px on, 7 off";
    EXPECT_EQ(path->property("strokeColor").value<QColor>(), obj("theme")->property("accent").value<QColor>());
    auto* frame = qobject_cast<QQuickItem*>(crvtest::find_named(overlay, "dropFrame"));
    EXPECT_EQ(frame->width(), page->width() - 32);
    shot("files-drop-frame");
    obj("status")->setProperty("darkMode", false);
    shot("files-drop-frame-light");
    obj("status")->setProperty("darkMode", true);
    call(obj("i18n"), "load", {"ar", false});
    shot("files-drop-frame-ar");
    call(obj("i18n"), "load", {"en", false});

    engine->calls.clear();
    send(QDropEvent(at, Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier));
    EXPECT_EQ(engine->calls_named("upload_to_path"), QStringList{"upload_to_path|Docs|file:///tmp/holiday.jpg"});
    EXPECT_FALSE(overlay->property("visible").toBool());

    // A drag that leaves takes the frame with it; none in the trash.
    files->setProperty("myFilesUploadActive", false);
    // The drop above marked an upload as running, and the page takes no further drop until that
    // flag is cleared, so it was reset by hand first.
    send(QDragEnterEvent(at, Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier));
    EXPECT_TRUE(overlay->property("visible").toBool());
    send(QDragLeaveEvent());
    EXPECT_FALSE(overlay->property("visible").toBool());
    call(files, "openTrash");
    spin(100);
    send(QDragEnterEvent(at, Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier));
    EXPECT_FALSE(overlay->property("visible").toBool());
    send(QDragLeaveEvent());
}

// While a later page loads, the footer's three dots pulse in turn; it says what is left to come.
TEST_F(FilePage, FooterDotsPulseWhileAPageLoads)
{
    auto* files = open_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, true, 1, 200, 400);
    spin(200);
    // The paging goes on across both rounds: the list loads page 2, the grid page 3, and page 4
    // ends the listing further down.
    for (const bool grid : {false, true}) {
        call(files, "setGridMode", {grid});
        spin(200);
        auto* view = obj(grid ? "filesGrid" : "filesList");
        auto* footer = crvtest::find_named(view, "filesFooter");
        ASSERT_NE(footer, nullptr) << grid;
        auto* text = crvtest::find_named(footer, "footerText");
        auto* dots = crvtest::find_named(footer, "footerDots");
        auto* pulse = crvtest::find_named(footer->parent(), "footerPulse");
        EXPECT_TRUE(footer->property("visible").toBool());
        EXPECT_EQ(text->property("text").toString(), "Scroll for more");
        EXPECT_FALSE(dots->property("visible").toBool());

        call(files, "loadMoreFiles");
        spin(50);
        ASSERT_TRUE(files->property("filesLoadingMore").toBool());
        EXPECT_EQ(text->property("text").toString(), "Loading more...");
        EXPECT_TRUE(dots->property("visible").toBool());
        ASSERT_NE(pulse, nullptr);
        EXPECT_TRUE(pulse->property("running").toBool());
        EXPECT_EQ(pulse->property("duration").toInt(), 1100);
        // The brightest dot moves on.
        const auto brightest = [&] {
            // Counts places among all children but compares rectangles alone, so a helper item
            // beside the dots cannot win. Starting from -1 lets a fully transparent dot be chosen
            // too.
            int best = -1;
            double most = -1;
            const auto items = qobject_cast<QQuickItem*>(dots)->childItems();
            for (int i = 0; i < items.size(); ++i)
                if (items[i]->inherits("QQuickRectangle") && items[i]->opacity() > most) {
                    most = items[i]->opacity();
                    best = i;
                }
            return best;
        };
        QSet<int> seen;
        QElapsedTimer t;
        t.start();
        // 1500 ms is longer than one pulse of 1100 ms, so a full round is seen wherever the watch
        // begins. It ends early once three dots have led.
        while (t.elapsed() < 1500 && seen.size() < 3) {
            seen.insert(brightest());
            spin(30);
        }
        EXPECT_EQ(seen.size(), 3) << "each dot has its turn";
        if (grid)
            shot("files-grid-footer-loading");
        // The page comes, and more are still to come.
        emit engine->qmlRemoteFilesPageReadyForPath("/", "[]", true, grid ? 3 : 2, 200, 400);
        spin(30);
        EXPECT_FALSE(pulse->property("running").toBool());
    }
    // Nothing more to come: no footer line; a search hides it too.
    call(files, "loadMoreFiles");
    emit engine->qmlRemoteFilesPageReadyForPath("/", "[]", false, 4, 200, 8);
    spin(30);
    ASSERT_FALSE(files->property("filesHasMore").toBool());
    EXPECT_FALSE(crvtest::find_named(obj("filesGrid"), "filesFooter")->property("visible").toBool());
    call(files, "refreshFiles");
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, true, 1, 200, 400);
    spin(100);
    // Proves that more pages are waiting, so the footer hidden below can be put down to the
    // search.
    ASSERT_TRUE(files->property("filesHasMore").toBool());
    files->setProperty("searchText", "trip");
    spin(30);
    EXPECT_FALSE(crvtest::find_named(obj("filesGrid"), "filesFooter")->property("visible").toBool());
}

// A picture on screen stays when its cached copy arrives; an empty address or a new listing replaces it.
TEST_F(FilePage, APictureOnScreenStaysWhenItsCachedCopyArrives)
{
    auto* files = open_page();
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 8);
    const int token = files->property("thumbnailReloadToken").toInt();
    // The address already has a query, so the token is joined with "&".
    const QString first = QString("image://stand/trip?w=1&crv_thumb=%1").arg(token);
    for (const bool grid : {false, true}) {
        call(files, "setGridMode", {grid});
        auto* view = obj(grid ? "filesGrid" : "filesList");
        const int index = grid ? 4 : 7;
        const char* name = grid ? "tilePhoto" : "rowThumb";
        // Looked up again at each use, because the view may replace the delegate between two
        // checks.
        const auto picture = [&]() -> QObject* {
            auto* item = item_at(view, index);
            return item ? crvtest::find_named(item, name) : nullptr;
        };
        ASSERT_TRUE(spin_until([&] { return picture() && picture()->property("status").toInt() == 1; })) << grid;
        EXPECT_EQ(picture()->property("source").toUrl().toString(), first) << grid;

        // Compared after the cached copy is announced: an unchanged count means that the picture
        // was not loaded a second time.
        const int asked = pictures->asked().size();
        emit engine->qmlThumbnailCached("trip.mp4", "image://stand/cached-trip");
        spin(150);
        EXPECT_EQ(row_at(files, 7).property("thumbnail_local").toString(), "image://stand/cached-trip");
        EXPECT_EQ(picture()->property("source").toUrl().toString(), first) << "kept, " << grid;
        EXPECT_EQ(pictures->asked().size(), asked) << "nothing asked again, " << grid;
        EXPECT_TRUE(picture()->property("visible").toBool());
        // Takes the cached address off the row again, so the grid's round starts from the server's
        // address as the list's did.
        QJSValue uncached = row_at(files, 7);
        uncached.setProperty("thumbnail_local", "");
        call(files, "touchRow", {QVariant::fromValue(uncached)});
    }

    QJSValue clip = row_at(files, 3);
    auto* tile = item_at(obj("filesGrid"), 0);
    ASSERT_NE(tile, nullptr);
    auto* clip_photo = crvtest::find_named(tile, "tilePhoto");
    ASSERT_TRUE(spin_until([&] { return clip_photo->property("status").toInt() == 1; }));

    // An empty address takes the picture away.
    clip.setProperty("thumbnail", "");
    call(files, "touchRow", {QVariant::fromValue(clip)});
    EXPECT_TRUE(spin_until([&] { return clip_photo->property("source").toUrl().isEmpty(); }));
    EXPECT_FALSE(clip_photo->property("visible").toBool());

    // A new listing asks again with the next token.
    call(files, "refreshFiles");
    emit engine->qmlRemoteFilesPageReadyForPath("/", kRows, false, 1, 200, 8);
    const QString again = QString("image://stand/trip?w=1&crv_thumb=%1").arg(token + 1);
    EXPECT_TRUE(spin_until([&] { return pictures->asked().contains(again.mid(QString("image://stand/").size())); }));
}
