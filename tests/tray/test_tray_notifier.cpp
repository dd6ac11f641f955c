/*
 * Checks when the notifier speaks and with what words. Each test drives it through two callables,
 * a settings lookup backed by a map and a hand-moved clock, so switches and time can change
 * between calls without rebuilding it. Problem messages are spaced by an hour per text and
 * finished transfers by three seconds. The calls in a test build on each other, because the
 * notifier remembers what it has announced.
 */
#include "tray/tray_notifier.h"

#include <gtest/gtest.h>

using namespace crv::tray;

namespace {

struct NotifierFixture : ::testing::Test {
    std::map<QString, QString> store;
    double now = 10'000.0;
    // Both lambdas read the fixture's members when called, so edits to store and now take effect
    // at once.
    TrayNotifier n{[this](const QString& k, const QString& d) {
                       auto it = store.find(k);
                       return it == store.end() ? d : it->second;
                   },
                   [this] { return now; }};

    static Snapshot problem(const QString& title, const QString& sub = QString())
    {
        Snapshot s;
        s.problem_count = 1;
        s.status = {"problems", title, sub, std::nullopt};
        return s;
    }
    static TransferRecord done(bool ok = true)
    {
        TransferRecord r;
        r.ok = ok;
        r.name = "report.pdf";
        return r;
    }
};

}  // namespace

using TrayNotifierTest = NotifierFixture;

TEST_F(TrayNotifierTest, DefaultsAndSwitchWords)
{
    EXPECT_EQ(n.on_problems(problem("P")).size(), 1u);
    EXPECT_TRUE(n.on_finished(done()).empty());
    EXPECT_TRUE(n.on_vault_locked().empty());
    for (const char* on : {"1", "true", "True", "yes", "on"}) {
        store["tray_notify_vault"] = on;
        EXPECT_TRUE(n.enabled("vault")) << on;
    }
    // Matching is exact: no trimming and no case folding beyond the listed spellings.
    for (const char* off : {"TRUE", "Yes", "ON", " 1", "0", ""}) {
        store["tray_notify_vault"] = off;
        EXPECT_FALSE(n.enabled("vault")) << off;
    }
    EXPECT_THROW(n.enabled("other"), std::out_of_range);
}

TEST_F(TrayNotifierTest, ProblemsRepeatAfterTheGap)
{
    auto msgs = n.on_problems(problem("Needs attention"));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], Message("CorvaneSync", "Needs attention"));
    now += 1;
    EXPECT_TRUE(n.on_problems(problem("Needs attention")).empty());
    // Another row is a new problem at once.
    msgs = n.on_problems(problem("2 transfers failed", "disk full"));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].second, "2 transfers failed \u00b7 disk full");
    // The hour is kept per text: the other message in between does not reset it. 3599 s stays
    // silent, 3600 s speaks.
    now += 3598;  // 3599 s after the first
    EXPECT_TRUE(n.on_problems(problem("Needs attention")).empty());
    now += 1;
    EXPECT_EQ(n.on_problems(problem("Needs attention")).size(), 1u);

    // Gone and back: announced at once.
    n.on_problems(Snapshot());
    now += 60;
    EXPECT_EQ(n.on_problems(problem("Needs attention")).size(), 1u);

    // Switched off while it stands: memory untouched; on again: announced.
    store["tray_notify_problems"] = "0";
    EXPECT_TRUE(n.on_problems(problem("New one")).empty());
    store["tray_notify_problems"] = "1";
    EXPECT_EQ(n.on_problems(problem("New one")).size(), 1u);
}

TEST_F(TrayNotifierTest, FinishedGapAndVault)
{
    store["tray_notify_finished"] = "1";
    auto msgs = n.on_finished(done());
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].second, "report.pdf finished");
    now += 1;
    EXPECT_TRUE(n.on_finished(done()).empty());
    EXPECT_TRUE(n.on_finished(done(false)).empty());
    now += 2;  // exactly 3 s after the first
    EXPECT_EQ(n.on_finished(done()).size(), 1u);

    store["tray_notify_vault"] = "1";
    EXPECT_EQ(n.on_vault_locked().size(), 1u);
    EXPECT_EQ(n.on_vault_locked()[0].second, "Your Vault is locked");

    double t = 0;
    TrayNotifier early([](const QString&, const QString&) { return QString("1"); }, [&t] { return t; });
    // The gap applies before any message: at clock 1, under 3 s from zero, even the first finish
    // is silent.
    t = 1;
    EXPECT_TRUE(early.on_finished(done()).empty());
}
