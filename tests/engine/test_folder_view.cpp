// The file page's folder view against a scripted listing side, and the browser's
// jobs alone: which answers a view takes, the quiet re-read, the first show, counts
// and thumbnails, job answers and progress, Select all over the whole folder; jobs
// of many rows, side by side, cancelled and failing.
#include "engine/file_jobs.h"
#include "engine/file_rows.h"
#include "engine/folder_view.h"
#include "files_fixture.h"

#include <QSignalSpy>

#include <atomic>
#include <set>

using crv::engine::FileJob;
using crv::engine::FileJobKind;
using crv::engine::FileJobPool;
using crv::engine::FileJobProgress;
using crv::engine::FileJobResult;
using crv::engine::FileJobStatus;
using crv::engine::FileRows;
using crv::engine::FolderSource;
using crv::engine::FolderView;
using crv::engine::ListedPage;
using enginetest::LogCapture;
using enginetest::settle;
using enginetest::wait_until;

namespace {

// A row a job names by its path, and the paths of a job's rows.
crv::ServiceRow row_at(const QString& path)
{
    // The other fields keep their defaults, which is enough here because the tests compare rows by
    // path alone.
    crv::ServiceRow row;
    row.path = path.toStdString();
    return row;
}

QStringList paths_of(const crv::ServiceRows& rows)
{
    QStringList out;
    for (const crv::ServiceRow& r : rows)
        out << QString::fromStdString(r.path);
    return out;
}

// Stands in for the listing side: it notes each request and answers nothing by itself. A test
// sends the answers, so it decides their order and can send late, wrong or unreadable ones.
class ScriptedSource : public FolderSource {
public:
    QStringList asked;
    void list_page(const QString& path, int page, int per_page, bool append) override
    {
        // One text per request, as path|page|per_page|append: "Docs|2|200|1" is page 2 of Docs,
        // 200 rows a page, added to the rows already there.
        asked << QStringLiteral("%1|%2|%3|%4").arg(path).arg(page).arg(per_page).arg(append ? 1 : 0);
    }
    void list_trash() override { asked << "trash"; }
    bool cancel_job(int id) override
    {
        cancelled << id;
        return true;
    }
    QList<int> cancelled;
    // The label is the folder the answer claims to be for, and the view compares it with the one
    // it waits for. The JSON goes through as it is, so broken text can be sent too.
    void answer(const QString& label, const QString& json, bool more = false, int page = 1, int total = 0)
    {
        emit pageListed(ListedPage{label, nullptr, json, more, page, 200, total});
    }
};

// Folder "Docs" and name "a" give the path "Docs/a"; an empty folder, the root, gives just "a".
// Names are not escaped, so a quote or backslash in one would break the JSON.
QString rows_of(const QString& folder, const QStringList& names)
{
    QStringList out;
    for (const QString& n : names)
        out << QStringLiteral(R"({"Name":"%1","FullPath":"%2%1","IsDir":false,"public":1})")
                   .arg(n, folder.isEmpty() ? QString() : folder + "/");
    return "[" + out.join(',') + "]";
}

// The source and the rows are declared before the view that gets their addresses, so they are
// destroyed after it.
struct ViewFixture : ::testing::Test {
    ViewFixture()
    {
        enginetest::app();
        view.set_source(&source);
        view.set_rows(&rows);
        // Connected from the start, because a view that is not connected makes no quiet read;
        // tests of the first show and of the quiet read switch it themselves.
        view.page_state()->set_connected(true);
    }
    QStringList names() const
    {
        QStringList out;
        for (int i = 0; i < rows.count(); ++i)
            out << rows.get(i).toMap().value("Name").toString();
        return out;
    }
    ScriptedSource source;
    FileRows rows;
    FolderView view;
};

}  // namespace

