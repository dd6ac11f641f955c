// The file page's row model: pages join, quiet rereads merge, orders keep folders
// first, the search filters, a replace takes the place of all, selection is by key.
#include "engine/file_rows.h"

#include "base/remote_path.h"

#include "engine_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using crv::engine::FileRows;
namespace paths = crv::engine::row_paths;
namespace forms = crv::remote_path;

namespace {

// Builds one row as JSON text, with its path under Docs. The extra text is spliced in after
// "public":1, so it must be complete members without a leading comma; a test may name public again
// there, and that later value is the one it means.
QString row(const QString& name, bool dir, double size = 0, const QString& time = "", const QString& extra = "")
{
    return QString(R"({"Name":"%1","FullPath":"Docs/%1","IsDir":%2,"Size":%3,"ModTime":"%4","public":1%5})")
        .arg(name, dir ? "true" : "false")
        .arg(size)
        .arg(time, extra.isEmpty() ? QString() : "," + extra);
}

QString page(const QStringList& rows)
{
    return "[" + rows.join(',') + "]";
}

// Reads the rows as shown, in model order, so rows hidden by a search are missing from the list.
QStringList names(const FileRows& m)
{
    QStringList out;
    for (int i = 0; i < m.count(); ++i)
        out << m.get(i).toMap().value("Name").toString();
    return out;
}

// Folders and files are mixed on purpose, and name, size and date each rank the files differently.
// The capitals matter: by plain character codes C.txt would come before a.txt and Zed before apps.
const QStringList kMixed = {row("b.txt", false, 30, "2026-01-03T10:00:00"), row("Zed", true),
                            row("a.txt", false, 10, "2026-01-05T10:00:00"),
                            row("C.txt", false, 20, "2026-01-01T10:00:00"), row("apps", true)};

// Both paths: at once for small work, and through the worker.
class FileRowsTest : public ::testing::TestWithParam<bool> {
protected:
    // With the parameter true the limit for inline work is 0, which sends a page through the
    // worker; otherwise the model keeps its default limit.
    void SetUp() override
    {
        enginetest::app();
        if (GetParam())
            model.setProperty("inlineLimit", 0);
    }
    // Waits for queued work to be taken in.
    void settle()
    {
        // Waits in steps of 10 ms, about 5 s at most. The busy check is repeated after each step,
        // so a signal sent before the spy existed costs one step and not the whole wait.
        for (int i = 0; i < 500 && model.busy(); ++i)
            QSignalSpy(&model, &FileRows::busyChanged).wait(10);
        // A fatal failure here leaves this helper alone; the test that called it carries on.
        ASSERT_FALSE(model.busy());
    }
    FileRows model;
};

}  // namespace

TEST_P(FileRowsTest, PagesReplaceThenJoinWithFoldersAboveFiles)
{
    QSignalSpy taken(&model, &FileRows::pageTaken);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.take_page(page(kMixed), true);
    settle();
    EXPECT_EQ(names(model), QStringList({"apps", "Zed", "a.txt", "b.txt", "C.txt"}));
    EXPECT_EQ(model.folder_count(), 2);
    ASSERT_EQ(taken.size(), 1);
    // The values are whether the text could be read, whether it was a replace, and how many rows
    // were taken in.
    EXPECT_EQ(taken[0], QVariantList({true, true, 5}));

    // Rows held already are left out; new folders go after the folders, files at the end,
    // each block in one insertion.
    inserted.clear();
    model.take_page(page({row("a.txt", false), row("Mid", true), row("0.txt", false), row("mid", true)}), false);
    settle();
    EXPECT_EQ(names(model), QStringList({"apps", "Zed", "Mid", "a.txt", "b.txt", "C.txt", "0.txt"}));
    ASSERT_EQ(inserted.size(), 2);
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    // The folder went in first and made six rows, so the file block starts at 6. 0.txt stays at
    // the end although its name sorts before a.txt: a later page is joined on, not merged into the
    // order.
    EXPECT_EQ(inserted[1][1].toInt(), 6);
    EXPECT_EQ(model.folder_count(), 3);
    // Two of the four rows count: a.txt is held already, and mid has the same key as Mid because
    // keys ignore case.
    EXPECT_EQ(taken.last(), QVariantList({true, false, 2}));
    // Lookups clean the path first, so outer slashes make no difference.
    EXPECT_EQ(model.indexOf("/Docs/b.txt/"), 4);
    EXPECT_EQ(model.indexOf("Docs/MID"), 2);
    EXPECT_EQ(model.find("Docs/Mid").toMap().value("IsDir"), true);
    EXPECT_TRUE(model.find("Docs/nothing").isNull());

    // A replace takes the place of everything, and what it holds can come again.
    model.take_page(page({row("a.txt", false), row("a.txt", false)}), true);
    settle();
    // The replace drops the old keys first, so a.txt is not refused as held, while its second copy
    // within the page still is.
    EXPECT_EQ(names(model), QStringList({"a.txt"}));

    // Text that is no list is said so and changes nothing.
    model.take_page("{\"Name\":", false);
    settle();
    EXPECT_EQ(taken.last(), QVariantList({false, false, 0}));
    EXPECT_EQ(model.count(), 1);
    model.take_page("", true);
    settle();
    EXPECT_EQ(model.count(), 0);
}

