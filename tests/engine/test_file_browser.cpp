// The file browser alone: a stand-in for the service calls, no engine around it.
#include "engine/file_browser.h"
#include "files_fixture.h"

#include <QTemporaryDir>

#include <map>

using crv::engine::ApiParams;
using crv::engine::FileBrowser;
using crv::engine::Json;
using enginetest::SignalLog;
using enginetest::wait_until;

namespace {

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
            return it == answers.end() ? std::nullopt : it->second;
        };
        s.cache_root = [this] { return dir.path(); };
        s.note_listing = [this](const QString& path, int page, const Json&) {
            std::lock_guard l(lock);
            noted.emplace_back(path, page);
        };
        browser = std::make_unique<FileBrowser>(std::move(s), workers);
    }
    ~Stand() { workers.join_all(); }
};

}  // namespace

TEST(FileBrowser, ListsAPageOrFallsBackToRcloneWithoutAnAnswer)
{
    Stand st;
    st.answers["folder/list"] = Json{{"status", 200},
                                     {"result",
                                      {{"folders", Json::array({{{"name", "b"}}})},
                                       {"files", Json::array({{{"name", "A.txt"}, {"size", 3}}, {{"name", "c"}}})}}}};
    SignalLog rec;
    auto& pages = rec.record(st.browser.get(), &FileBrowser::remoteFilesPageReadyForPath);
    auto& fallback = rec.record(st.browser.get(), &FileBrowser::rcloneListRequested);

    st.browser->list_remote_files_page("/Docs/", 1, 200);
    ASSERT_TRUE(wait_until([&] { return pages.size() == 1; }));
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
    st.browser->list_remote_files_page("Docs", 1, 200);
    ASSERT_TRUE(wait_until([&] { return fallback.size() == 1; }));
    EXPECT_EQ(fallback[0][1].toInt(), st.browser->list_path_generation("Docs"));
    EXPECT_EQ(st.browser->pending_rclone_list_path_value(), "Docs");

    // An rclone answer for an older listing of the folder is dropped; the current one is shown.
    st.browser->remote_files_listed("[]", "Docs", 1);
    st.browser->remote_files_listed(R"([{"Name":"x"}])", "Docs", 2);
    ASSERT_TRUE(wait_until([&] { return pages.size() == 2; }));
    EXPECT_EQ(pages[1][5].toInt(), 1);
}

TEST(FileBrowser, OrderedActionsAnswerInTheOrderAsked)
{
    Stand st;
    SignalLog rec;
    auto& done = rec.record(st.browser.get(), &FileBrowser::actionFinished);
    for (int i = 0; i < 6; ++i)
        st.browser->run_api_action_in_order(QString::number(i), [i]() -> std::pair<bool, QString> {
            std::this_thread::sleep_for(std::chrono::milliseconds((6 - i) * 10));
            if (i == 3)
                throw std::runtime_error("boom");
            return {true, "ok"};
        });
    ASSERT_TRUE(wait_until([&] { return done.size() == 6; }));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(done[i][0].toString(), QString::number(i));
        EXPECT_EQ(done[i][1].toBool(), i != 3);
    }
    EXPECT_EQ(done[3][2].toString(), "boom");
}