TEST_F(ViewFixture, TakesOnlyTheAnswersItWaitsFor)
{
    // The outer slashes go before the request is made, so the answers must carry the label "Docs".
    view.showFolder("/Docs/");
    EXPECT_EQ(source.asked, QStringList({"Docs|1|200|0"}));
    EXPECT_TRUE(view.paging()->files_loading_more());
    EXPECT_EQ(view.paging()->active_key(), "Docs");

    // The view waits for page 1 of Docs. One answer has the wrong folder and the other the wrong
    // page, and neither may add rows or end the loading.
    source.answer("Other", rows_of("Other", {"x"}));
    source.answer("Docs", rows_of("Docs", {"late"}), false, 3);
    EXPECT_EQ(rows.count(), 0) << "another folder, and a page not waited for";
    EXPECT_TRUE(view.paging()->files_loading_more());

    // Made only now, so the one signal counted below belongs to the page that was taken.
    QSignalSpy applied(&view, &FolderView::pageApplied);
    source.answer("Docs", rows_of("Docs", {"a", "b"}), true, 1, 3);
    EXPECT_EQ(names(), QStringList({"a", "b"}));
    EXPECT_TRUE(view.paging()->list_ready());
    EXPECT_FALSE(view.paging()->files_loading_more());
    EXPECT_EQ(view.paging()->files_total(), 3);
    ASSERT_EQ(applied.size(), 1);

    // The next page, once; while it is asked for no second request leaves.
    view.loadMore();
    view.loadMore();
    EXPECT_EQ(source.asked.last(), "Docs|2|200|1");
    EXPECT_EQ(source.asked.size(), 2);
    // The row a comes again with page 2, as happens when a folder changes between two requests. It
    // is not held twice: three names, not four.
    source.answer("Docs", rows_of("Docs", {"c", "a"}), true, 2, 4);
    EXPECT_EQ(names(), QStringList({"a", "b", "c"}));
    EXPECT_EQ(view.paging()->files_page(), 2);

    // A search stops the paging of loadMore, not of loadTheRest.
    rows.order()->setFilter("zz");
    view.loadMore();
    EXPECT_EQ(source.asked.size(), 2);
    view.loadTheRest();
    EXPECT_EQ(source.asked.last(), "Docs|3|200|1");
    source.answer("Docs", rows_of("Docs", {"d"}), false, 3, 4);
    // With the search gone again, a loadMore that asks nothing can only be held back by the last
    // answer, which said that no page follows.
    rows.order()->setFilter("");
    view.loadMore();
    EXPECT_EQ(source.asked.size(), 3) << "no more pages";

    // Navigating away: the late page of the old folder is dropped.
    view.showFolder("Pics");
    source.answer("Docs", rows_of("Docs", {"old"}), false, 3);
    // The rows of Docs are gone as soon as another folder is shown, before Pics has answered.
    EXPECT_EQ(rows.held_count(), 0);
    // Text that cannot be read still ends the wait: the list is ready and marked unreadable, so
    // the page does not stay loading.
    source.answer("Pics", "{not json");
    EXPECT_TRUE(view.paging()->list_unreadable());
    EXPECT_TRUE(view.paging()->list_ready());
}

TEST_F(ViewFixture, QuietRereadMergesAndIsGivenUp)
{
    // The root is "/" in requests and answers, though the paths of its rows have no slash in
    // front.
    view.refresh();
    source.answer("/", rows_of("", {"s.txt"}));
    EXPECT_FALSE(view.freshness()->service_reachable() == false);
    QSignalSpy quiet(&view, &FolderView::quietApplied);
    view.quietReread();
    // quiet_path holds the folder being read quietly and is empty when there is none, so it shows
    // both that a read began and that it ended.
    EXPECT_EQ(view.freshness()->quiet_path(), "/");
    view.quietReread();
    EXPECT_EQ(source.asked.size(), 2) << "one quiet read at a time";
    // The held row changes from public 1 to 0 and takes the new value; n is new and stays out
    // until an ordinary listing.
    source.answer("/", R"([{"Name":"s.txt","FullPath":"s.txt","public":0},{"Name":"n","FullPath":"n"}])");
    EXPECT_EQ(view.freshness()->quiet_path(), "");
    EXPECT_EQ(quiet.size(), 1);
    EXPECT_EQ(rows.count(), 1) << "a quiet read adds no row";
    EXPECT_EQ(rows.get(0).toMap().value("public").toInt(), 0);

    // Not connected, in the trash or while loading: no quiet read.
    view.page_state()->set_connected(false);
    view.quietReread();
    EXPECT_EQ(view.freshness()->quiet_path(), "");
    view.page_state()->set_connected(true);
    view.showTrash();
    // The trash has not answered yet, so at this call the view is in the trash and still loading.
    view.quietReread();
    EXPECT_EQ(view.freshness()->quiet_path(), "");
}

