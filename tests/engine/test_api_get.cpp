/*
 * Drives the engine's api_get against a fake service and checks what is sent, what comes back and
 * how the account's offline flag moves. The fixture opens a session for alice on the fake and
 * gives the engine the same id, so a test starts signed in and with a password at hand for a
 * renewal. Tests then disturb the session, the queued answers, the address or the time bound. The
 * fake's request record and the captured log lines are the evidence, so answers must be queued
 * before the call that is to meet them.
 */
#include "engine_fixture.h"

using namespace enginetest;
using crvtest::FakeService;

namespace {

class ApiGetTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        make_engine();
        engine->account().set_credentials("alice", QString());
        engine->account().set_credentials(QString(), "s3cret-Pa55");
        // The id is opened on the fake first, so the fake accepts it and a first call needs no
        // login. The request counts in the tests rest on that.
        engine->account().set_session_id(QString::fromStdString(fake.open_session("alice")));
    }
};

}  // namespace

TEST_F(ApiGetTest, ExpiredSessionGivesOneNewSignInAndOneRepeat)
{
    LogCapture log;
    // Read before the call, because the renewal replaces the account's id and the refused request
    // could then no longer be told from its repeat.
    const std::string old_session = engine->account().session_id().toStdString();
    fake.expire_sessions();
    const auto answer = engine->api_get("account/info");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["status"], 200);
    EXPECT_EQ((*answer)["result"]["email"], "alice@example.invalid");

    const auto calls = fake.requests();
    // Three requests are the refused call, the login and the repeat. The assertion also guards the
    // indexing below.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, "account/info");
    EXPECT_EQ(calls[0].param("sess_id"), old_session);
    EXPECT_EQ(calls[1].op, "session/login");
    EXPECT_EQ(calls[2].op, "account/info");
    EXPECT_NE(calls[2].param("sess_id"), old_session);
    EXPECT_EQ(calls[2].param("sess_id"), engine->account().session_id().toStdString());
    for (const auto& c : calls)
        EXPECT_EQ(c.header("User-Agent"), "rclone/CorvaneSyncDesktop");
    EXPECT_TRUE(LogCapture::all().empty()) << LogCapture::joined();
}

TEST_F(ApiGetTest, SecondForbiddenAnswerIsReturnedWithoutAnotherTry)
{
    // Queued answers are used up in order: the first 403 leads to a login, the second meets the
    // repeat. Getting "still expired" back shows that the later answer wins.
    fake.answer_next("account/info", FakeService::api(403, "expired"));
    fake.answer_next("account/info", FakeService::api(403, "still expired"));
    const auto answer = engine->api_get("account/info");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["msg"], "still expired");
    EXPECT_EQ(fake.count("account/info"), 2u);
    EXPECT_EQ(fake.count("session/login"), 1u);

    // A refresh that fails keeps the first answer.
    fake.clear_requests();
    fake.answer_next("account/info", FakeService::api(403, "expired"));
    fake.answer_next("session/login", FakeService::api(403, "Invalid login"));
    const auto kept = engine->api_get("account/info");
    // A 403 with a JSON body still counts as an answer, so the caller gets a value here and not an
    // empty optional.
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ((*kept)["msg"], "expired");
    EXPECT_EQ(fake.count("account/info"), 1u);
}

TEST_F(ApiGetTest, ParametersKeepTheirOrderAndTheCallersMap)
{
    // The caller's sess_id is planted in second place. It must be dropped and the account's own id
    // sent last, while 2 becomes "2" and true becomes "1".
    const crv::engine::ApiParams params = {
        {"folder_path", "a b/ç"}, {"sess_id", "caller"}, {"page", 2}, {"skip_error", true}};
    const crv::engine::ApiParams copy = params;
    fake.on_authed("folder/list", [](FakeService&, const crvtest::RecordedRequest&, const std::string&) {
        return FakeService::api(200, "OK", crvtest::Json::object());
    });
    ASSERT_TRUE(engine->api_get("folder/list", params).has_value());
    EXPECT_EQ(params, copy);
    const auto call = fake.requests_for("folder/list").at(0);
    EXPECT_EQ(call.params, (crvtest::Params{{"folder_path", "a b/ç"},
                                            {"page", "2"},
                                            {"skip_error", "1"},
                                            {"sess_id", engine->account().session_id().toStdString()}}));

    ASSERT_TRUE(engine->api_get("account/info").has_value());
    EXPECT_EQ(fake.requests_for("account/info").at(0).params.size(), 1u);  // only sess_id
}

