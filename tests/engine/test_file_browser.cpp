// The file browser alone: a stand-in for the service calls, no engine around it.
#include "engine/file_browser.h"
#include "files_fixture.h"

#include <QTemporaryDir>

#include <map>

using crv::engine::ApiParams;
using crv::engine::FileBrowser;
using crv::engine::Json;
using enginetest::settle;
using enginetest::SignalLog;
using enginetest::wait_until;

namespace {

// Plays the services a FileBrowser calls, with answers a test sets by operation name and records
// of what was asked and noted. The lambdas handed over in the constructor hold this object's
// address and can run on worker threads, so a test takes the lock before it touches answers, asked
// or noted while work may be running. The browser is declared after the workers it is given, so it
// is destroyed before them.
struct Stand {
    std::mutex lock;
    std::map<QString, std::optional<Json>> answers;  // by operation; missing: no answer
    std::vector<QString> asked;
    std::vector<std::pair<QString, int>> noted;
    QTemporaryDir dir;
    crv::engine::Workers workers;
    std::unique_ptr<FileBrowser> browser;

    Stand()
    {
        enginetest::app();
        FileBrowser::Services s;
        s.api_get = [this](const QString& op, const ApiParams&) -> std::optional<Json> {
            std::lock_guard l(lock);
            asked.push_back(op);
            auto it = answers.find(op);
            // A missing key gives nullopt, which the tests use as a service that does not answer.
            // The answer is copied while the lock is held, so a later erase cannot pull it away.
            return it == answers.end() ? std::nullopt : it->second;
        };
        s.cache_root = [this] { return dir.path(); };
        s.note_listing = [this](const QString& path, int page, const crv::ServiceRows&) {
            std::lock_guard l(lock);
            noted.emplace_back(path, page);
        };
        browser = std::make_unique<FileBrowser>(std::move(s), workers);
    }
    // Joins before any member is destroyed, because a job still running could call a lambda that
    // uses the lock, the answers or the directory.
    ~Stand() { workers.join_all(); }
};

}  // namespace

TEST(FileBrowser, ListsAPageOrFallsBackToRcloneWithoutAnAnswer)
{
    Stand st;
    // Set without the lock because no listing has been started yet; the erase further down comes
    // after one and does take it.
    st.answers["folder/list"] = Json{{"status", 200},
                                     {"result",
                                      {{"folders", Json::array({{{"name", "b"}}})},
                                       {"files", Json::array({{{"name", "A.txt"}, {"size", 3}}, {{"name", "c"}}})}}}};
    SignalLog rec;
    auto& pages = rec.record(&st.browser->listing(), &crv::engine::RemoteListing::remoteFilesPageReadyForPath);
    auto& fallback = rec.record(&st.browser->listing(), &crv::engine::RemoteListing::rcloneListRequested);

    st.browser->listing().list_remote_files_page("/Docs/", 1, 200);
    ASSERT_TRUE(wait_until([&] { return pages.size() == 1; }));
    // The path went in as /Docs/ and comes back without its outer slashes, the same form the noted
    // pair and the pending path have.
    EXPECT_EQ(pages[0][0].toString(), "Docs");
    const Json rows = Json::parse(pages[0][1].toString().toStdString());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["Name"], "b");  // folders first
    EXPECT_EQ(rows[1]["Name"], "A.txt");
    {
        std::lock_guard l(st.lock);
        EXPECT_EQ(st.noted, (std::vector<std::pair<QString, int>>{{"Docs", 1}}));
    }

    // No answer: the first page asks rclone, labelled with the folder's listing generation.
    {
        std::lock_guard l(st.lock);
        st.answers.erase("folder/list");
    }
    st.browser->listing().list_remote_files_page("Docs", 1, 200);
    ASSERT_TRUE(wait_until([&] { return fallback.size() == 1; }));
    EXPECT_EQ(fallback[0][1].toInt(), st.browser->listing().list_path_generation("Docs"));
    EXPECT_EQ(st.browser->listing().pending_rclone_list_path_value(), "Docs");

    // An rclone answer for an older listing of the folder is dropped; the current one is shown.
    st.browser->listing().remote_files_listed("[]", "Docs", 1);
    // Two listings of Docs were started above, so its generation is 2 and the answer labelled 1 is
    // stale. That one is sent first: if it were taken, its page would sit at pages[1] in place of
    // this one.
    st.browser->listing().remote_files_listed(R"([{"Name":"x"}])", "Docs", 2);
    ASSERT_TRUE(wait_until([&] { return pages.size() == 2; }));
    EXPECT_EQ(pages[1][5].toInt(), 1);
}