TEST_F(ViewFixture, CountsThumbnailsAndFallbackListings)
{
    view.showFolder("Docs");
    // Only the fallback mark tells this page from one of the service. It turns service_reachable
    // off, and the ordinary answer after it turns it on again.
    ListedPage fallback{"Docs", nullptr, rows_of("Docs", {"a.png"}), false, 1, 1, 1};
    fallback.fallback = true;
    emit source.pageListed(fallback);
    EXPECT_FALSE(view.freshness()->service_reachable()) << "listed without the service";
    source.answer("Docs", rows_of("Docs", {"a.png"}));
    EXPECT_TRUE(view.freshness()->service_reachable());

    emit source.countsListed({{"Docs/A", 4}});
    // Counts are merged by path: A goes from 4 to 5 and B is added. A count of 0 is kept, since an
    // empty folder differs from one not counted.
    emit source.countsListed({{"Docs/B", 0}, {"Docs/A", 5}});
    EXPECT_EQ(view.details()->folder_counts(), (QVariantMap{{"Docs/A", 5}, {"Docs/B", 0}}));

    QSignalSpy changed(&view, &FolderView::rowChanged);
    // This path differs from the row's in case alone. A comparison that ignored case would signal
    // twice, and the row would for a while hold another file's picture.
    emit source.thumbnailListed("docs/A.PNG", "file:///other.jpg");
    emit source.thumbnailListed("Docs/a.png", "file:///t.jpg");
    ASSERT_EQ(changed.size(), 1) << "only the row at that path exactly";
    EXPECT_EQ(rows.get(0).toMap().value("thumbnail_local").toString(), "file:///t.jpg");
}

