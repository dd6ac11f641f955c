// The root's first page as the light shell draws it before the file page is made: only the rows
// of the sign-in that stands, and never a row after that sign-in failed or ended.
#include "engine/first_listing.h"
#include "engine/settings_store.h"
#include "files_fixture.h"

using namespace enginetest;
using crv::engine::FirstListing;
using crv::engine::ListedPage;

namespace {

ListedPage page_of(const QStringList& names, int total)
{
    QStringList rows;
    for (const QString& n : names)
        rows << QString(R"({"Name":"%1","FullPath":"%1","IsDir":false})").arg(n);
    return ListedPage{"/", nullptr, "[" + rows.join(',') + "]", total > names.size(), 1, 200, total};
}

QStringList names_of(FirstListing& l)
{
    QStringList out;
    for (int i = 0; i < l.rows()->count(); ++i)
        out << l.rows()->get(i).toMap().value("Name").toString();
    return out;
}

}  // namespace

// Each check is a turn: what an earlier turn asked for, or anything asked before a sign-in
// failed or ended, never shows.
TEST(FirstListingTurns, OnlyTheTurnThatStandsShowsItsRows)
{
    struct Case {
        const char* what;
        std::function<void(FirstListing&)> steps;
        int state;
        QStringList shown;
    };
    const ListedPage first = page_of({"a.txt", "b.txt"}, 2000), other = page_of({"z.txt"}, 1);
    const std::vector<Case> cases = {
        {"the check passed and its rows came",
         [&](FirstListing& l) {
             const quint64 t = l.expect();
             l.asked(t);
             l.take(first, t, true);
         },
         FirstListing::Ready,
         {"a.txt", "b.txt"}},
        {"the rows came before the word that they were asked for",
         [&](FirstListing& l) {
             const quint64 t = l.expect();
             l.take(first, t, true);
             l.asked(t);
         },
         FirstListing::Ready,
         {"a.txt", "b.txt"}},
        {"asked, on their way", [&](FirstListing& l) { l.asked(l.expect()); }, FirstListing::Listing, {}},
        {"the service gave no rows",
         [&](FirstListing& l) {
             const quint64 t = l.expect();
             l.asked(t);
             l.take(first, t, false);
         },
         FirstListing::None,
         {}},
        {"another account's check began before the first one's rows came",
         [&](FirstListing& l) {
             const quint64 t = l.expect();
             l.asked(t);
             const quint64 then = l.expect();
             l.take(first, t, true);
             l.asked(then);
         },
         FirstListing::Listing,
         {}},
        {"another account's rows replace the first one's",
         [&](FirstListing& l) {
             const quint64 t = l.expect();
             l.take(first, t, true);
             const quint64 then = l.expect();
             l.take(other, then, true);
         },
         FirstListing::Ready,
         {"z.txt"}},
        {"signed out, then the rows of that sign-in came",
         [&](FirstListing& l) {
             const quint64 t = l.expect();
             l.asked(t);
             l.forget();
             l.asked(t);
             l.take(first, t, true);
         },
         FirstListing::None,
         {}},
        {"the file page took over",
         [&](FirstListing& l) {
             const quint64 t = l.expect();
             l.take(first, t, true);
             l.release();
         },
         FirstListing::None,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FirstListing listing;
        c.steps(listing);
        EXPECT_EQ(listing.state(), c.state);
        EXPECT_EQ(names_of(listing), c.shown);
        EXPECT_EQ(listing.total(), c.state == FirstListing::Ready ? (c.shown.size() == 1 ? 1 : 2000) : 0);
    }
}

namespace {

class FirstListingTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        for (const char* n : {"b.txt", "a.txt"})
            drive.add_file("", {{"name", n}});
        crv::engine::SettingsStore(dir.filePath("data.db")).write("username", QStringLiteral("alice"));
    }
    FirstListing& first() { return *qobject_cast<FirstListing*>(engine->firstListing()); }
    crvtest::FakeDrive drive{fake};
    SignalLog rec;
};

}  // namespace