// A bulk delete of many rows is one job: its rows in order, progress on the way, one answer
// that names the rows done and not done.
TEST(FileBrowser, ABulkDeleteIsOneJobWithProgressAndOneAnswer)
{
    Stand st;
    st.answers["file/delete"] = Json{{"status", 200}};
    st.answers["folder/delete"] = Json{{"status", 202}};
    // file/remove gives no answer: those rows fail.
    SignalLog rec;
    auto& finished = rec.record(&st.browser->actions(), &crv::engine::FileActions::jobFinished);
    auto& progress = rec.record(&st.browser->actions(), &crv::engine::FileActions::jobProgressed);
    std::vector<FileBrowser::JobRow> rows;
    // Row 0 is a folder and goes to folder/delete. The rows with i % 4 == 3 have no file code and
    // go to file/remove, 50 of the 200. The other 149 go to file/delete, so 150 succeed, with
    // status 202 counting as done just like 200.
    for (int i = 0; i < 200; ++i) {
        crv::ServiceRow row;
        row.path = "/Docs/f" + std::to_string(i);
        row.is_dir = i == 0;
        row.file_code = i % 4 == 3 ? std::string() : "c" + std::to_string(i);
        row.name = "f" + std::to_string(i);
        rows.push_back(row);
    }
    const int id = st.browser->actions().delete_remote_items(rows);
    EXPECT_GT(id, 0);
    ASSERT_TRUE(wait_until([&] { return finished.size() == 1; }, 20000));
    // The wait above ends at the first answer; this pause gives a wrong second one time to arrive
    // before the count is checked again.
    settle(50);
    ASSERT_EQ(finished.size(), 1u);
    const auto r = finished[0][0].value<crv::engine::FileJobResult>();
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.kind, crv::engine::FileJobKind::Delete);
    EXPECT_EQ(r.status, crv::engine::FileJobStatus::Partial);
    EXPECT_EQ(r.message, "Deleted 150 of 200: Could not delete file");
    EXPECT_EQ(r.done.size(), 150);
    EXPECT_EQ(r.not_done.front().path, "Docs/f3");
    EXPECT_EQ(r.folders, QStringList{"Docs"});
    EXPECT_EQ(r.done.front().path, "Docs/f0") << "rows keep the order given";
    ASSERT_FALSE(progress.empty());
    const auto last = progress.back()[0].value<crv::engine::FileJobProgress>();
    EXPECT_EQ(last.id, id);
    // Progress counts the rows dealt with, failed ones included, so it reaches 200 although 50
    // were not deleted.
    EXPECT_EQ(last.finished, 200);
    EXPECT_EQ(last.total, 200);
    std::lock_guard l(st.lock);
    EXPECT_EQ(std::count(st.asked.begin(), st.asked.end(), "folder/delete"), 1);
    EXPECT_EQ(std::count(st.asked.begin(), st.asked.end(), "file/remove"), 50);

    // The stand's lock is still held here and std::mutex is not recursive, so an empty list has to
    // return 0 without calling a service on this thread.
    EXPECT_EQ(st.browser->actions().delete_remote_items({}), 0) << "no rows, no job";
}