TEST_F(ViewFixture, JobAnswersSayWhetherTheyAreAboutTheFolderOnScreenAndReadItAgain)
{
    view.showFolder("Docs");
    source.answer("Docs", rows_of("Docs", {"a"}));
    QSignalSpy answered(&view, &FolderView::jobFinished);
    // Builds an answer whose message follows from its id, so a mixed-up answer shows in the
    // comparison.
    const auto result = [](int id, FileJobKind kind, FileJobStatus status, QStringList done, QStringList folders) {
        FileJobResult r;
        r.id = id;
        r.kind = kind;
        r.status = status;
        r.message = "m" + QString::number(id);
        for (const QString& path : done)
            r.done.push_back(row_at(path));
        r.folders = std::move(folders);
        return r;
    };
    // The flag here says that the job touched the folder on screen, and reread that a new listing
    // is asked for. Job 3 counts through its second folder, and job 8, which names none, counts as
    // here. A re-read also needs rows that were done, so 4 and 7 cause none, while the partial job
    // 6 does. Sharing, job 5, leaves the list as it is.
    const struct {
        FileJobResult result;
        bool here, reread;
    } cases[] = {
        {result(1, FileJobKind::Delete, FileJobStatus::Done, {"Docs/a"}, {"Docs"}), true, true},
        {result(2, FileJobKind::Delete, FileJobStatus::Done, {"Else/a"}, {"Else"}), false, false},
        {result(3, FileJobKind::Move, FileJobStatus::Done, {"Else/b"}, {"Else", "Docs"}), true, true},
        {result(4, FileJobKind::Rename, FileJobStatus::Failed, {}, {"Docs"}), true, false},
        {result(5, FileJobKind::Sharing, FileJobStatus::Done, {"Docs/a"}, {"Docs"}), true, false},
        {result(6, FileJobKind::Delete, FileJobStatus::Partial, {"Docs/a"}, {"Docs"}), true, true},
        {result(7, FileJobKind::Delete, FileJobStatus::Cancelled, {}, {"Docs"}), true, false},
        {result(8, FileJobKind::Copy, FileJobStatus::Done, {"x"}, {}), true, true},
    };
    for (const auto& c : cases) {
        // Counted anew for each case, so that requests of earlier cases do not pass for this
        // one's.
        const qsizetype asked = source.asked.size();
        emit source.jobAnswered(c.result);
        ASSERT_EQ(answered.size(), 1) << c.result.id;
        const QList<QVariant> a = answered.takeFirst();
        EXPECT_EQ(a[0].toInt(), c.result.id);
        EXPECT_EQ(a[1].toString(), crv::engine::file_job_label(c.result.kind));
        EXPECT_EQ(a[2].toInt(), static_cast<int>(c.result.status));
        EXPECT_EQ(a[3].toString(), c.result.message);
        EXPECT_EQ(a[4].toBool(), c.here) << c.result.id;
        EXPECT_EQ(source.asked.size() > asked, c.reread) << c.result.id;
        // The re-read gets its answer, so the next case starts from a listed folder and not from
        // one still loading.
        if (source.asked.size() > asked)
            source.answer("Docs", rows_of("Docs", {"a"}));
    }

    // In the trash a restore or a removal for good is about it, whatever its folders.
    view.showTrash();
    source.answer("__trash__", "[]");
    emit source.jobAnswered(result(9, FileJobKind::Restore, FileJobStatus::Done, {"x/a"}, {"x"}));
    EXPECT_TRUE(answered.takeFirst()[4].toBool());
    // A plain Delete is judged by its folders even here, and x is not what the screen shows.
    emit source.jobAnswered(result(10, FileJobKind::Delete, FileJobStatus::Done, {"x/a"}, {"x"}));
    EXPECT_FALSE(answered.takeFirst()[4].toBool());

    // rclone pasted into the folder on screen: it is read again; into another one, not.
    view.showFolder("Docs");
    source.answer("Docs", rows_of("Docs", {"a"}));
    const qsizetype asked = source.asked.size();
    emit source.foldersChanged({"Else"});
    EXPECT_EQ(source.asked.size(), asked);
    // One matching folder in the list is enough, wherever it stands.
    emit source.foldersChanged({"Else", "Docs"});
    EXPECT_EQ(source.asked.size(), asked + 1);
}

TEST_F(ViewFixture, ALongJobShowsHowFarItIsUntilItsAnswerAndCanBeCancelled)
{
    view.showFolder("Docs");
    // The total decides this, not the rows done: 0 of 1 shows nothing, and job id 0 means that no
    // job is shown.
    emit source.jobProgressed(FileJobProgress{4, FileJobKind::Rename, 0, 1});
    EXPECT_EQ(view.jobs()->job_id(), 0) << "a job of one row shows no progress";
    emit source.jobProgressed(FileJobProgress{5, FileJobKind::Delete, 140, 200});
    EXPECT_EQ(view.jobs()->job_id(), 5);
    EXPECT_EQ(view.jobs()->job_done(), 140);
    EXPECT_EQ(view.jobs()->job_total(), 200);
    // The text keeps its placeholders; the numbers to fill in are job_done and job_total, and the
    // kind of job picks the word.
    EXPECT_EQ(view.jobs()->job_text(), "Deleted %1 of %2");
    emit source.jobProgressed(FileJobProgress{6, FileJobKind::Restore, 3, 10});
    EXPECT_EQ(view.jobs()->job_id(), 6) << "the latest shows";
    EXPECT_EQ(view.jobs()->job_text(), "Restored %1 of %2");

    // A cancel is only passed on to the source. Job 5 stays among the running ones until its
    // answer comes, which is why it shows again further down.
    EXPECT_TRUE(view.cancelJob(5));
    EXPECT_EQ(source.cancelled, QList<int>{5});
    FileJobResult r;
    r.id = 6;
    r.kind = FileJobKind::Restore;
    // The id picks the job that leaves. Job 6 was the one shown, so the view goes back to job 5.
    emit source.jobAnswered(r);
    EXPECT_EQ(view.jobs()->job_id(), 5) << "the one still running shows again";
    emit source.jobProgressed(FileJobProgress{5, FileJobKind::Delete, 200, 200});
    r.id = 5;
    r.kind = FileJobKind::Delete;
    emit source.jobAnswered(r);
    EXPECT_EQ(view.jobs()->job_id(), 0);
    EXPECT_EQ(view.jobs()->job_text(), "");
}