TEST_P(FileRowsTest, OrdersKeepFoldersFirst)
{
    model.take_page(page(kMixed), true);
    settle();
    const struct {
        const char* key;
        bool up;
        QStringList files;
        QStringList folders;
    } cases[] = {
        {"name", true, {"a.txt", "b.txt", "C.txt"}, {"apps", "Zed"}},
        {"name", false, {"C.txt", "b.txt", "a.txt"}, {"Zed", "apps"}},
        {"size", true, {"a.txt", "C.txt", "b.txt"}, {"apps", "Zed"}},
        // Equal sizes (the folders' 0) fall back to the name, upwards.
        {"size", false, {"b.txt", "C.txt", "a.txt"}, {"apps", "Zed"}},
        {"date", true, {"C.txt", "b.txt", "a.txt"}, {"apps", "Zed"}},
        {"date", false, {"a.txt", "b.txt", "C.txt"}, {"apps", "Zed"}},
    };
    // One model goes through all the cases, so each order is applied to rows left in the order
    // before it.
    for (const auto& c : cases) {
        model.order()->setSort(c.key, c.up);
        settle();
        EXPECT_EQ(names(model), c.folders + c.files) << c.key << c.up;
        EXPECT_EQ(model.order()->sort_key(), c.key);
    }
    // A later page comes in sorted by the same order.
    model.take_page(page({row("big.bin", false, 999), row("tiny", false, 1)}), false);
    settle();
    // The last case left the date order, downwards, in force. Neither new row has a time, so they
    // tie and fall back to the name. The first five rows are skipped because the new ones are
    // joined after them.
    EXPECT_EQ(names(model).mid(5), QStringList({"big.bin", "tiny"}));
}

TEST_P(FileRowsTest, SearchFiltersWhatIsShownAndLaterPages)
{
    model.take_page(page(kMixed), true);
    settle();
    model.order()->setFilter("A");
    settle();
    // The search matches anywhere in the name and ignores case; Zed, b.txt and C.txt have no a.
    EXPECT_EQ(names(model), QStringList({"apps", "a.txt"}));
    EXPECT_EQ(model.folder_count(), 1);
    // The folder count above covers the rows shown, while this one covers those hidden by the
    // search as well.
    EXPECT_EQ(model.held_count(), 5);
    EXPECT_EQ(model.indexOf("Docs/b.txt"), -1);

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.take_page(page({row("Alpha", true), row("beta", true), row("zeta.a", false), row("q", false)}), false);
    settle();
    EXPECT_EQ(names(model), QStringList({"apps", "Alpha", "beta", "a.txt", "zeta.a"}));
    // One block of folders and one of files. q does not match, so it is held without being
    // inserted.
    EXPECT_EQ(inserted.size(), 2);

    model.order()->setFilter("");
    settle();
    // Lifting the search brings back the held order: Alpha and beta stay behind Zed because they
    // came with a later page, and q stands before zeta.a because that page was sorted by name.
    EXPECT_EQ(names(model), QStringList({"apps", "Zed", "Alpha", "beta", "a.txt", "b.txt", "C.txt", "q", "zeta.a"}));
}

