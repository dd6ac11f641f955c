/*
 * Follows a sign-in from typed or stored credentials through the service's check, rclone's
 * configuration and the credential store to what the window is told. The fake service stands for
 * the real one, and a Recorder turns the engine's signals into lines, so a test can compare both
 * their content and their order. Tests with a credential store of their own set its factory before
 * the engine is made. For a stored account the calls come in a fixed order: sign_in_before_window,
 * load_defaults, then window_drawn, which lets a held answer out.
 */
#include "files_fixture.h"
#include "support/event_wait.h"

#include <QRegularExpression>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace enginetest;
using crvtest::FakeService;
using crvtest::HttpResponse;

namespace {

// Records the window-facing signals of one engine as short lines, in order.
struct Recorder {
    QStringList lines;
    explicit Recorder(FTPEngine* e)
    {
        // A bool passed to arg prints as 1 or 0, so the lines read busy 1 and busy 0.
        QObject::connect(e, &FTPEngine::qmlLoginBusy, [this](bool b) { lines << QString("busy %1").arg(b); });
        // The fields are user, password, connected and reason. A success for alice is recorded as
        // auth alice||1|, where the empty second field also shows that no password was sent to the
        // window.
        QObject::connect(e, &FTPEngine::qmlUserAuthState,
                         [this](const QString& u, const QString& p, bool c, const QString& r) {
                             lines << QString("auth %1|%2|%3|%4").arg(u, p).arg(c).arg(r);
                         });
        QObject::connect(e, &FTPEngine::qmlDataReady,
                         [this](const QString& u, const QString& p) { lines << QString("data %1|%2").arg(u, p); });
        QObject::connect(e, &FTPEngine::qmlUserAuthDisconnected, [this] { lines << "disconnected"; });
        QObject::connect(e, &FTPEngine::qmlServiceSignedIn, [this](const QString& u) { lines << "service " + u; });
        // Asked for from the check's own thread while the window loads: recorded on this one.
        QObject::connect(e, &FTPEngine::rclone_create_config, e,
                         [this](const QString& u, const QString&, const QString&) { lines << "config " + u; });
        QObject::connect(e, &FTPEngine::rclone_request_about, [this] { lines << "about"; });
        QObject::connect(e, &FTPEngine::rclone_request_unmount, [this] { lines << "unmount"; });
    }
    // Looks through all lines so far, so a line recorded before the call counts at once, and a
    // test that waits for a second one must clear the list first. Between looks it runs the event
    // loop, without which queued signals would not arrive. It returns false when the time is up.
    bool wait_for(const QString& prefix, int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            for (const QString& l : lines)
                if (l.startsWith(prefix))
                    return true;
            crvtest::process_events_a_while();
        }
        return false;
    }
};

// A keychain that answers a read only when the test lets it (or after ten seconds).
class HeldCredentialStore : public crv::engine::MemoryCredentialStore {
public:
    // Blocks the thread that asks. The wait gives up the mutex meanwhile, so asked() and release()
    // still work from the test's thread. The predicate covers a release that came before the read
    // as well as a wake-up without cause. After ten seconds the password is returned all the same,
    // with _answered left false.
    std::optional<QString> read_password(const QString& user) override
    {
        std::unique_lock lock(_mutex);
        _asked = true;
        _answered = _wake.wait_for(lock, std::chrono::seconds(10), [this] { return _released; });
        return MemoryCredentialStore::read_password(user);
    }
    void release()
    {
        // The flag is set under the mutex, so a reader between its check and its wait cannot miss
        // the wake-up.
        std::lock_guard lock(_mutex);
        _released = true;
        _wake.notify_all();
    }
    bool asked() const
    {
        std::lock_guard lock(_mutex);
        return _asked;
    }
    // True if the read ended through release() and not through the ten seconds. Had start-up
    // waited for the keychain on the test's thread, release() would not have been reached in time
    // and this would be false.
    bool answered_when_released() const
    {
        std::lock_guard lock(_mutex);
        return _answered;
    }

private:
    // Mutable, so that the const questions can lock it too; the flags are written by the reading
    // thread and read by the test's.
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    bool _asked = false;
    bool _released = false;
    bool _answered = false;
};

}  // namespace

