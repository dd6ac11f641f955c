/*
 * Checks the account, history, restore and folder calls of VersionsController against scripted
 * replies from FakeEngine. Each test makes a controller, sets the reply for an endpoint, calls a
 * method, then compares the parameters sent with the signal that came back. Apart from the
 * threaded test, work runs in the calling thread, so the spies hold the answer when the call
 * returns. Scripts and the clock are shared fixture state that tests change between calls.
 */
#include "fake_engine.h"
#include "support/controllers_access.h"

#include "rclone/restored_ledger.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace versionstest;

namespace {

// Shared by three suites through the aliases below. The clock lambda reads the member through
// this, so raising now in a test moves time for a controller already made.
struct Fixture : ::testing::Test {
    void SetUp() override { app(); }
    std::unique_ptr<VersionsController> make(FakeEngine::Services s)
    {
        auto c = make_controller(eng, std::move(s));
        VersionsTestAccess::set_spawn_threads(*c, false);
        VersionsTestAccess::set_clock(*c, [this] { return now; });
        return c;
    }
    std::unique_ptr<VersionsController> make() { return make(eng.services()); }
    FakeEngine eng;
    double now = 1000.0;
};

using Availability = Fixture;
using History = Fixture;
using AccountSettings = Fixture;

}  // namespace

// No reply leaves availability unknown, and another check is held back for 60 seconds: at 59
// nothing is sent, at 60 the second request goes out. A real answer is then kept, even 600 seconds
// later. availableChanged fires when the value flips, so neither the failed check nor the second
// reset adds to the count.
TEST_F(Availability, AskedOnceRetriedAfterAMinuteAndResetOnSignOut)
{
    auto c = make();
    QSignalSpy changed(c.get(), &VersionsController::availableChanged);
    eng.answer("account/versions", std::nullopt);
    c->ensure_checked();
    c->ensure_checked();
    EXPECT_EQ(eng.calls_for("account/versions").size(), 1u);
    EXPECT_FALSE(c->available());
    now += 59.0;
    c->ensure_checked();
    EXPECT_EQ(eng.calls_for("account/versions").size(), 1u);
    now += 1.0;
    eng.scripts["account/versions"] = {ok({{"available", 1}})};
    c->ensure_checked();
    EXPECT_EQ(eng.calls_for("account/versions").size(), 2u);
    EXPECT_TRUE(c->available());
    EXPECT_EQ(changed.count(), 1);
    now += 600.0;
    c->ensure_checked();
    EXPECT_EQ(eng.calls_for("account/versions").size(), 2u);
    // A new sign-in announcement asks again.
    emit eng.qmlAccountInfoReady("{}");
    EXPECT_EQ(eng.calls_for("account/versions").size(), 3u);
    c->reset();
    EXPECT_FALSE(c->available());
    EXPECT_EQ(changed.count(), 2);
    c->reset();
    EXPECT_EQ(changed.count(), 2);
}

// The string "0" reads as false, and a clear no is an answer too, so passing the retry delay
// causes no second request.
TEST_F(Availability, NotOfferedIsKnownAndNotAskedAgain)
{
    auto c = make();
    eng.answer("account/versions", ok({{"available", "0"}}));
    c->ensure_checked();
    now += 120;
    c->ensure_checked();
    EXPECT_EQ(eng.calls_for("account/versions").size(), 1u);
    EXPECT_FALSE(c->available());
}

// With no database path there is no ledger. Otherwise its file takes the database's folder. The
// temporary controller lives to the end of the statement, so the pointer is still valid when read.
TEST_F(Availability, LedgerBesideTheSettingsDatabase)
{
    EXPECT_EQ(make()->ledger(), nullptr);
    auto s = eng.services();
    s.db_path = "/some/where/data.db";
    EXPECT_EQ(make(s)->ledger()->path(), "/some/where/restored_versions.json");
}

// Built without make(), so the thread setting isn't switched off. wait_idle must return before the
// results are checked.
TEST_F(Availability, ThreadedChecksAreOwnedAndAnswerAsSignals)
{
    auto c = make_controller(eng, eng.services());
    eng.answer("account/versions", ok({{"available", true}}));
    QSignalSpy loaded(c.get(), &VersionsController::accountLoaded);
    c->refresh_availability();
    c->load_account();
    EXPECT_TRUE(c->wait_idle(5.0));
    EXPECT_TRUE(c->available());
    ASSERT_EQ(loaded.count(), 1);
    EXPECT_TRUE(loaded[0][0].toBool());
}

