/*
 * Follows one account through a refused and an accepted sign-in, saving, loading into a second
 * account, and signing out. Saving splits the credentials: the name goes to the settings file and
 * the password to the credential store. Loading joins them again, so both accounts must share the
 * same store.
 */
#include "engine/account.h"
#include "engine/settings_store.h"
#include "engine_fixture.h"

using namespace enginetest;

// The account on its own: a settings file, an in-memory credential store and the fake service.
TEST_F(EngineTest, AccountSignsInKeepsItsPasswordOutOfTheSettingsAndSignsOut)
{
    crv::engine::SettingsStore db(dir.filePath("account.db"));
    crv::engine::Account account(store);

    EXPECT_FALSE(account.verify("alice", "nope").first);
    EXPECT_TRUE(account.session_id().isEmpty());
    const auto [ok, text] = account.verify("alice", "s3cret-Pa55");
    EXPECT_TRUE(ok) << text.toStdString();
    EXPECT_FALSE(account.session_id().isEmpty());

    account.set_credentials("alice", "s3cret-Pa55");
    account.set_connected(true);
    // Planted so that save() has to delete an existing password entry, not merely avoid writing
    // one.
    db.write("password", "left over");
    account.save(db);
    EXPECT_EQ(db.read("username").toString(), "alice");
    EXPECT_FALSE(db.contains("password"));
    EXPECT_EQ(store->read_password("alice"), QString("s3cret-Pa55"));
    ASSERT_TRUE(account.api_get("account/info").has_value());
    EXPECT_FALSE(account.offline());

    crv::engine::Account next(store);
    next.load(db);
    EXPECT_EQ(next.snapshot().username, "alice");
    EXPECT_EQ(next.snapshot().password, "s3cret-Pa55");
    // The connected flag was true when saved, but a loaded account starts unconnected.
    EXPECT_FALSE(next.snapshot().is_connected);

    account.sign_out(db);
    const AppStatus after = account.snapshot();
    EXPECT_EQ(after.username, "alice");
    EXPECT_TRUE(after.password.isEmpty());
    EXPECT_FALSE(after.is_connected);
    EXPECT_TRUE(account.session_id().isEmpty());
    EXPECT_FALSE(store->read_password("alice").has_value());
    // Nothing held: no request goes out.
    const size_t before = fake.requests().size();
    EXPECT_FALSE(account.api_get("account/info").has_value());
    EXPECT_EQ(fake.requests().size(), before);
}
