// The window's update check against the service's update script.
#include "engine/files_fixture.h"

#include <condition_variable>
#include <mutex>

using namespace enginetest;
using crvtest::FakeService;
using crvtest::HttpResponse;

TEST_F(EngineTest, UpdateCheckOutcomes)
{
    auto& e = make_engine();
    const QString download = QString::fromStdString(fake.site_root()) + "/pages/auto-sync";
    struct Case {
        HttpResponse answer;
        bool available;
        const char* version;
    };
    const Case cases[] = {
        {HttpResponse::json(R"({"version":"2.0.0"})"), true, "2.0.0"},
        {HttpResponse::json(R"({"version":"1.2.3"})"), false, "1.2.3"},
        {HttpResponse::json(R"({"version":"1.0"})"), false, "1.0"},
        {HttpResponse::json(R"({"version":"1.2.3"})", 404), false, ""},
        {HttpResponse::text("<html>oops</html>"), false, ""},
        {HttpResponse::json(R"({"other":1})"), false, ""},
        {HttpResponse::json(R"({"version":"not a version"})"), false, ""},
    };
    // The answer is emitted on a worker, where the spy records it: it may land between a look at
    // the spy and the spy's own wait, which counts only later ones, so the spy is looked at again.
    auto answered = [](QSignalSpy& spy) { return wait_until([&] { return !spy.isEmpty(); }, 15000); };
    // An answer held back does not hold the window's thread: the call returns before it.
    {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        fake.on("/cgi-bin/check_update.cgi", [&](FakeService&, const crvtest::RecordedRequest&) {
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
            return HttpResponse::json(R"({"version":"2.0.0"})");
        });
        QSignalSpy spy(&e, &FTPEngine::qmlUpdateCheckResult);
        e.check_for_updates();
        EXPECT_EQ(spy.size(), 0);
        {
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
        ASSERT_TRUE(answered(spy));
        EXPECT_TRUE(spy.at(0).at(0).toBool());
        fake.on("/cgi-bin/check_update.cgi", {});
    }
    for (const auto& c : cases) {
        fake.answer_next("/cgi-bin/check_update.cgi", c.answer);
        QSignalSpy spy(&e, &FTPEngine::qmlUpdateCheckResult);
        e.check_for_updates();
        ASSERT_TRUE(answered(spy)) << c.answer.body;
        ASSERT_EQ(spy.size(), 1);
        EXPECT_EQ(spy.at(0).at(0).toBool(), c.available) << c.answer.body;
        EXPECT_EQ(spy.at(0).at(1).toString().toStdString(), c.version) << c.answer.body;
        EXPECT_EQ(spy.at(0).at(2).toString(), download);
    }
    point_at(FakeService::refused_site_root());
    QSignalSpy spy(&e, &FTPEngine::qmlUpdateCheckResult);
    e.check_for_updates();
    ASSERT_TRUE(answered(spy));
    ASSERT_EQ(spy.size(), 1);
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    EXPECT_EQ(spy.at(0).at(1).toString(), "") << "a failed check names no version";
}