TEST_F(ViewFixture, SelectAllTicksTheWholeFolderOnceItsLastPageIsIn)
{
    view.showFolder("Docs");
    source.answer("Docs", rows_of("Docs", {"a", "b"}), true, 1, 5);
    // Page 1 said that more follow, so the missing pages are fetched first. Each answer that has a
    // successor asks for the next page by itself, with no further call.
    view.selectWholeFolder();
    EXPECT_TRUE(view.selecting_all());
    EXPECT_EQ(source.asked.last(), "Docs|2|200|1");
    rows.order()->setFilter("zz");  // a search does not stop it: the whole folder is asked for
    source.answer("Docs", rows_of("Docs", {"c", "d"}), true, 2, 5);
    EXPECT_EQ(source.asked.last(), "Docs|3|200|1");
    rows.order()->setFilter("");
    EXPECT_EQ(rows.selected_count(), 0) << "not before the last page";
    source.answer("Docs", rows_of("Docs", {"e"}), false, 3, 5);
    EXPECT_FALSE(view.selecting_all());
    EXPECT_EQ(rows.selected_count(), 5);

    // Everything is listed already: the ticks come at once.
    rows.selection().clear();
    view.selectWholeFolder();
    EXPECT_EQ(rows.selected_count(), 5);
    // Still the three requests of before: the last page is in, so there is nothing to fetch.
    EXPECT_EQ(source.asked.size(), 3);

    // A folder left while it lists ticks nothing there.
    rows.selection().clear();
    // Showing the same folder again starts over at page 1, and the view forgets that it had
    // reached the end.
    view.showFolder("Docs");
    source.answer("Docs", rows_of("Docs", {"a"}), true, 1, 2);
    view.selectWholeFolder();
    view.showFolder("Pics");
    EXPECT_FALSE(view.selecting_all());
    // This is a last page as well. Had the wish to select survived the change of folder, p would
    // now be ticked.
    source.answer("Pics", rows_of("Pics", {"p"}), false, 1, 1);
    EXPECT_EQ(rows.selected_count(), 0);
}