TEST_P(FileRowsTest, QuietRereadUpdatesSharingOfHeldRowsOnly)
{
    model.take_page(page({row("Pub", true, 0, "", R"("fld_public":1,"fld_token":"t1")"),
                          row("f.txt", false, 0, "", R"("only_me":1,"link_expires_in":60,"link_expiry_t0":5)")}),
                    true);
    settle();
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy merged(&model, &FileRows::quietMerged);
    // Written out by hand because row() would put in fields a reread may lack, and the missing
    // ones are what is tested here.
    model.merge_quiet(page({R"({"Name":"Pub","FullPath":"Docs/Pub","IsDir":true,"public":0,"fld_public":0})",
                            R"({"Name":"f.txt","FullPath":"Docs/f.txt","public":0,"only_me":0,"file_public":1})",
                            R"({"Name":"new","FullPath":"Docs/new","public":0})"}));
    settle();
    ASSERT_EQ(merged.size(), 1);
    EXPECT_TRUE(merged[0][0].toBool());
    EXPECT_EQ(model.count(), 2);
    // One change for each held row that differs; the row named new is not held and is ignored.
    EXPECT_EQ(changed.size(), 2);
    const QVariantMap dir = model.get(0).toMap(), file = model.get(1).toMap();
    EXPECT_EQ(dir.value("fld_public").toInt(), 0);
    EXPECT_EQ(dir.value("fld_token").toString(), "t1") << "kept when the reread has none";
    EXPECT_EQ(file.value("only_me").toInt(), 0);
    EXPECT_EQ(file.value("file_public").toInt(), 1);
    // Unlike the folder's token, a file's expiry that the reread leaves out is cleared: the field
    // becomes a null value and its start time 0.
    EXPECT_EQ(file.value("link_expires_in").metaType().id(), QMetaType::Nullptr);
    EXPECT_EQ(file.value("link_expiry_t0").toInt(), 0);

    model.merge_quiet("not json");
    settle();
    EXPECT_FALSE(merged.last()[0].toBool());
}

TEST_P(FileRowsTest, SelectionFollowsTheKeyNotTheObject)
{
    model.take_page(page(kMixed), true);
    settle();
    QSignalSpy selection(&model, &FileRows::selectionChanged);
    model.selection().setSelected(model.get(2), true);  // a.txt
    QVariantMap same = model.find("Docs/a.txt").toMap();
    EXPECT_TRUE(model.selection().isSelected(same)) << "another copy of the row";
    same["FullPath"] = "docs/A.TXT";
    // The key is the kind plus the lowercased path, here f:docs/a.txt, so a changed copy of the
    // row still finds its selection.
    EXPECT_TRUE(model.selection().isSelected(same)) << "the key ignores case";
    EXPECT_FALSE(model.selection().isSelected(model.get(0)));
    const int selected_role = model.roleNames().key("selected");
    EXPECT_TRUE(model.data(model.index(2), selected_role).toBool());

    // A row without a path is found under the folder shown.
    model.set_base_path("/Docs/");
    EXPECT_TRUE(model.selection().isSelected(QVariantMap{{"Name", "a.txt"}, {"IsDir", false}}));
    // The kind is part of the key, so a folder of the same name is another row.
    EXPECT_FALSE(model.selection().isSelected(QVariantMap{{"Name", "a.txt"}, {"IsDir", true}}));

    // Hidden by a search it stays selected; "all" means all shown.
    model.order()->setFilter("txt");
    settle();
    EXPECT_EQ(model.selected_count(), 1);
    EXPECT_FALSE(model.selection().allShownSelected());
    model.selection().selectAllShown();
    EXPECT_TRUE(model.selection().allShownSelected());
    // The search shows the three txt files; a.txt was selected already and the other two are
    // added.
    EXPECT_EQ(model.selected_count(), 3);
    model.order()->setFilter("");
    settle();
    QStringList picked;
    for (const QVariant& r : model.selection().selectedRows())
        picked << r.toMap().value("Name").toString();
    EXPECT_EQ(picked, QStringList({"a.txt", "b.txt", "C.txt"}));
    // With the search lifted, row 3 is b.txt, after apps, Zed and a.txt.
    model.selection().setSelected(model.get(3), false);
    EXPECT_EQ(model.selected_count(), 2);
    model.selection().clear();
    EXPECT_EQ(model.selected_count(), 0);
    // The four are the first pick, selecting all shown, dropping b.txt and the clear. Changing the
    // search or the base path sends none.
    EXPECT_EQ(selection.size(), 4);
    model.selection().setSelected(model.get(0), true);
    model.clear();
    // Clearing the model drops the selection along with the rows.
    EXPECT_EQ(model.selected_count(), 0);
}

