// The file page's folder view against a scripted listing side, and the browser's
// task queue alone: which answers a view takes, the quiet re-read, counts and
// thumbnails, task answers; tasks in order on one thread, cancelled and failing.
#include "engine/file_rows.h"
#include "engine/file_tasks.h"
#include "engine/folder_view.h"
#include "files_fixture.h"

#include <QSignalSpy>

#include <atomic>
#include <set>

using crv::engine::FileRows;
using crv::engine::FileTask;
using crv::engine::FileTaskQueue;
using crv::engine::FolderSource;
using crv::engine::FolderView;
using crv::engine::ListedPage;
using crv::engine::TaskAnswer;
using enginetest::wait_until;

namespace {

class ScriptedSource : public FolderSource {
public:
    QStringList asked;
    void list_page(const QString& path, int page, int per_page, bool append) override
    {
        asked << QStringLiteral("%1|%2|%3|%4").arg(path).arg(page).arg(per_page).arg(append ? 1 : 0);
    }
    void list_trash() override { asked << "trash"; }
    void answer(const QString& label, const QString& json, bool more = false, int page = 1, int total = 0)
    {
        emit pageListed(ListedPage{label, nullptr, json, more, page, 200, total});
    }
};

QString rows_of(const QString& folder, const QStringList& names)
{
    QStringList out;
    for (const QString& n : names)
        out << QStringLiteral(R"({"Name":"%1","FullPath":"%2%1","IsDir":false,"public":1})")
                   .arg(n, folder.isEmpty() ? QString() : folder + "/");
    return "[" + out.join(',') + "]";
}

struct ViewFixture : ::testing::Test {
    ViewFixture()
    {
        enginetest::app();
        view.set_source(&source);
        view.set_rows(&rows);
        view.set_connected(true);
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
    view.set_current_path("/Docs/");
    view.refresh();
    EXPECT_EQ(source.asked, QStringList({"Docs|1|200|0"}));
    EXPECT_TRUE(view.files_loading_more());
    EXPECT_EQ(view.active_key(), "Docs");

    source.answer("Other", rows_of("Other", {"x"}));
    source.answer("Docs", rows_of("Docs", {"late"}), false, 3);
    EXPECT_EQ(rows.count(), 0) << "another folder, and a page not waited for";
    EXPECT_TRUE(view.files_loading_more());

    QSignalSpy applied(&view, &FolderView::pageApplied);
    source.answer("Docs", rows_of("Docs", {"a", "b"}), true, 1, 3);
    EXPECT_EQ(names(), QStringList({"a", "b"}));
    EXPECT_TRUE(view.list_ready());
    EXPECT_FALSE(view.files_loading_more());
    EXPECT_EQ(view.files_total(), 3);
    ASSERT_EQ(applied.size(), 1);

    // The next page, once; while it is asked for no second request leaves.
    view.loadMore();
    view.loadMore();
    EXPECT_EQ(source.asked.last(), "Docs|2|200|1");
    EXPECT_EQ(source.asked.size(), 2);
    source.answer("Docs", rows_of("Docs", {"c", "a"}), false, 2, 3);
    EXPECT_EQ(names(), QStringList({"a", "b", "c"}));
    EXPECT_EQ(view.files_page(), 2);
    view.loadMore();
    EXPECT_EQ(source.asked.size(), 2) << "no more pages";

    // A search stops the paging of loadMore, not of loadTheRest.
    view.set_files_has_more(true);
    rows.setFilter("zz");
    view.loadMore();
    EXPECT_EQ(source.asked.size(), 2);
    view.loadTheRest();
    EXPECT_EQ(source.asked.last(), "Docs|3|200|1");

    // Navigating away: the late page of the old folder is dropped.
    view.set_current_path("Pics");
    rows.setFilter("");
    view.refresh();
    source.answer("Docs", rows_of("Docs", {"old"}), false, 3);
    EXPECT_EQ(rows.held_count(), 0);
    source.answer("Pics", "{not json");
    EXPECT_TRUE(view.list_unreadable());
    EXPECT_TRUE(view.list_ready());
}

TEST_F(ViewFixture, QuietRereadMergesAndIsGivenUp)
{
    view.refresh();
    source.answer("/", rows_of("", {"s.txt"}));
    EXPECT_FALSE(view.service_reachable() == false);
    QSignalSpy quiet(&view, &FolderView::quietApplied);
    view.quietReread();
    EXPECT_EQ(view.quiet_path(), "/");
    view.quietReread();
    EXPECT_EQ(source.asked.size(), 2) << "one quiet read at a time";
    source.answer("/", R"([{"Name":"s.txt","FullPath":"s.txt","public":0},{"Name":"n","FullPath":"n"}])");
    EXPECT_EQ(view.quiet_path(), "");
    EXPECT_EQ(quiet.size(), 1);
    EXPECT_EQ(rows.count(), 1) << "a quiet read adds no row";
    EXPECT_EQ(rows.get(0).toMap().value("public").toInt(), 0);

    // Not connected, in the trash or while loading: no quiet read.
    view.set_connected(false);
    view.quietReread();
    EXPECT_EQ(view.quiet_path(), "");
    view.set_connected(true);
    view.set_trash_mode(true);
    view.quietReread();
    EXPECT_EQ(view.quiet_path(), "");
}

TEST_F(ViewFixture, CountsThumbnailsAndFallbackListings)
{
    view.set_current_path("Docs");
    view.refresh();
    ListedPage fallback{"Docs", nullptr, rows_of("Docs", {"a.png"}), false, 1, 1, 1};
    fallback.fallback = true;
    emit source.pageListed(fallback);
    EXPECT_FALSE(view.service_reachable()) << "listed without the service";
    source.answer("Docs", rows_of("Docs", {"a.png"}));
    EXPECT_TRUE(view.service_reachable());

    emit source.countsListed({{"Docs/A", 4}});
    emit source.countsListed({{"Docs/B", 0}, {"Docs/A", 5}});
    EXPECT_EQ(view.folder_counts(), (QVariantMap{{"Docs/A", 5}, {"Docs/B", 0}}));

    QSignalSpy changed(&view, &FolderView::rowChanged);
    emit source.thumbnailListed("docs/A.PNG", "file:///other.jpg");
    emit source.thumbnailListed("Docs/a.png", "file:///t.jpg");
    ASSERT_EQ(changed.size(), 1) << "only the row at that path exactly";
    EXPECT_EQ(rows.get(0).toMap().value("thumbnail_local").toString(), "file:///t.jpg");
}

TEST_F(ViewFixture, TaskAnswersSayWhetherTheyAreAboutTheFolderOnScreen)
{
    view.set_current_path("Docs");
    QSignalSpy answered(&view, &FolderView::taskAnswered);
    const struct {
        TaskAnswer answer;
        bool here, refresh;
    } cases[] = {
        {{1, "Delete", {"Docs"}, true, "Deleted"}, true, true},
        {{2, "Delete", {"Elsewhere"}, true, "Deleted"}, false, false},
        {{3, "Move", {"Elsewhere", "Docs"}, true, "Move completed"}, true, true},
        {{4, "Rename", {"Docs"}, false, "No"}, true, false},
        {{5, "Sharing", {"Docs"}, true, "Sharing enabled"}, true, false},
        {{6, "Thing", {}, true, "ok"}, true, false},
    };
    for (const auto& c : cases) {
        emit source.taskAnswered(c.answer);
        ASSERT_FALSE(answered.isEmpty());
        const QList<QVariant> a = answered.takeLast();
        EXPECT_EQ(a[0].toInt(), c.answer.id);
        EXPECT_EQ(a[4].toBool(), c.here) << c.answer.id;
        EXPECT_EQ(a[5].toBool(), c.refresh) << c.answer.id;
    }
    // The engine's repeat of each answer is known once; an answer of no task is not.
    EXPECT_TRUE(view.relayed("Delete", true, "Deleted"));
    EXPECT_TRUE(view.relayed("Delete", true, "Deleted"));
    EXPECT_FALSE(view.relayed("Delete", true, "Deleted"));
    EXPECT_FALSE(view.relayed("Copy", true, "Copy started with rclone"));
    EXPECT_TRUE(view.refreshesAfter("Copy", true));
    EXPECT_FALSE(view.refreshesAfter("Copy", false));
}

TEST(FileTaskQueue, TasksRunInOrderOnOneThreadAndCanBeCancelled)
{
    crv::engine::Workers workers;
    std::mutex lock;
    std::vector<std::pair<int, FileTask::Outcome>> done;
    std::set<std::thread::id> threads;
    std::atomic<int> most_running{0};
    FileTaskQueue queue(workers, [&](const FileTask& t) {
        std::lock_guard l(lock);
        done.emplace_back(t.id(), t.result());
    });
    std::atomic<bool> go{false};
    const int n = 50;
    for (int i = 0; i < n; ++i)
        queue.add("Delete", {"Docs"}, [&, i](FileTask& t) -> FileTask::Outcome {
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            most_running = std::max<int>(most_running, static_cast<int>(workers.running()));
            {
                std::lock_guard l(lock);
                threads.insert(std::this_thread::get_id());
            }
            if (i == 3)
                throw std::runtime_error("boom");
            return {!t.cancelled(), "Deleted"};
        });
    EXPECT_EQ(workers.running(), 1u) << "a bulk of tasks waits in the queue, not in threads";
    EXPECT_TRUE(queue.cancel(10));
    EXPECT_FALSE(queue.cancel(999));
    go = true;
    ASSERT_TRUE(workers.wait_idle(30));
    ASSERT_EQ(done.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(done[i].first, i + 1);
    EXPECT_EQ(done[3].second, (FileTask::Outcome{false, "boom"}));
    EXPECT_EQ(done[9].second, (FileTask::Outcome{false, "Cancelled"}));
    EXPECT_EQ(done[10].second, (FileTask::Outcome{true, "Deleted"}));
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(most_running, 1);
    EXPECT_EQ(queue.pending(), 0u);

    // Stopped: what is still queued is dropped unanswered.
    go = false;
    std::atomic<bool> started{false};
    queue.add("Delete", {}, [&](FileTask&) -> FileTask::Outcome {
        started = true;
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return {true, "Deleted"};
    });
    queue.add("Delete", {}, [](FileTask&) -> FileTask::Outcome { return {true, "late"}; });
    ASSERT_TRUE(wait_until([&] { return started.load(); }));
    queue.stop();
    go = true;
    ASSERT_TRUE(workers.wait_idle(30));
    EXPECT_EQ(done.size(), static_cast<size_t>(n) + 1) << "the running one ends; the queued one is dropped";
}