TEST_F(ViewFixture, TheFirstShowListsUnlessRowsAreHeldAndReadsOldRowsQuietly)
{
    // Not before the page is complete; then a page made ahead lists while hidden, once.
    view.page_state()->set_shown(false);
    // The view is connected already, so it is the incomplete page alone that holds the listing
    // back.
    EXPECT_TRUE(source.asked.isEmpty());
    view.page_state()->set_page_complete(true);
    view.page_state()->set_shown(true);
    view.page_state()->set_shown(false);
    // Completing, showing and hiding the page are three changes of state, but together they lead
    // to one request.
    EXPECT_EQ(source.asked, QStringList({"/|1|200|0"}));
    source.answer("/", rows_of("", {"a"}));
    view.page_state()->set_shown(true);
    EXPECT_TRUE(view.freshness()->first_show_done());
    // Handles events for a moment, so a listing put off to a later turn would show up in the
    // count.
    settle(50);
    EXPECT_EQ(source.asked.size(), 1) << "the rows listed ahead show at once";

    // After a sign-out the next show lists on the next turn, once, unless a navigation asked
    // together with it came first.
    view.page_state()->set_connected(false);
    // Clears the mark of the first show, so the next connection counts as a first show again.
    view.forget();
    EXPECT_FALSE(view.freshness()->first_show_done());
    view.page_state()->set_connected(true);
    EXPECT_EQ(source.asked.size(), 1) << "not in the same turn";
    ASSERT_TRUE(wait_until([&] { return source.asked.size() == 2; }));
    settle(50);
    EXPECT_EQ(source.asked.size(), 2);
    view.page_state()->set_connected(false);
    view.forget();
    view.page_state()->set_connected(true);
    // Comes in the same turn as the connection and takes the place of the root listing that was
    // put off: the count goes from 2 to 3, not to 4.
    view.showFolder("Docs");
    settle(50);
    EXPECT_EQ(source.asked.last(), "Docs|1|200|0");
    EXPECT_EQ(source.asked.size(), 3);

    // Rows listed a while before the show are read again quietly.
    view.page_state()->set_shown(false);
    view.page_state()->set_connected(false);
    view.forget();
    view.page_state()->set_connected(true);
    // Hidden, the view asks at once, with no turn in between; the wait for a navigation applies to
    // a page that is shown.
    EXPECT_EQ(source.asked.size(), 4) << "listed ahead";
    source.answer("/", rows_of("", {"a"}));
    // Moves the time of the listing back past the limit by one second, instead of waiting that
    // long.
    view.freshness()->set_last_listed_at(view.freshness()->last_listed_at() -
                                         crv::engine::FolderFreshness::STALE_AFTER_MS - 1000);
    view.page_state()->set_shown(true);
    EXPECT_EQ(view.freshness()->quiet_path(), "/");
}

TEST_F(ViewFixture, VaultUploadsReadTheFolderAgainAfterAWhileUnlessRowsAreTicked)
{
    view.showFolder("Safe");
    source.answer("Safe", rows_of("Safe", {"a"}));
    // Ticked rows would be lost by a new listing: the re-read waits for the next uploads.
    rows.selection().setSelected(rows.get(0), true);
    // Not the folder on screen, so it has no effect with or without ticks; the next call names the
    // right folder, with slashes that must not matter.
    view.uploadsFinished("Other");
    view.uploadsFinished("/Safe/");
    // Waits half a second longer than the delay, so that a re-read which should not happen has had
    // time to happen.
    settle(FolderView::RELIST_AFTER_UPLOADS_MS + 500);
    EXPECT_EQ(source.asked.size(), 1);
    rows.selection().clear();
    view.uploadsFinished("Safe");
    ASSERT_TRUE(wait_until([&] { return source.asked.size() == 2; }, FolderView::RELIST_AFTER_UPLOADS_MS + 5000));
    // A full listing from page 1 that replaces the rows, not a quiet merge: uploaded files are new
    // rows, and a quiet read adds none.
    EXPECT_EQ(source.asked.last(), "Safe|1|200|0");
}

namespace {

FileJob::Step step_of(const QString& path, FileJob::Outcome outcome)
{
    // The outcome is copied into the function, which runs after this call has returned.
    return {row_at(path), [outcome] { return outcome; }};
}

}  // namespace