// A code that is blank after trimming makes the request go by path, with the leading slash removed
// by the hook; otherwise the trimmed code is sent. The result repeats the code, so a lookup by
// path answers with "". A refusal passes on the server's message and isn't retried.
TEST_F(History, ByCodeOrByPathAndFailures)
{
    auto s = eng.services();
    s.normalize_api_path = [](const QString& p) {
        QString t = p;
        while (t.startsWith('/'))
            t.remove(0, 1);
        return t;
    };
    auto c = make(s);
    QSignalSpy spy(c.get(), &VersionsController::historyResult);
    eng.answer("file/versions", ok({{"file_code", "abc"}, {"name", "a.txt"}}));
    c->history("   ", "/Docs/a.txt");
    c->history(" abc ", "/Docs/a.txt");
    auto calls = eng.calls_for("file/versions");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].param("file_path"), "Docs/a.txt");
    EXPECT_EQ(calls[0].param("file_code"), "<absent>");
    EXPECT_EQ(calls[1].param("file_code"), "abc");
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toString(), "");
    EXPECT_EQ(spy[1][0].toString(), "abc");
    EXPECT_TRUE(spy[1][1].toBool());
    EXPECT_EQ(Json::parse(spy[1][2].toString().toStdString())["name"], "a.txt");
    eng.scripts["file/versions"] = {refused(404, "File not found")};
    c->history("zzz", "/Docs/a.txt");
    EXPECT_EQ(eng.calls_for("file/versions").size(), 3u);
    EXPECT_FALSE(spy[2][1].toBool());
    EXPECT_EQ(spy[2][2].toString(), "{}");
    EXPECT_EQ(spy[2][3].toString(), "File not found");
}

// The ledger gains an entry when the restore succeeded and a path was given; here that is the
// third call alone. The path is stored without its leading slash. A version that isn't a number,
// such as "x", is reported as 0.
TEST_F(History, RestoreIsRememberedOnlyWhenItWorked)
{
    QTemporaryDir dir;
    auto s = eng.services();
    s.db_path = dir.filePath("data.db");
    auto c = make(s);
    QSignalSpy restored(c.get(), &VersionsController::restoreResult);
    QSignalSpy deleted(c.get(), &VersionsController::deleteResult);
    eng.answer("file/version_restore", std::nullopt);
    c->restore_version("v1", 2, "/Docs/a.txt");
    EXPECT_TRUE(c->ledger()->entries().empty());
    EXPECT_EQ(restored[0][3].toString(), "Check your connection and try again.");
    EXPECT_EQ(eng.calls_for("file/version_restore").size(), 1u);
    eng.scripts["file/version_restore"] = {ok()};
    c->restore_version("v1", QString("x"), QString());
    EXPECT_TRUE(c->ledger()->entries().empty());
    c->restore_version(" v1 ", 2, "/Docs/a.txt");
    ASSERT_EQ(c->ledger()->entries().size(), 1u);
    EXPECT_EQ(c->ledger()->entries()[0].first, "Docs/a.txt");
    EXPECT_EQ(restored[1][1].toInt(), 0);
    EXPECT_EQ(restored[2][0].toString(), "v1");
    EXPECT_TRUE(restored[2][2].toBool());
    // This refusal gets the controller's own sentence in place of the server's text.
    eng.answer("file/version_delete", refused(400, "Invalid operation"));
    c->delete_version("v1", QString("x"));
    EXPECT_EQ(deleted[0][1].toInt(), 0);
    EXPECT_EQ(deleted[0][3].toString(), "Your server can't do this yet.");
}

// An id of "0" or "" means the folder is named by its path, while "17" is sent as fld_id without a
// path. The state in the reply wins over the one asked for: true was requested, yet "0" is
// reported. A reply without a state falls back to the request, giving "1".
TEST_F(History, FolderSwitch)
{
    auto c = make();
    QSignalSpy spy(c.get(), &VersionsController::itemSettingResult);
    eng.answer("folder/versions", ok({{"enabled", "0"}}));
    c->set_folder("0", "/Docs", true);
    c->set_folder("17", "/Docs", true);
    auto calls = eng.calls_for("folder/versions");
    EXPECT_EQ(calls[0].param("folder_path"), "/Docs");
    EXPECT_EQ(calls[0].param("enabled"), "1");
    EXPECT_EQ(calls[1].param("fld_id"), "17");
    EXPECT_EQ(calls[1].param("folder_path"), "<absent>");
    EXPECT_EQ(spy[0][4].toString(), "0");
    EXPECT_TRUE(spy[0][2].toBool());
    eng.scripts["folder/versions"] = {ok()};
    c->set_folder("", "/Docs", true);
    EXPECT_EQ(spy[2][4].toString(), "1");
    eng.scripts["folder/versions"] = {refused(500, "")};
    c->set_folder("", "/Docs", false);
    EXPECT_EQ(spy[3][0].toString(), "/Docs");
    EXPECT_EQ(spy[3][1].toString(), "versions");
    EXPECT_FALSE(spy[3][2].toBool());
    EXPECT_EQ(spy[3][4].toString(), "0");
}