TEST_F(ApiGetTest, OfflineFollowsTheConnectionNotTheAnswer)
{
    LogCapture log;
    const std::string good = fake.site_root();
    point_at(FakeService::refused_site_root());
    EXPECT_FALSE(engine->api_get("account/info").has_value());
    EXPECT_TRUE(engine->account().offline());

    point_at(good);
    fake.answer_next("account/info", FakeService::html_500());
    EXPECT_FALSE(engine->api_get("account/info").has_value());
    EXPECT_TRUE(engine->account().offline());  // an answer that is no JSON says nothing about the connection

    EXPECT_TRUE(engine->api_get("account/info").has_value());
    EXPECT_FALSE(engine->account().offline());

    // The counterpart of the HTML case, starting from online: JSON of an unusable shape gives no
    // value and leaves the flag false.
    fake.answer_next("account/info", FakeService::json_array());
    EXPECT_FALSE(engine->api_get("account/info").has_value());
    EXPECT_FALSE(engine->account().offline());

    // Bound and delay grow by the same factor, so the answer stays late on slow machines: at a
    // scale of 4 it is 4000 ms against 10000 ms.
    crv::engine::api_timeouts().call_ms = 1000 * crvtest::time_scale();
    fake.answer_next("account/info", FakeService::slow(2500 * crvtest::time_scale()));
    EXPECT_FALSE(engine->api_get("account/info").has_value());
    EXPECT_TRUE(engine->account().offline());

    const auto lines = LogCapture::all();
    // One line each for the refused connection, the HTML page, the array and the late answer; the
    // call that succeeded adds none.
    ASSERT_EQ(lines.size(), 4u) << LogCapture::joined();
    for (const auto& l : lines) {
        EXPECT_EQ(l.rfind("Corvane API request failed for account/info: ", 0), 0u) << l;
        // A session id grants access to the account, so it must not end up in a log.
        EXPECT_EQ(l.find(engine->account().session_id().toStdString()), std::string::npos) << l;
    }
}

// A service (or a proxy between) that trickles its answer cannot hold the call: it ends at
// the call's bound with a warning that says so, and counts as a connection that timed out.
TEST_F(ApiGetTest, TricklingAnswerEndsAtTheCallsBound)
{
    LogCapture log;
    // Long enough for the first bytes to come on a loaded machine: what ends the call is its whole length.
    crv::engine::api_timeouts().call_ms = 4000 * crvtest::time_scale();
    crvtest::HttpResponse trickle = FakeService::api(200, "OK", crvtest::Json{{"pad", std::string(50000, 'p')}});
    trickle.trickle_ms = 100;
    fake.answer_next("account/info", trickle);
    EXPECT_FALSE(engine->api_get("account/info").has_value());
    EXPECT_TRUE(engine->account().offline());
    const auto lines = LogCapture::all();
    ASSERT_EQ(lines.size(), 1u) << LogCapture::joined();
    EXPECT_EQ(lines[0].rfind("Corvane API request failed for account/info: the answer was not complete within ", 0), 0u)
        << lines[0];
}

TEST_F(ApiGetTest, NoSessionAndNoCredentialsSendsNothing)
{
    engine->account().set_session_id(QString());
    engine->account().sign_out(FTPEngineTestAccess::db(*engine));
    EXPECT_FALSE(engine->api_get("account/info").has_value());
    EXPECT_TRUE(fake.requests().empty());
    // Nothing was sent, so nothing was learned about the connection and the flag keeps its value.
    EXPECT_FALSE(engine->account().offline());

    // With credentials, a missing session is opened first.
    engine->account().set_credentials(QString(), "s3cret-Pa55");
    EXPECT_TRUE(engine->api_get("account/info").has_value());
    EXPECT_EQ(fake.count("session/login"), 1u);
}
