/*
 * Follows the engine's switch for the encrypted remote through the value kept in the settings, the
 * worker's answer and the listing request it causes. Signal spies collect the answers, and a
 * polling helper keeps the event loop turning until they arrive.
 */
#include "engine_fixture.h"

#include "engine/settings_store.h"
#include "support/event_wait.h"
#include "support/time_scale.h"

using namespace enginetest;

namespace {
// Worker answers come as queued signals, so the wait must process events; a plain sleep would not
// deliver them. The last check lets a condition met in the final round still count.
bool wait_long(const std::function<bool()>& done, int ms = 10000)
{
    ms *= crvtest::time_scale();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (done())
            return true;
        crvtest::process_events_a_while();
    }
    return done();
}
}  // namespace

// The switch is stored, reaches the worker, and lists the remote now in use;
// configuration answers come back unchanged and only success turns it on.
TEST_F(EngineTest, CryptSwitchAndConfiguration)
{
    FTPEngine& e = make_engine();
    QSignalSpy actions(&e, &FTPEngine::qmlFileActionFinished);
    QSignalSpy configured(&e, &FTPEngine::qmlCryptConfigured);
    QSignalSpy listed(&e, &FTPEngine::rclone_request_list_files);

    e.configure_crypt("pw");  // no account remote yet
    ASSERT_TRUE(wait_long([&] { return configured.count() == 1; }));
    EXPECT_EQ(configured.at(0).at(0).toBool(), false);
    EXPECT_EQ(configured.at(0).at(1).toString(), "Create the Corvane rclone config first.");
    EXPECT_FALSE(e.get_use_crypt());

    e.set_use_crypt(true);
    EXPECT_TRUE(e.get_use_crypt());
    EXPECT_TRUE(FTPEngineTestAccess::db(e).read("use_crypt", false).toBool());
    // Counted without a wait, so the request must be emitted within set_use_crypt itself.
    ASSERT_EQ(listed.count(), 1);
    EXPECT_EQ(listed.at(0).at(0).toString(), "/");
    ASSERT_TRUE(wait_long([&] {
        for (const auto& a : actions)
            if (a.at(0).toString() == "Crypt")
                return true;
        return false;
    }));
    for (const auto& a : actions) {
        if (a.at(0).toString() == "Crypt") {
            EXPECT_EQ(a.at(2).toString(), "Crypt remote enabled");
        }
    }

    e.set_use_crypt(false);
    EXPECT_FALSE(FTPEngineTestAccess::db(e).read("use_crypt", true).toBool());

    FTPEngineTestAccess::crypt_configured(e, true, "Crypt remote configured");
    EXPECT_TRUE(e.get_use_crypt());
    EXPECT_TRUE(FTPEngineTestAccess::db(e).read("use_crypt", false).toBool());
    // A failed attempt after a good one passes on its message but does not switch off what already
    // works.
    FTPEngineTestAccess::crypt_configured(e, false, "nope");
    EXPECT_TRUE(e.get_use_crypt());
    EXPECT_EQ(configured.last().at(1).toString(), "nope");
}