TEST_P(FileRowsTest, AStoredRowIsReadAgainAndLinksRunOut)
{
    model.take_page(page({row("s.txt", false, 0, "", R"("public":0,"link_expires_in":10,"link_expiry_t0":1000)"),
                          row("Open", true, 0, "", R"("fld_public":1,"link_expires_in":100,"link_expiry_t0":1000)"),
                          row("plain", false)}),
                    true);
    settle();
    EXPECT_TRUE(model.links()->anyExpiry(1000));
    // A link ends at its start plus its seconds times 1000: s.txt at 1000 + 10 * 1000 = 11000.
    // From 1000 that leaves 10000, and 20 more are added so that a timer set with it fires after
    // the end. Open runs until 101000, and plain has no end.
    EXPECT_DOUBLE_EQ(model.links()->nextExpiryIn(1000), 10'020);
    // 11000 is exactly the end of s.txt, and a link counts as expired from that moment on.
    const QVariantMap first = model.links()->endExpired(11'000);
    EXPECT_TRUE(first.value("marked").toBool());
    EXPECT_TRUE(first.value("ended").toBool());
    EXPECT_FALSE(model.links()->endExpired(11'000).value("marked").toBool()) << "made private once";
    // The numbers come as strings here and must work the same: 1000 + 5 * 1000 = 6000, which is
    // past at 7000. The time is an argument, so it may be earlier than in the call before.
    model.take_page(page({row("t.txt", false, 0, "", R"("public":"0","link_expires_in":"5","link_expiry_t0":1000)")}),
                    false);
    settle();
    const QVariantMap ended = model.links()->endExpired(7'000);
    EXPECT_TRUE(ended.value("marked").toBool());
    EXPECT_TRUE(ended.value("ended").toBool());
    const QVariantMap t = model.find("Docs/t.txt").toMap();
    EXPECT_EQ(t.value("public").toInt(), 1);
    EXPECT_EQ(t.value("only_me").toInt(), 1);
    EXPECT_EQ(t.value("link_expires_in").metaType().id(), QMetaType::Nullptr);
    // Ended links no longer count, or s.txt would give 4020. Open is what remains: 101000 - 7000 +
    // 20 = 94020.
    EXPECT_DOUBLE_EQ(model.links()->nextExpiryIn(7'000), 94'020);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVariantMap plain = model.find("Docs/plain").toMap();
    plain["thumbnail_local"] = "file:///t.png";
    // The row is found by its key and replaced as a whole, with one change signalled; a row that
    // is not held is refused, as the last check shows.
    EXPECT_TRUE(model.store(plain));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(model.find("Docs/plain").toMap().value("thumbnail_local").toString(), "file:///t.png");
    EXPECT_FALSE(model.store(QVariantMap{{"Name", "gone"}, {"FullPath", "Docs/gone"}}));
}

// Runs each test of the fixture twice, with the parameter false for inline work and true for the
// worker.
INSTANTIATE_TEST_SUITE_P(InlineAndWorker, FileRowsTest, ::testing::Bool());

// Work queued behind a replace from before a clear is dropped, later work is not.
TEST(FileRows, ClearDropsWorkStillQueued)
{
    enginetest::app();
    FileRows model;
    // Makes even these tiny pages wait in the queue, so there is something for the clear to drop.
    model.set_inline_limit(0);
    QSignalSpy taken(&model, &FileRows::pageTaken);
    model.take_page(page(kMixed), true);
    model.take_page(page({row("late", false)}), false);
    model.clear();
    model.take_page(page({row("after", false)}), true);
    for (int i = 0; i < 500 && model.busy(); ++i)
        QSignalSpy(&model, &FileRows::busyChanged).wait(10);
    EXPECT_EQ(names(model), QStringList({"after"}));
    // Work that was dropped does not report a page either, so the one signal belongs to the page
    // taken after the clear.
    ASSERT_EQ(taken.size(), 1);
}

// A first page made ready where it came (on the listing's worker) is taken in at once when it was
// made for these rows' folder and order; one made for another, or while other work waits, is
// taken as any page, in the rows' own order.
TEST(FileRows, APageMadeAheadIsTakenAtOnceOnlyWhenMadeForTheseRows)
{
    enginetest::app();
    // The typed rows are shared as const, so every case can use the same ones.
    auto typed =
        std::make_shared<const crv::ServiceRows>(crv::rows_of_window(crv::RowJson::parse(page(kMixed).toStdString())));
    const crv::engine::ListedPage listed{"/", typed, QString(), false, 1, 200, 5};
    const QStringList in_order = {"apps", "Zed", "a.txt", "b.txt", "C.txt"};
    const struct {
        const char* what;
        const char* base;
        const char* key;
        bool up;
        bool queued;  // other work waits
        bool at_once;
    } cases[] = {
        {"made for them", "/", "name", true, false, true},
        {"made for another folder", "Docs", "name", true, false, false},
        {"made for another order", "/", "size", false, false, false},
        {"work waits", "/", "name", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileRows model;
        model.set_inline_limit(0);
        // The waiting page must not be overtaken. It goes in first and the made page then replaces
        // it, so the row named first is gone at the end.
        if (c.queued)
            model.take_page(page({row("first", false)}), true);
        // The model keeps its starting folder / and its order by name, upwards; a page made with
        // any other base, key or direction does not fit it.
        const auto made = crv::engine::FileRowList::make_page(typed, c.base, c.key, c.up);
        model.take_made(listed, made.get());
        // Checked before any event is processed, so five rows here mean that the page was taken
        // within the call itself.
        EXPECT_EQ(model.count() == 5, c.at_once);
        for (int i = 0; i < 500 && model.busy(); ++i)
            QSignalSpy(&model, &FileRows::busyChanged).wait(10);
        EXPECT_EQ(names(model), in_order);
    }
}

TEST(FileRows, DropsGoOnlyIntoOtherFolders)
{
    FileRows model;
    model.set_base_path("Docs");
    // These have no full path, so they are placed under the base path, as Docs/Sub and Docs/f.txt.
    const QVariantMap sub{{"Name", "Sub"}, {"IsDir", true}}, file{{"Name", "f.txt"}, {"IsDir", false}};
    const QVariantMap inner{{"FullPath", "Docs/Sub/In"}, {"IsDir", true}},
        subway{{"FullPath", "Docs/Subway"}, {"IsDir", true}};
    EXPECT_TRUE(model.canDropInto(sub, {file}));
    EXPECT_TRUE(model.canDropInto(subway, {sub})) << "a name that only starts alike";
    // One row that cannot go there refuses the whole drag, although the file alone could.
    EXPECT_FALSE(model.canDropInto(sub, {file, sub})) << "into itself";
    EXPECT_FALSE(model.canDropInto(inner, {sub})) << "into a folder inside it";
    EXPECT_FALSE(model.canDropInto(file, {sub})) << "into a file";
    EXPECT_FALSE(model.canDropInto(sub, {})) << "nothing dragged";
}

TEST(FileRowPaths, Forms)
{
    // The root is written as / and other paths have no outer slashes. The parent of a is the root,
    // while the root's parent is not the root again, so a walk upwards comes to an end.
    const struct {
        const char* in;
        const char* clean;
        const char* parent;
    } cases[] = {{"", "/", ""}, {"/", "/", ""}, {"///a//", "a", "/"}, {"/a/b/c/", "a/b/c", "a/b"}};
    for (const auto& c : cases) {
        EXPECT_EQ(forms::clean_path(c.in), c.clean) << c.in;
        EXPECT_EQ(forms::parent_path(c.in), c.parent) << c.in;
    }
    EXPECT_EQ(forms::join_path("/", "x"), "x");
    EXPECT_EQ(forms::join_path("/a/", "x"), "a/x");
    EXPECT_EQ(paths::of_row({{"FullPath", "/a/b/"}}, "/"), "a/b");
    // A null path counts as none, and the row is placed by its name under the base.
    EXPECT_EQ(paths::of_row({{"FullPath", QVariant::fromValue(nullptr)}, {"Name", "n"}}, "base"), "base/n");
    EXPECT_EQ(paths::of_row({{"FullPath", ""}, {"Name", "n"}}, "/"), "n");
    EXPECT_EQ(paths::key_of({{"FullPath", "A/B"}, {"IsDir", true}}, "/"), "d:a/b");
    // The number 0 reads as false, so the same path gets the file prefix.
    EXPECT_EQ(paths::key_of({{"FullPath", "A/B"}, {"IsDir", 0}}, "/"), "f:a/b");
}