TEST(FileJob, OneResultTellsTheRowsDoneAndNotDone)
{
    // Must exist before the jobs run, for the failure they log is looked up after the loop.
    LogCapture log;
    // The return type is written out because a body that only throws would otherwise be taken to
    // return nothing.
    const auto failing = FileJob::Step{row_at("c"), []() -> FileJob::Outcome { throw std::runtime_error("boom"); }};
    // Full success takes the message of the steps: the last case says "Renamed" though the job is
    // a Delete. If all fail, the first reason stands, "Gone" and not "Later". A mixed end counts
    // the rows done out of all and adds the first reason. A step that throws is a failed row with
    // the exception's text and does not end the run.
    const struct {
        const char* name;
        std::vector<FileJob::Step> steps;
        FileJobStatus status;
        QString message;
        QStringList done, not_done;
    } cases[] = {
        {"all",
         {step_of("a", {true, "Deleted"}), step_of("b", {true, "Deleted"})},
         FileJobStatus::Done,
         "Deleted",
         {"a", "b"},
         {}},
        {"none",
         {step_of("a", {false, "Gone"}), step_of("b", {false, "Later"})},
         FileJobStatus::Failed,
         "Gone",
         {},
         {"a", "b"}},
        {"some",
         {step_of("a", {true, "Deleted"}), step_of("b", {false, "Gone"}), failing},
         FileJobStatus::Partial,
         "Deleted 1 of 3: Gone",
         {"a"},
         {"b", "c"}},
        {"one that throws", {failing}, FileJobStatus::Failed, "boom", {}, {"c"}},
        {"one", {step_of("a", {true, "Renamed"})}, FileJobStatus::Done, "Renamed", {"a"}, {}},
    };
    for (const auto& c : cases) {
        FileJob job(7, FileJobKind::Delete, {"Docs"}, c.steps);
        QList<int> told;
        const FileJobResult r = job.run([&](int finished, int) { told << finished; });
        EXPECT_EQ(r.id, 7) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(paths_of(r.done), c.done) << c.name;
        EXPECT_EQ(paths_of(r.not_done), c.not_done) << c.name;
        EXPECT_EQ(r.folders, QStringList{"Docs"});
        // A job of one row need not report progress, and last() on an empty list is not allowed.
        if (c.steps.size() > 1) {
            EXPECT_EQ(told.last(), static_cast<int>(c.steps.size())) << "the end is told";
        }
    }
    EXPECT_NE(LogCapture::joined().find("Corvane API action failed for Delete: boom"), std::string::npos);

    // A cancel stops before the next row; what was done before it stays done, and it is no failure.
    std::vector<FileJob::Step> steps;
    // The steps are built before the job they cancel, so they reach it through this pointer, which
    // must be set before run.
    FileJob* running = nullptr;
    for (int i = 0; i < 5; ++i)
        steps.push_back({row_at(QString::number(i)), [&, i]() -> FileJob::Outcome {
                             // The row that cancels still finishes and counts as done. So rows 0
                             // and 1 are done, 2 to 4 are not, and the message says 2 of 5.
                             if (i == 1)
                                 running->cancel();
                             return {true, "Deleted"};
                         }});
    FileJob job(8, FileJobKind::Delete, {}, steps);
    running = &job;
    // An empty progress function is allowed; the job then runs without telling how far it is.
    const FileJobResult r = job.run({});
    EXPECT_EQ(r.status, FileJobStatus::Cancelled);
    EXPECT_EQ(r.message, "Deleted 2 of 5");
    EXPECT_EQ(paths_of(r.done), QStringList({"0", "1"}));
    EXPECT_EQ(paths_of(r.not_done), QStringList({"2", "3", "4"}));
}