TEST_F(AccountSettings, SaveSendsOnlyTheChangesClamped)
{
    auto c = make();
    eng.answer("account/versions", ok({{"available", 1}, {"all_channels", {"web", "extra"}}}));
    // Numbers are clamped, keep to 1..100 and days to 1..365, and values that aren't numbers
    // become 10 and 30. An empty or null channel list is sent as "-", and unknown channels are
    // dropped. The last row shows that "on" goes before "days" whatever the order in the JSON.
    const std::vector<std::pair<QString, std::string>> cases = {
        {R"({"keep": 0})", "keep=1"},
        {R"({"keep": 500})", "keep=100"},
        {R"({"keep": "abc"})", "keep=10"},
        {R"({"days": 0})", "days=1"},
        {R"({"days": 1000})", "days=365"},
        {R"({"days": null})", "days=30"},
        {R"({"on": false})", "on=0"},
        {R"({"on": "0"})", "on=1"},
        {R"({"channels": []})", "channels=-"},
        {R"({"channels": null})", "channels=-"},
        {R"({"channels": ["web", "rclone", "zzz"]})", "channels=web,rclone"},
        {R"({"days": 7, "on": true, "x": 1})", "on=1&days=7"},
    };
    for (const auto& [json, want] : cases) {
        eng.calls.clear();
        c->save_account(json);
        auto calls = eng.calls_for("account/versions");
        ASSERT_EQ(calls.size(), 1u) << json.toStdString();
        std::string got;
        for (const auto& [k, v] : calls[0].params)
            got += (got.empty() ? "" : "&") + k + "=" + v;
        EXPECT_EQ(got, want) << json.toStdString();
    }
    QSignalSpy saved(c.get(), &VersionsController::accountSaved);
    // With no known setting to send, or no JSON object at all, there is neither a request nor a
    // signal.
    for (const QString bad : {"{}", R"({"x": 1})", "[1]", "{broken"}) {
        eng.calls.clear();
        c->save_account(bad);
        EXPECT_TRUE(eng.calls_for("account/versions").empty());
    }
    EXPECT_EQ(saved.count(), 0);
    // A key the held record knows is accepted after a read.
    c->load_account();
    eng.calls.clear();
    // "extra" passes because all_channels in the loaded record lists it; "zzz" is in no list and
    // is dropped.
    c->save_account(R"({"channels": ["extra", "zzz"]})");
    EXPECT_EQ(eng.calls_for("account/versions")[0].param("channels"), "extra");
}

// A failed save hands back the last record read, or "{}" when there is none yet. After the load
// with keep 5, the refused save returns that record and leaves availability true. The server's
// message is used if it has one; an empty one gives the general sentence.
TEST_F(AccountSettings, RefusedSaveAnswersWithTheHeldRecord)
{
    auto c = make();
    QSignalSpy saved(c.get(), &VersionsController::accountSaved);
    QSignalSpy loaded(c.get(), &VersionsController::accountLoaded);
    eng.answer("account/versions", refused(500, "Nope"));
    c->save_account(R"({"on": true})");
    EXPECT_EQ(saved[0][1].toString(), "{}");
    EXPECT_EQ(saved[0][2].toString(), "Nope");
    c->load_account();
    EXPECT_FALSE(loaded[0][0].toBool());
    EXPECT_EQ(loaded[0][1].toString(), "{}");
    eng.scripts["account/versions"] = {ok({{"available", 1}, {"keep", 5}}), refused(500, "")};
    c->load_account();
    EXPECT_TRUE(c->available());
    c->save_account(R"({"on": true})");
    EXPECT_FALSE(saved[1][0].toBool());
    EXPECT_EQ(Json::parse(saved[1][1].toString().toStdString())["keep"], 5);
    EXPECT_EQ(saved[1][2].toString(), "Couldn't save the change. Try again.");
    EXPECT_TRUE(c->available());
}