TEST_F(EngineTest, EveryRefusalHasItsText)
{
    FTPEngine& e = make_engine();
    const QString host = "127.0.0.1";
    // The script prepares what the next login request meets. An empty password stands for the
    // right one, so those cases fail through the service's answer alone.
    struct Case {
        const char* what;
        std::function<void()> script;
        std::string password;
        QString text;
    };
    const QString unexpected502 = host + " returned an unexpected response (HTTP 502). Try again later.";
    // How much of the service's text gets through depends on the status. With 403, Invalid
    // password adds nothing to the message, while Account frozen is put after it in brackets. With
    // 500 and 503 the service's words stand alone, trimmed of spaces. A missing status is shown as
    // None, and a 200 is still a failure if no session comes with it or if it is sent as text.
    std::vector<Case> cases = {
        {"wrong password", [] {}, "nope", "Incorrect username or password."},
        {"plain phrase", [&] { fake.answer_next("session/login", FakeService::api(403, "Invalid password")); }, "",
         "Incorrect username or password."},
        {"frozen account", [&] { fake.answer_next("session/login", FakeService::api(403, "Account frozen")); }, "",
         "Incorrect username or password. (Account frozen)"},
        {"status without session", [&] { fake.answer_next("session/login", HttpResponse::json(R"({"status":200})")); },
         "", "Sign-in failed (status 200)."},
        {"no status", [&] { fake.answer_next("session/login", HttpResponse::json(R"({"result":1})")); }, "",
         "Sign-in failed (status None)."},
        {"status as text",
         [&] { fake.answer_next("session/login", HttpResponse::json(R"({"status":"200","sess_id":"x"})")); }, "",
         "Sign-in failed (status 200)."},
        {"too many", [&] { fake.answer_next("session/login", FakeService::api(429, "")); }, "",
         "Too many sign-in attempts. Wait a few minutes and try again."},
        {"locked", [&] { fake.answer_next("session/login", FakeService::api(500, "Account LOCKED for 1 hour")); }, "",
         "Account LOCKED for 1 hour"},
        {"other status", [&] { fake.answer_next("session/login", FakeService::api(503, "  Maintenance  ")); }, "",
         "Maintenance"},
        {"not JSON", [&] { fake.answer_next("session/login", FakeService::non_json(502)); }, "", unexpected502},
        {"JSON array", [&] { fake.answer_next("session/login", FakeService::json_array()); }, "",
         host + " returned an unexpected response (HTTP 200). Try again later."},
        {"slow",
         [&] {
             // The answer takes twice as long as the client waits, 3000 ms against 1500. Both are
             // multiplied by the same factor, so the order holds on a slow machine as well.
             crv::engine::api_timeouts().login_ms = 1500 * crvtest::time_scale();
             fake.answer_next("session/login", FakeService::slow(3000 * crvtest::time_scale()));
         },
         "", host + " took too long to respond. Try again in a moment."},
        {"unreachable", [&] { point_at(FakeService::refused_site_root()); }, "",
         "Couldn't reach " + host + ". Check your internet connection and try again."},
    };
    for (Case& c : cases) {
        // The address and the timeout outlive a case: the slow one shortens the timeout and the
        // unreachable one moves the address. Both are put back before each script runs.
        point_at(fake.site_root());
        crv::engine::api_timeouts().login_ms = 15000 * crvtest::time_scale();
        c.script();
        const auto [ok, text] =
            e.account().verify("alice", QString::fromStdString(c.password.empty() ? "s3cret-Pa55" : c.password));
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
    // The last case left the address at a port that refuses, so it has to be set back before the
    // good sign-in.
    point_at(fake.site_root());
    const auto [ok, text] = e.account().verify("alice", "s3cret-Pa55");
    EXPECT_TRUE(ok) << text.toStdString();
    EXPECT_TRUE(fake.session_user(e.account().session_id().toStdString()).has_value());

    const auto logins = fake.requests_for("session/login");
    ASSERT_FALSE(logins.empty());
    // The last login request is the good one just made. The whole parameter list is compared, so
    // an extra field would fail the test.
    const auto& last = logins.back();
    EXPECT_EQ(last.params, (crvtest::Params{{"login", "alice"}, {"password", "s3cret-Pa55"}}));
    EXPECT_EQ(last.header("User-Agent"), "rclone/CorvaneSyncDesktop");
}

TEST_F(EngineTest, IncompleteFormsAnswerWithoutARequest)
{
    FTPEngine& e = make_engine();
    Recorder rec(&e);
    // Three calls, two messages. The first has nothing to complain about. The second holds the
    // name with its spaces and lacks a password. The third passes two empty strings, which leave
    // the held name alone, so it gets the same message again.
    e.try_connect();  // nothing held: nothing at all
    e.try_connect("  alice  ", "");
    e.try_connect("", "");  // an empty argument never clears a held value
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.lines, (QStringList{"auth alice||0|Enter both your username and password.",
                                      "auth alice||0|Enter both your username and password."}));
    // The spaces are kept in the held name and trimmed where it is used, as the lines above show.
    EXPECT_EQ(e.account().snapshot().username, "  alice  ");
    EXPECT_EQ(fake.count("session/login"), 0u);
}