// The stored account's check, before the window is there: its rows come for the shell while the
// window waits for its answers, and they go with a sign-in that fails or ends.
TEST_F(FirstListingTest, TheStoredSignInsRowsComeBeforeTheWindowAndGoWithTheSignIn)
{
    struct Case {
        const char* what;
        const char* password;
        bool configured;     // rclone's configuration works
        QStringList before;  // the rows before the window hears anything
        QStringList after;   // once the window heard the sign-in's answer
        bool sign_out;       // and then the person signs out
    };
    const Case cases[] = {
        {"accepted", "s3cret-Pa55", true, {"a.txt", "b.txt"}, {"a.txt", "b.txt"}, false},
        {"accepted, then signed out", "s3cret-Pa55", true, {"a.txt", "b.txt"}, {}, true},
        {"refused", "wrong", true, {}, {}, false},
        {"the sync engine could not be set up", "s3cret-Pa55", false, {"a.txt", "b.txt"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.reset();
        store->write_password("alice", c.password);
        FTPEngine& e = make_engine();
        answer_config_with(c.configured);
        const size_t listed = fake.count("folder/list");
        auto& auth = rec.record(&e, &FTPEngine::qmlUserAuthState);
        ASSERT_TRUE(e.sign_in_before_window());
        if (c.before.isEmpty()) {
            settle(300);
        } else {
            ASSERT_TRUE(wait_until([&] { return first().state() == FirstListing::Ready; }));
            EXPECT_EQ(first().total(), 2);
        }
        EXPECT_EQ(names_of(first()), c.before);
        EXPECT_TRUE(auth.empty()) << "the window hears nothing before it is there";
        e.load_defaults();
        e.window_drawn();
        ASSERT_TRUE(wait_until([&] { return !auth.empty(); }, 10000));
        if (c.sign_out)
            e.try_disconnect();
        settle(100);
        EXPECT_EQ(names_of(first()), c.after);
        EXPECT_EQ(first().state(), c.after.isEmpty() ? FirstListing::None : FirstListing::Ready);
        EXPECT_EQ(fake.count("folder/list"), listed + (c.before.isEmpty() ? 0u : 1u)) << "one listing, asked ahead";
    }
}

// A sign-in typed for another account drops what the stored one brought, at once.
TEST_F(FirstListingTest, AnotherAccountsSignInDropsTheRowsOfTheFirst)
{
    fake.add_user("bob", "b0b-Pa55word");
    store->write_password("alice", "s3cret-Pa55");
    FTPEngine& e = make_engine();
    answer_config_with(true);
    ASSERT_TRUE(e.sign_in_before_window());
    ASSERT_TRUE(wait_until([&] { return first().state() == FirstListing::Ready; }));
    e.load_defaults();
    e.try_connect("bob", "b0b-Pa55word");
    EXPECT_EQ(first().state(), FirstListing::Checking);
    EXPECT_TRUE(names_of(first()).isEmpty());
}

// The shell makes its listing with rows that came while their word still waits in the queue:
// taken then, once, and the word that follows changes nothing.
TEST_F(FirstListingTest, RowsThatCameAreTakenBeforeTheirWordIsHeard)
{
    store->write_password("alice", "s3cret-Pa55");
    FTPEngine& e = make_engine();
    answer_config_with(true);
    first().take_arrived();
    EXPECT_EQ(first().state(), FirstListing::None) << "nothing came";
    ASSERT_TRUE(e.sign_in_before_window());
    // No event is handled meanwhile: the rows are the ones the worker kept.
    ASSERT_TRUE(poll_until(
        [&] {
            first().take_arrived();
            return first().state() == FirstListing::Ready;
        },
        10000));
    EXPECT_EQ(names_of(first()), (QStringList{"a.txt", "b.txt"}));
    int resets = 0;
    QObject::connect(first().rows(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    settle(100);
    EXPECT_EQ(resets, 0) << "taken once";
    EXPECT_EQ(names_of(first()), (QStringList{"a.txt", "b.txt"}));
    // A sign-out lets go of what was kept.
    first().forget();
    first().take_arrived();
    EXPECT_EQ(first().state(), FirstListing::None);
}