TEST(FileJobPool, JobsRunSideBySideUpToTheBoundAndCanBeCancelled)
{
    crv::engine::Workers workers;
    // Guards the list of answers, which the pool's threads fill while the test reads it.
    std::mutex lock;
    std::vector<FileJobResult> done;
    std::atomic<int> running{0}, most{0};
    // Held by pointer so the test can destroy the pool at a chosen moment; the workers are
    // declared earlier and outlive it.
    auto pool = std::make_unique<FileJobPool>(workers, nullptr, [&](const FileJobResult& r) {
        std::lock_guard l(lock);
        done.push_back(r);
    });
    const auto ended = [&](int id) {
        std::lock_guard l(lock);
        return std::any_of(done.begin(), done.end(), [id](const FileJobResult& r) { return r.id == id; });
    };
    std::atomic<bool> release{false};
    // Makes a job of one row that stays in its call until release is raised, as a slow service
    // would. It counts itself in and out, which gives the number of calls held at once.
    const auto held = [&] {
        return std::vector<FileJob::Step>{{row_at("held"), [&]() -> FileJob::Outcome {
                                               // Raised, never lowered: two steps starting together
                                               // must not store their counts in the wrong order.
                                               const int now = ++running;
                                               // With now 3 and seen 2 the exchange stores 3. If
                                               // another thread stored 4 first, the exchange fails,
                                               // seen becomes 4 and the loop ends.
                                               for (int seen = most.load();
                                                    seen < now && !most.compare_exchange_weak(seen, now);) {
                                               }
                                               release.wait(false);
                                               --running;
                                               return {true, "Renamed"};
                                           }}};
    };
    // A call the service holds delays no other request, up to the bound.
    const int first = pool->add(FileJobKind::Rename, {}, held());
    const int quick = pool->add(FileJobKind::Sharing, {}, {step_of("s", {true, "Sharing enabled"})});
    ASSERT_TRUE(wait_until([&] { return ended(quick); }));
    EXPECT_FALSE(ended(first));
    // Starts at 1 because the first held job already takes one of the places.
    for (int i = 1; i < FileJobPool::MAX_RUNNING; ++i)
        pool->add(FileJobKind::Rename, {}, held());
    ASSERT_TRUE(wait_until([&] { return running.load() == FileJobPool::MAX_RUNNING; }));
    // Beyond the bound a job waits; cancelled while it waits, it ends without running a row.
    std::atomic<bool> ran{false};
    const int waiting = pool->add(FileJobKind::Delete, {}, {{row_at("w"), [&]() -> FileJob::Outcome {
                                                                 ran = true;
                                                                 return {true, "Deleted"};
                                                             }}});
    // Gives the pool time to start the waiting job wrongly, before the count of workers is
    // checked.
    settle(50);
    EXPECT_EQ(workers.running(), static_cast<size_t>(FileJobPool::MAX_RUNNING));
    EXPECT_TRUE(pool->cancel(waiting));
    // An id the pool does not know gives false, whereas a job that has not started yet can be
    // cancelled.
    EXPECT_FALSE(pool->cancel(999));
    // The value must change before the threads are woken: wait looks at it again and would go on
    // sleeping if it were still false.
    release = true;
    release.notify_all();
    ASSERT_TRUE(wait_until([&] { return ended(waiting); }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(most.load(), FileJobPool::MAX_RUNNING);
    // Everything must have ended before release is lowered again, or a step that had not yet seen
    // it raised would stay held.
    ASSERT_TRUE(wait_until([&] { return pool->pending() == 0; }));
    {
        std::lock_guard l(lock);
        const auto w = std::find_if(done.begin(), done.end(), [&](const FileJobResult& r) { return r.id == waiting; });
        // The job is surely in the list, since the test went on only after ended(waiting) was
        // true.
        EXPECT_EQ(w->status, FileJobStatus::Cancelled);
        // With no row done the message is this one word and not a count such as "Deleted 2 of 5".
        EXPECT_EQ(w->message, "Cancelled");
    }

    // The pool goes: the running jobs end their row and answer, one not started is dropped.
    release = false;
    const size_t before = done.size();
    for (int i = 0; i < FileJobPool::MAX_RUNNING; ++i)
        pool->add(FileJobKind::Rename, {}, held());
    ASSERT_TRUE(wait_until([&] { return running.load() == FileJobPool::MAX_RUNNING; }));
    const int dropped = pool->add(FileJobKind::Rename, {}, held());
    // Comes before the release, since otherwise a job that ends could free a place for the waiting
    // one. It must return while the calls are still held, so it does not wait for them.
    pool->stop();
    release = true;
    release.notify_all();
    // Destroying the pool waits for the running jobs, so afterwards the list is complete and can
    // be read without the lock.
    pool.reset();
    // One answer for each job that was running and none for the dropped one, which gets no
    // Cancelled result either.
    EXPECT_EQ(done.size(), before + FileJobPool::MAX_RUNNING);
    EXPECT_FALSE(ended(dropped));
}