TEST_F(EngineTest, RefusedSignInEndsBusyBeforeTheError)
{
    FTPEngine& e = make_engine();
    Recorder rec(&e);
    e.try_connect(" alice ", "wrong");
    ASSERT_TRUE(rec.wait_for("auth"));
    // Busy ends before the error arrives, so the window is not still shown as waiting when it gets
    // the reason.
    EXPECT_EQ(rec.lines, (QStringList{"busy 1", "busy 0", "auth alice||0|Incorrect username or password."}));
    EXPECT_FALSE(e.account().snapshot().is_connected);
    EXPECT_EQ(fake.requests_for("session/login").at(0).param("login"), "alice");
    // A refused password must not be remembered.
    EXPECT_EQ(store->size(), 0u);
}

TEST_F(EngineTest, SignInConfiguresTheRemoteThroughTheWrapper)
{
    // answer_config_with is not called here, so the engine's own wrapper has to write the
    // configuration; hence the longer wait below.
    FTPEngine& e = make_engine();
    Recorder rec(&e);
    e.try_connect("alice", "s3cret-Pa55");
    ASSERT_TRUE(rec.wait_for("auth", 15000));
    EXPECT_EQ(rec.lines.last(), "auth alice||1|");
    EXPECT_TRUE(e.account().snapshot().is_connected);
    QFile conf(dir.filePath("rcfscor.conf"));
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    const QByteArray text = conf.readAll();
    EXPECT_TRUE(text.contains("[corvane_sync_alice]")) << text.toStdString();
    EXPECT_TRUE(text.contains("type = corvanesync"));
    EXPECT_FALSE(text.contains("s3cret-Pa55"));
    // The mask keeps the read and write bits of group and others, and all four must be off: the
    // file belongs to its owner alone.
    EXPECT_EQ(conf.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
}

TEST_F(EngineTest, SignInFailsWhenTheSyncEngineCannotBeSetUp)
{
    FTPEngine& e = make_engine();
    // The password is right, and the failure comes from the second step, the making of rclone's
    // configuration.
    answer_config_with(false, "Error creating config: boom");
    Recorder rec(&e);
    e.try_connect("alice", "s3cret-Pa55");
    ASSERT_TRUE(rec.wait_for("auth"));
    // The service took the password, so the window heard it could list; the failure takes that back.
    ASSERT_EQ(rec.lines.size(), 5);
    EXPECT_EQ(rec.lines[0], "busy 1");
    EXPECT_EQ(rec.lines[1], "service alice");
    EXPECT_EQ(rec.lines[2], "config alice");
    EXPECT_EQ(rec.lines[3], "busy 0");
    EXPECT_TRUE(rec.lines[4].startsWith("auth alice||0|Signed in, but the sync engine could not be set up. "))
        << rec.lines[4].toStdString();
    EXPECT_FALSE(e.account().snapshot().is_connected);
    // The name is stored after the whole sign-in has worked, so a half-finished one leaves nothing
    // behind for the next start.
    EXPECT_FALSE(FTPEngineTestAccess::db(e).contains("username"));
}

TEST_F(EngineTest, ConnectedSequenceThenSignOut)
{
    LogCapture log;
    FTPEngine& e = make_engine();
    answer_config_with(true);
    Recorder rec(&e);
    // Set by hand, so that the sign-out below has a stored mount to clear.
    FTPEngineTestAccess::db(e).write("mounted", true);
    e.try_connect("alice", "s3cret-Pa55");
    ASSERT_TRUE(rec.wait_for("auth"));
    // Busy until the answer, so the window never sees the sign-in neither under way nor through.
    // The window may list once the service took the password, before rclone's configuration.
    EXPECT_EQ(rec.lines, (QStringList{"busy 1", "service alice", "config alice", "about", "busy 0", "auth alice||1|"}));
    EXPECT_TRUE(e.account().snapshot().is_connected);
    // The two halves of the account are kept apart: the name goes into the settings, the password
    // into the credential store.
    EXPECT_EQ(FTPEngineTestAccess::db(e).read("username").toString(), "alice");
    EXPECT_FALSE(FTPEngineTestAccess::db(e).contains("password"));
    EXPECT_EQ(store->read_password("alice").value_or(""), "s3cret-Pa55");
    // The check's session serves the account: no second sign-in request.
    EXPECT_EQ(fake.count("session/login"), 1u);
    EXPECT_TRUE(wait_until([&] { return fake.count("folder/list") == 1u; })) << "the root is listed ahead";
    const QString session = e.account().session_id();
    EXPECT_TRUE(fake.session_user(session.toStdString()).has_value());

    // From here the lines hold the sign-out alone.
    rec.lines.clear();
    e.try_disconnect();
    // Compared without waiting, since all three signals are sent inside try_disconnect. The
    // unmount is asked for before the window hears of the end, and the name stays filled in for
    // the next sign-in.
    EXPECT_EQ(rec.lines, (QStringList{"unmount", "disconnected", "data alice|"}));
    EXPECT_FALSE(e.account().snapshot().is_connected);
    EXPECT_TRUE(e.account().snapshot().password.isEmpty());
    EXPECT_TRUE(e.account().session_id().isEmpty());
    EXPECT_FALSE(store->read_password("alice").has_value());
    EXPECT_FALSE(FTPEngineTestAccess::db(e).read("mounted").toBool());
    // Signing out forgets the password and the session but not the name.
    EXPECT_EQ(FTPEngineTestAccess::db(e).read("username").toString(), "alice");

    const std::string logged = LogCapture::joined();
    // Neither the password nor the session id may appear in the log, from the sign-in through to
    // the sign-out.
    EXPECT_EQ(logged.find("s3cret-Pa55"), std::string::npos);
    EXPECT_EQ(logged.find(session.toStdString()), std::string::npos);
}

TEST_F(EngineTest, LegacyStoredPasswordMovesToTheCredentialStore)
{
    {
        crv::engine::SettingsStore s(dir.filePath("data.db"));
        s.write("username", QStringLiteral("alice"));
        // The stored form is made with the same function that reads it, which works because
        // applying it twice gives the first text back.
        s.write("password", crv::engine::app_links().legacy_unscramble("s3cret-Pa55"));
    }
    FTPEngine& e = make_engine();
    answer_config_with(true);
    Recorder rec(&e);
    e.load_defaults();
    ASSERT_TRUE(rec.wait_for("auth"));
    EXPECT_EQ(rec.lines.first(), "data alice|");  // the password never reaches the window
    EXPECT_TRUE(rec.lines.last().startsWith("auth alice||1|")) << rec.lines.last().toStdString();
    EXPECT_FALSE(FTPEngineTestAccess::db(e).contains("password"));
    EXPECT_EQ(store->read_password("alice").value_or(""), "s3cret-Pa55");

    // The next start takes the password from the credential store.
    engine.reset();
    // The password is no longer in the settings, so the one found here can have come from the
    // credential store alone.
    FTPEngine& next = make_engine();
    next.load_defaults();
    EXPECT_EQ(next.account().snapshot().password, "s3cret-Pa55");
}

// The stored account is checked, and rclone's configuration asked for, while the window loads;
// the window hears all of it once it is there, in the order it would have, and nothing twice.
TEST_F(EngineTest, StoredSignInBeforeTheWindowIsToldOnceTheWindowIsThere)
{
    // `loaded`: what the window hears once it is loaded, for its first frame; `told`: all it
    // has heard once that frame is drawn.
    struct Case {
        const char* what;
        QString stored_password;
        QStringList loaded;
        QStringList told;
        QStringList configs;
    };
    // In the third case there is nothing to check, so the request for both fields comes with
    // load_defaults and does not wait for the first frame; its two lists are therefore equal.
    const std::vector<Case> cases = {
        {"accepted",
         "s3cret-Pa55",
         {"data alice|", "busy 1"},
         {"data alice|", "busy 1", "service alice", "busy 0", "auth alice||1|"},
         {"config alice"}},
        {"refused",
         "wrong",
         {"data alice|", "busy 1"},
         {"data alice|", "busy 1", "busy 0", "auth alice||0|Incorrect username or password."},
         {}},
        {"name only",
         "",
         {"data alice|", "auth alice||0|Enter both your username and password."},
         {"data alice|", "auth alice||0|Enter both your username and password."},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The engine of the case before has to be gone before the settings file is written from
        // outside.
        engine.reset();
        {
            crv::engine::SettingsStore(dir.filePath("data.db")).write("username", QStringLiteral("alice"));
        }
        // Removes what an earlier case left; without this, name only would still find the password
        // of another case.
        store->delete_password("alice");
        if (!c.stored_password.isEmpty())
            store->write_password("alice", c.stored_password);
        FTPEngine& e = make_engine();
        answer_config_with(true);
        Recorder rec(&e);
        EXPECT_TRUE(e.sign_in_before_window()) << "a stored account starts its sign-in";
        // The check answers before the window is there; rclone's configuration, a child process
        // that would only slow the window's first frame, waits for that frame.
        if (!c.configs.isEmpty()) {
            EXPECT_TRUE(wait_until([&] { return fake.count("folder/list") == 1u; })) << "the root is listed ahead";
        }
        // Gives a signal that should not come the time to come; an empty list right away would
        // prove little.
        settle(300);
        EXPECT_TRUE(rec.lines.isEmpty()) << "nothing reaches a window that is not there yet";

        e.load_defaults();
        settle(200);
        // The filter drops config and about, whose place among the window's lines is not fixed
        // here. Requests for the configuration are counted on their own further down.
        EXPECT_EQ(rec.lines.filter(QRegularExpression("^(data|busy|auth|service)")), c.loaded)
            << "the answer waits for the first frame";
        // Reports the first frame as drawn, which lets the held answer and the request for the
        // configuration go.
        e.window_drawn();
        ASSERT_TRUE(rec.wait_for("auth"));
        settle(200);
        QStringList told = rec.lines.filter(QRegularExpression("^(data|busy|auth|service)"));
        EXPECT_EQ(told, c.told) << rec.lines.join("\n").toStdString();
        EXPECT_EQ(rec.lines.filter("config"), c.configs) << "rclone's configuration is asked for once";
        EXPECT_EQ(e.account().snapshot().is_connected, c.told.last().startsWith("auth alice||1|"));
    }
}

// The stored password is read while the window loads: start-up does not wait for the keychain,
// and a sign-in typed before it answers is the only one checked.
TEST_F(EngineTest, TheKeychainsAnswerKeepsNoOneWaitingAndATypedSignInWins)
{
    auto held = std::make_shared<HeldCredentialStore>();
    held->write_password("alice", "s3cret-Pa55");
    // The engine takes its store from this factory, so it has to be set before make_engine. The
    // lambda shares ownership with the test, which goes on using held.
    crv::engine::set_credential_store_factory([held] { return held; });
    crv::engine::SettingsStore(dir.filePath("data.db")).write("username", QStringLiteral("alice"));
    fake.add_user("bob", "b0b-Pa55");
    FTPEngine& e = make_engine();
    answer_config_with(true);
    Recorder rec(&e);

    ASSERT_TRUE(e.sign_in_before_window());
    // Waits until the read is really under way, so that bob signs in while the keychain still owes
    // its answer for alice.
    ASSERT_TRUE(wait_until([&] { return held->asked(); })) << "the stored password is asked for";
    e.try_connect("bob", "b0b-Pa55");
    held->release();
    e.load_defaults();
    e.window_drawn();
    ASSERT_TRUE(rec.wait_for("auth"));
    settle(300);
    EXPECT_TRUE(held->answered_when_released()) << "start-up returned before the keychain answered";
    // Alice, whose name was stored, does not appear at all: load_defaults reports the typed name,
    // and her late password starts no check.
    EXPECT_EQ(rec.lines.filter(QRegularExpression("^(data|busy|auth|service)")),
              QStringList({"data bob|", "busy 1", "service bob", "busy 0", "auth bob||1|"}))
        << rec.lines.join("\n").toStdString();
    EXPECT_EQ(fake.count("session/login"), 1u) << "the stored account is not checked as well";
    EXPECT_EQ(e.account().snapshot().username, "bob");
}

// The keychain answers a stored account's sign-in while the engine is made: it is asked before
// start-up reaches the sign-in, once, and the sign-in checks that answer. An account stored in
// the meantime is not signed in with the answer for another: its own password is read.
TEST_F(EngineTest, TheStoredPasswordIsAskedForWhileTheEngineIsMade)
{
    struct CountingStore : crv::engine::MemoryCredentialStore {
        // Atomic, because the read may run on another thread than the test that counts it.
        std::atomic<int> reads{0};
        std::optional<QString> read_password(const QString& user) override
        {
            ++reads;
            return MemoryCredentialStore::read_password(user);
        }
    };
    auto counting = std::make_shared<CountingStore>();
    counting->write_password("alice", "s3cret-Pa55");
    counting->write_password("bob", "b0b-Pa55");
    crv::engine::set_credential_store_factory([counting] { return counting; });
    fake.add_user("bob", "b0b-Pa55");
    crv::engine::SettingsStore(dir.filePath("data.db")).write("username", QStringLiteral("alice"));
    for (const char* signs_in : {"alice", "bob"}) {
        SCOPED_TRACE(signs_in);
        engine.reset();
        // The same store serves both rounds, so the count starts again before the engine is made.
        counting->reads = 0;
        FTPEngine& e = make_engine();
        EXPECT_TRUE(wait_until([&] { return counting->reads == 1; })) << "asked as the engine is made";
        // Changes the stored name after the early read. For alice this writes what was there
        // already; for bob the engine holds an answer for the wrong account.
        FTPEngineTestAccess::db(e).write("username", QString::fromLatin1(signs_in));
        answer_config_with(true);
        Recorder rec(&e);
        ASSERT_TRUE(e.sign_in_before_window());
        e.load_defaults();
        e.window_drawn();
        ASSERT_TRUE(rec.wait_for("auth"));
        EXPECT_TRUE(rec.lines.last().startsWith(QStringLiteral("auth %1||1|").arg(signs_in)))
            << rec.lines.join("\n").toStdString();
        // The early read, for alice, is the first in both rounds. Her sign-in uses it and stays at
        // 1; bob's cannot and reads again, which makes 2.
        EXPECT_EQ(counting->reads, signs_in == std::string("alice") ? 1 : 2);
    }
}

TEST_F(EngineTest, RememberedNameWithoutPasswordAsksForBoth)
{
    {
        crv::engine::SettingsStore(dir.filePath("data.db")).write("username", QStringLiteral("alice"));
    }
    FTPEngine& e = make_engine();
    Recorder rec(&e);
    e.load_defaults();
    // Compared without waiting: with no password there is nothing to ask the service, so both
    // lines come inside load_defaults.
    EXPECT_EQ(rec.lines, (QStringList{"data alice|", "auth alice||0|Enter both your username and password."}));
    engine.reset();
    {
        crv::engine::SettingsStore(dir.filePath("data.db")).remove("username");
    }
    FTPEngine& fresh = make_engine();
    Recorder rec2(&fresh);
    fresh.load_defaults();
    // Without a stored name the window gets empty fields and no message, so a first start does not
    // open with a complaint.
    EXPECT_EQ(rec2.lines, QStringList{"data |"});
}

TEST_F(EngineTest, SessionRefreshNeedsBothCredentials)
{
    FTPEngine& e = make_engine();
    // A null QString means not given and leaves that half as it was. Here the password is missing,
    // so login fails before a request is made; the calls below pass a null name and go on using
    // alice.
    e.account().set_credentials("alice", QString());
    EXPECT_FALSE(e.account().login());
    EXPECT_EQ(fake.count("session/login"), 0u);
    e.account().set_credentials(QString(), "wrong");
    e.account().set_session_id("old");
    EXPECT_FALSE(e.account().login());
    // A refused refresh keeps the session there was instead of clearing it.
    EXPECT_EQ(e.account().session_id(), "old");
    e.account().set_credentials(QString(), "s3cret-Pa55");
    EXPECT_TRUE(e.account().login());
    EXPECT_NE(e.account().session_id(), "old");
}

// Sign-in against the fake service configures the remote; a listing then runs
// through the rclone stand-in and Debian's real rclone over a fixture folder.
TEST_F(EngineTest, AfterSignInListingWorksThroughRealRclone)
{
    QTemporaryDir storage;
    // Fills the folder that stands in for the remote; the listing below has to find both Photos
    // and notes.txt in it.
    use_shim_storage(storage, {"Photos"}, "notes.txt");

    // E-mail addresses are user names too; each gets a remote of its own.
    for (const char* user : {"alice", "ann@example.com", "a+b@example.org"}) {
        fake.add_user(user, "s3cret-Pa55");
        FTPEngine& e = make_engine();
        Recorder rec(&e);
        e.try_connect(user, "s3cret-Pa55");
        ASSERT_TRUE(rec.wait_for("auth", 15000)) << user;
        ASSERT_EQ(rec.lines.last(), QString("auth %1||1|").arg(user));

        // The spy is set up before the request goes out, as the answer comes from another thread
        // and could otherwise be missed.
        QSignalSpy listed(e.rclone(), &RCloneWrapper::remoteFilesListed);
        emit e.rclone_request_list_files("", 0);
        // Emitted on the rclone thread: it may come between a look at the spy and its wait.
        ASSERT_TRUE(wait_until([&] { return !listed.isEmpty(); }, 15000)) << user;
        const QString json = listed.at(0).at(0).toString();
        EXPECT_TRUE(json.contains("\"Photos\"")) << user << json.toStdString();
        EXPECT_TRUE(json.contains("\"notes.txt\"")) << user << json.toStdString();
        engine.reset();
    }
    // An environment variable lasts for the whole process, so it is removed before other tests
    // run.
    qunsetenv("CRV_SHIM_ROOT");
}

// A keychain not known to answer holds the sign-in's answer until it has taken the password, so
// the window can tell whether it is remembered; a sign-out meanwhile is not undone by that answer.
TEST_F(EngineTest, AKeychainNotYetKnownHoldsTheSignInButNotASignOut)
{
    // Takes the password at once but keeps the callback that reports it taken, so the test decides
    // when the keychain has answered. Returning false from known_to_keep is what makes the sign-in
    // wait for that callback.
    struct SlowStore : crv::engine::MemoryCredentialStore {
        std::function<void()> pending;
        bool known_to_keep() const override { return false; }
        void store_password(const QString& user, const QString& password, std::function<void()> done) override
        {
            write_password(user, password);
            pending = std::move(done);
        }
    };
    auto slow = std::make_shared<SlowStore>();
    crv::engine::set_credential_store_factory([slow] { return slow; });
    for (const bool sign_out : {false, true}) {
        SCOPED_TRACE(sign_out ? "signed out meanwhile" : "stays signed in");
        engine.reset();
        slow->pending = nullptr;
        FTPEngine& e = make_engine();
        answer_config_with(true);
        Recorder rec(&e);
        e.try_connect("alice", "s3cret-Pa55");
        // A callback in pending means the service and the configuration are behind us and the
        // sign-in is waiting for the keychain alone.
        ASSERT_TRUE(wait_until([&] { return slow->pending != nullptr; }));
        settle(200);
        EXPECT_TRUE(rec.lines.filter("auth").isEmpty()) << "held until the keychain answers";
        // Falls between the storing of the password and the keychain's answer, the gap in which a
        // late success could sign the user in again.
        if (sign_out)
            e.try_disconnect();
        // Runs the held callback. After a sign-out it must have no effect: no success line, and
        // the account stays disconnected.
        slow->pending();
        settle(300);
        EXPECT_EQ(rec.lines.filter("auth alice||1|").size(), sign_out ? 0 : 1) << rec.lines.join("\n").toStdString();
        EXPECT_EQ(e.account().snapshot().is_connected, !sign_out);
    }
}

// Without an answering keyring the password lives for this run only, and the window can tell.
TEST_F(EngineTest, NoKeyringKeepsThePasswordForThisRunOnly)
{
    // Kept so that it can be put back before the engine is made. The address set next leads to no
    // bus, so no keyring can answer.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    crv::engine::KeychainCredentialStore keychain(QStringLiteral("CorvaneSyncTest"), 3000);
    EXPECT_TRUE(keychain.remembers_passwords()) << "nothing is known before the first use";
    keychain.write_password("alice", "s3cret-Pa55");
    // The failed write is what tells the store that nothing is remembered. The password is still
    // given back afterwards, from memory, and deleting removes that copy too.
    EXPECT_FALSE(keychain.remembers_passwords());
    EXPECT_EQ(keychain.read_password("alice").value_or(""), "s3cret-Pa55");
    keychain.delete_password("alice");
    EXPECT_FALSE(keychain.read_password("alice").has_value());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);

    FTPEngine& e = make_engine();
    answer_config_with(true);
    Recorder rec(&e);
    e.try_connect("alice", "s3cret-Pa55");
    ASSERT_TRUE(rec.wait_for("auth"));
    EXPECT_TRUE(e.password_remembered());
    // password_remembered asks the store anew each time, so a change during the run is seen
    // without another sign-in.
    store->set_remembers_passwords(false);
    EXPECT_FALSE(e.password_remembered());
}

// A sign-in typed before the stored account is read keeps what was typed, is the one remembered,
// and the next start signs in with it by itself.
TEST_F(EngineTest, EarlySignInIsNotOverwrittenByTheStoredAccount)
{
    fake.add_user("bob", "bob-Pa55");
    for (const bool stored_other : {false, true}) {
        SCOPED_TRACE(stored_other ? "another account stored" : "first start");
        engine.reset();
        {
            crv::engine::SettingsStore s(dir.filePath("data.db"));
            // The first round ends with alice stored, so the name is removed before the second
            // round sets up its own start.
            s.remove("username");
            if (stored_other) {
                s.write("username", QStringLiteral("bob"));
                store->write_password("bob", "bob-Pa55");
            }
        }
        FTPEngine& e = make_engine();
        answer_config_with(true);
        Recorder rec(&e);
        e.try_connect("alice", "s3cret-Pa55");
        e.load_defaults();  // the start-up's timer fires while the check is under way
        ASSERT_TRUE(rec.wait_for("auth"));
        // One answer and no second: load_defaults must neither start a check for the stored bob
        // nor repeat the one under way.
        EXPECT_EQ(rec.lines.filter("auth").size(), 1) << rec.lines.join("\n").toStdString();
        EXPECT_TRUE(rec.lines.filter("auth").first().startsWith("auth alice||1|"))
            << rec.lines.join("\n").toStdString();
        // The typed account takes the place of the stored one in the settings, which in the second
        // round held bob.
        EXPECT_EQ(FTPEngineTestAccess::db(e).read("username").toString(), "alice");
        EXPECT_EQ(store->read_password("alice").value_or(""), "s3cret-Pa55");

        engine.reset();
        FTPEngine& next = make_engine();
        answer_config_with(true);
        Recorder again(&next);
        // Nothing is typed this time, so the success below rests on what the first engine stored.
        next.load_defaults();
        ASSERT_TRUE(again.wait_for("auth"));
        EXPECT_EQ(again.lines.first(), "data alice|");
        EXPECT_TRUE(again.lines.last().startsWith("auth alice||1|")) << again.lines.last().toStdString();
    }
}
