// The session's own rules: the folder page's hold keeps an expired unlock open
// until it goes, and the tick tells the window the minutes only while unlocked.
#include "controller_fixture.h"

#include <gtest/gtest.h>

using namespace uitest;

namespace {

int told(Ctl& t, const QString& name)
{
    std::lock_guard g(t.m);
    return static_cast<int>(t.events.count(name));
}

}  // namespace

TEST(Session, FolderHoldKeepsAnExpiredUnlockOpenUntilItGoes)
{
    Ctl t(v1_result(1), 1.0);  // one minute of the unlock lasts a second here
    ASSERT_TRUE(t.unlock_now());
    t.c->set_folder_open(true);
    t.c->set_folder_open(true);  // twice is one hold
    until([] { return false; }, 2.0);
    EXPECT_TRUE(t.c->unlocked()) << "the open Vault folder holds the unlock past its end";
    EXPECT_EQ(told(t, "locked"), 0);

    t.c->set_folder_open(false);
    EXPECT_TRUE(until([&] { return !t.c->unlocked(); }, 5)) << "the hold went: an expired unlock locks";
    EXPECT_TRUE(until([&] { return told(t, "locked") == 1; }, 5));
    EXPECT_EQ(t.c->minutesLeft(), -1);
    t.c->set_folder_open(false);  // a release without a hold is harmless
    EXPECT_EQ(told(t, "locked"), 1);
}

TEST(Session, TickTellsTheMinutesOnlyWhileUnlocked)
{
    Ctl t;
    const int before = told(t, "stateChanged");
    Access::tick(*t.c);
    EXPECT_EQ(told(t, "stateChanged"), before) << "locked: nothing to tell";

    ASSERT_TRUE(t.unlock_now());
    const int unlocked = told(t, "stateChanged");
    Access::tick(*t.c);
    EXPECT_EQ(told(t, "stateChanged"), unlocked + 1);
    EXPECT_GT(t.c->minutesLeft(), 0);

    t.c->lock();
    ASSERT_TRUE(until([&] { return !t.c->unlocked(); }));
    const int after_lock = told(t, "stateChanged");
    Access::tick(*t.c);
    EXPECT_EQ(told(t, "stateChanged"), after_lock);
}
