/*
 * Checks the model that turns engine state, job rows and transfer events into one Snapshot for the
 * tray. Tests set fields on a fake engine, feed events to the model, move a clock by hand and then
 * compare the snapshot, or look at the model's memory through peek. Engine answers are read afresh
 * when a snapshot is taken, while paths, failures, recent records and the busy period persist
 * between calls, so the order of steps within a test matters. The last test links the model to
 * engines that don't derive from TrayEngine and checks its lifetime.
 */
#include "tray_access.h"
#include "tray/tray_notifier.h"
#include "tray/tray_status.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <stdexcept>

using namespace crv::tray;

namespace {

// The getters return public fields, so a test changes the engine's answers by assignment, even
// after the model has been built.
struct FakeEngine : TrayEngine {
    QString user;
    bool connected = true;
    bool off = false;
    bool paused = false;
    QString job_key;
    QString job_remote;
    std::optional<QString> jobs = QStringLiteral("[]");
    // Makes the job query throw, to show that a failing engine leaves the model with no jobs
    // instead of an exception.
    bool jobs_throw = false;
    QObject* vault = nullptr;

    QString username() const override { return user; }
    bool is_connected() const override { return connected; }
    bool offline() const override { return off; }
    bool sync_paused() const override { return paused; }
    QString active_job_key() const override { return job_key; }
    // Answers for the active key alone; another key gets a null string.
    QString job_remote_folder(const QString& key) const override { return key == job_key ? job_remote : QString(); }
    std::optional<QString> sync_jobs_json() const override
    {
        if (jobs_throw)
            throw std::runtime_error("broken");
        return jobs;
    }
    QObject* vault_ui() const override { return vault; }
    // Defined below FakeVault, because the cast there needs the complete class.
    void refresh_vault_keys() const override;
};

// Declares none of the properties the tests set on it, such as unlocked or minutesLeft;
// setProperty adds them as dynamic ones. Q_OBJECT in a source file is why the moc output is
// included at the end.
class FakeVault : public QObject {
    Q_OBJECT
public:
    int refresh_calls = 0;
    Q_INVOKABLE void refresh_keys() { ++refresh_calls; }
};

// qobject_cast yields null for a null or foreign object, so a test without a vault simply counts
// nothing.
void FakeEngine::refresh_vault_keys() const
{
    if (auto* v = qobject_cast<FakeVault*>(vault))
        v->refresh_keys();
}

// Builds the same kind of JSON text the engine hands out, with numbers and strings keeping their
// types.
QString jobs_doc(const QVariantList& rows)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(rows)).toJson(QJsonDocument::Compact));
}

// eng and now come before model, since members are built in declaration order and the model takes
// both. The test keeps its own pointer to the engine the model uses.
struct Fixture : ::testing::Test {
    std::shared_ptr<FakeEngine> eng = std::make_shared<FakeEngine>();
    double now = 1'000'000.0;
    TrayStatus model{eng, [this] { return now; }};
};

}  // namespace

using TrayStatusMemory = Fixture;
using TrayStatusSnapshot = Fixture;
using TrayStatusSyncing = Fixture;

TEST_F(TrayStatusMemory, PathsAreTrimmedFiftyAtATime)
{
    // Fills the memory to exactly 200, which is still allowed. The next new title makes 201, the
    // oldest 50 go, and 151 remain, starting at f50.
    for (int i = 0; i < 200; ++i)
        model.note_path(QString("Upload f%1").arg(i), "dir");
    model.note_path("Upload f0", "again");  // a new folder keeps the old place
    EXPECT_EQ(peek(model)._paths().size(), 200u);
    model.note_path("Upload f200", QString());
    EXPECT_EQ(peek(model)._paths().size(), 151u);
    EXPECT_EQ(peek(model)._paths().find("Upload f0"), nullptr);
    EXPECT_EQ(peek(model)._paths().items().front().first, "Upload f50");
    // A missing folder is still an entry, with empty text, so the title counts towards the limit.
    EXPECT_EQ(*peek(model)._paths().find("Upload f200"), "");
}

TEST_F(TrayStatusMemory, EndsRecordsAndFailures)
{
    // With a key set, a job counts as running, which changes both where the path comes from and
    // whether a failure is remembered.
    eng->job_key = "/l\n/r";
    eng->job_remote = "Backups";
    model.note_path("Upload a", QString());
    // The path falls back to the running job's remote folder; a failure during a job is no problem.
    TransferRecord r = model.transfer_finished("Upload a", false, "boom");
    EXPECT_EQ(r.path, "Backups");
    EXPECT_EQ(peek(model)._failures().size(), 0u);
    // With no job running, the same title and result now do count as a problem.
    eng->job_key.clear();

    model.transfer_finished("Upload a", false, "first");
    // Failures are keyed by title: the second replaces the message and the time of the first, so
    // one entry stays.
    now += 5;
    model.transfer_finished("Upload a", false, "second");
    ASSERT_EQ(peek(model)._failures().size(), 1u);
    EXPECT_EQ(peek(model)._failures().find("Upload a")->message, "second");
    EXPECT_EQ(peek(model)._failures().find("Upload a")->when, now);
    // Starting the transfer again withdraws its old failure before the new result is known.
    model.transfer_started("Upload a");
    EXPECT_EQ(peek(model)._failures().size(), 0u);

    // Cancelled: no failure, last success kept.
    model.transfer_finished("Download b", true, "ok");
    const double ok_time = now;
    // Moves the clock so that a wrongly updated success time would differ from ok_time.
    now += 1;
    r = model.transfer_finished("Download b", false, "Cancelled");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(peek(model)._failures().size(), 0u);
    EXPECT_EQ(peek(model)._last_ok(), ok_time);

    // ok with a cancel message: record says failed, yet counts as a success.
    model.transfer_finished("Download c", false, "x");
    // The earlier failure of the same title must go as well, since the ok flag decides the memory
    // while the message decides the record.
    now += 1;
    r = model.transfer_finished("Download c", true, "cancel requested");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(peek(model)._last_ok(), now);
    EXPECT_EQ(peek(model)._failures().find("Download c"), nullptr);

    // A title that never started still gives a record at the front.
    r = model.transfer_finished("Sync never", true);
    EXPECT_EQ(peek(model)._recent().front().title, "Sync never");
    // "Sync" is no download verb, so the direction falls back to up.
    EXPECT_EQ(r.direction, "up");
}

TEST_F(TrayStatusMemory, ProgressWithoutStartAndRecentBound)
{
    // Progress for an unknown title creates the active entry and stamps it with the current clock,
    // here 50.
    now = 50;
    model.transfer_progress("Upload x", 0.4, 1, 3, "m");
    ASSERT_NE(peek(model)._active().find("Upload x"), nullptr);
    EXPECT_EQ(peek(model)._active().find("Upload x")->started, 50);
    // Finishes n0 to n30, 31 records for a list that holds 30. Newest come first, so n0 drops off
    // the end and n1 is last; the snapshot passes on just the first five.
    for (int i = 0; i < 31; ++i)
        model.transfer_finished(QString("Upload n%1").arg(i), true);
    EXPECT_EQ(peek(model)._recent().size(), 30u);
    EXPECT_EQ(peek(model)._recent().back().title, "Upload n1");
    EXPECT_EQ(model.snapshot().recent.size(), 5u);
    EXPECT_EQ(model.snapshot().recent.front().name, "n30");
}

// A disguised name reaches the Recent list and the problem line written out, never raw.
TEST_F(TrayStatusMemory, DisguisedNamesAreShownEscaped)
{
    // U+202E makes the text after it display right to left, so this name would look like
    // "invoiceexe.pdf" although it ends in .exe.
    const QString disguised = QString::fromUtf8("invoice\u202Efdp.exe");
    model.transfer_finished("Upload " + disguised, false, "");
    const auto snap = model.snapshot();
    ASSERT_FALSE(snap.recent.empty());
    EXPECT_EQ(snap.recent.front().name, "invoice\\u202Efdp.exe");
    EXPECT_EQ(snap.status.sub, "invoice\\u202Efdp.exe") << "the failure without a reason names the file";
    EXPECT_FALSE(snap.tooltip.contains(QChar(0x202E)));
}

TEST_F(TrayStatusMemory, JobsAndReasonNeverFail)
{
    // Valid JSON of the wrong shape is treated like unreadable text: no jobs, no exception.
    for (const char* bad : {"{}", "42", "not json", ""}) {
        eng->jobs = QString(bad);
        EXPECT_TRUE(peek(model)._jobs().isEmpty()) << bad;
    }
    // Entries that are not objects are skipped one by one; the good row between them survives.
    eng->jobs = R"([1, {"state": "idle"}, "x"])";
    EXPECT_EQ(peek(model)._jobs().size(), 1);
    eng->jobs_throw = true;
    EXPECT_TRUE(peek(model)._jobs().isEmpty());

    EXPECT_EQ(peek(model)._reason("  \n \r\n "), "");
    // 101 characters and more before the cut: the first line alone has 100, and becomes 89 plus an
    // ellipsis, 90 in all.
    const QString longline = QString(100, 'w') + "\nsecond";
    QStringList keys;
    // Records the keys it is asked for, which shows that shortening happens before translation.
    model.set_tr([&](const QString& k, const QStringList&) {
        keys << k;
        return "T:" + k;
    });
    EXPECT_EQ(peek(model)._reason(longline), "T:" + QString(89, 'w') + QChar(0x2026));
    EXPECT_EQ(keys, QStringList{QString(89, 'w') + QChar(0x2026)}) << "only the shortened first line is translated";
}

TEST_F(TrayStatusSnapshot, AccountHeaderAndSignedOut)
{
    // Being signed out outranks being offline, so the off flag must not show in the header or the
    // state.
    eng->connected = false;
    eng->off = true;
    Snapshot s = model.snapshot();
    EXPECT_FALSE(s.offline);
    EXPECT_EQ(s.header_sub, "Not signed in");
    EXPECT_EQ(s.status.kind, "signed_out");
    EXPECT_EQ(s.status.sub, "");
    EXPECT_NE(s.state, "offline");
    EXPECT_EQ(s.tooltip, "CorvaneSync \u00b7 Not signed in");

    // A job error still raises the state to attention and offers a retry, but the status line
    // keeps saying signed out.
    eng->jobs = jobs_doc({QVariantMap{{"state", "error"}, {"localFolder", "/a/Docs"}}});
    s = model.snapshot();
    EXPECT_EQ(s.state, "attention");
    EXPECT_EQ(s.status.kind, "signed_out");
    EXPECT_EQ(s.problem_count, 1);
    EXPECT_TRUE(s.show_retry);

    eng->jobs = "[]";
    eng->connected = true;
    EXPECT_EQ(model.snapshot().header_sub, "Offline");
    // The name is put in front of the connection word only when the engine has one.
    eng->user = "ann";
    EXPECT_EQ(model.snapshot().header_sub, "ann \u00b7 Offline");
    EXPECT_EQ(model.snapshot().state, "offline");
    eng->off = false;
    EXPECT_EQ(model.snapshot().header_sub, "ann \u00b7 Connected");
}

TEST_F(TrayStatusSnapshot, JobProblemRows)
{
    // Four errors against a list of three: the rows are capped, the count is not, and the status
    // line quotes the first row.
    QVariantList rows;
    for (int i = 0; i < 4; ++i)
        rows << QVariantMap{{"state", "error"}, {"localFolder", QString("/x/J%1").arg(i)}, {"lastMessage", "bad"}};
    eng->jobs = jobs_doc(rows);
    Snapshot s = model.snapshot();
    EXPECT_EQ(s.problems.size(), 3u);
    EXPECT_EQ(s.problem_count, 4);
    EXPECT_EQ(s.status.title, "Needs attention");
    EXPECT_EQ(s.status.sub, "J0 : bad");

    // A missing or blank lastMessage falls back to a fixed text, and the message field is not used
    // in its place. A locked job has its own wording.
    eng->jobs = jobs_doc(
        {QVariantMap{{"state", "error"}, {"localFolder", "/a/A"}},
         QVariantMap{{"state", "error"}, {"localFolder", "/a/B"}, {"lastMessage", "  "}, {"message", "not read"}},
         QVariantMap{{"state", "locked"}, {"localFolder", "/a/C"}}});
    s = model.snapshot();
    ASSERT_EQ(s.problems.size(), 3u);
    EXPECT_EQ(s.problems[0].text, "A : Sync failed");
    EXPECT_EQ(s.problems[1].text, "B : Sync failed");
    EXPECT_EQ(s.problems[2].text, "C : Your Vault is locked");
}

TEST_F(TrayStatusSnapshot, FailureTitlesAndReasons)
{
    // A failed transfer adds to problem_count but gets no row in problems. Without a reason, the
    // file name fills the second line.
    model.transfer_finished("Upload a.txt", false, "");
    Snapshot s = model.snapshot();
    EXPECT_TRUE(s.problems.empty());
    EXPECT_EQ(s.problem_count, 1);
    EXPECT_EQ(s.state, "attention");
    EXPECT_EQ(s.status.title, "1 file could not upload");
    EXPECT_EQ(s.status.sub, "a.txt");

    now += 1;
    // Backup counts as an upload, so the title stays specific. The download that follows mixes
    // directions and switches it to the general wording.
    model.transfer_finished("Backup Photos", false, "later reason");
    EXPECT_EQ(model.snapshot().status.title, "2 files could not upload");
    now += 1;
    model.transfer_finished("Download b", false, "disk full\nmore");
    s = model.snapshot();
    EXPECT_EQ(s.status.title, "3 transfers failed");
    EXPECT_EQ(s.status.sub, "a.txt");  // the oldest failure speaks

    // Clears the three failures, so the counts below come from one new failure and one job error.
    // The failure takes the status line ahead of the job.
    model.dismiss_problems();
    model.transfer_finished("Download b", false, "disk full\nmore");
    eng->jobs = jobs_doc({QVariantMap{{"state", "error"}, {"localFolder", "/a/A"}}});
    s = model.snapshot();
    EXPECT_EQ(s.problem_count, 2);
    EXPECT_EQ(s.problems.size(), 1u);
    EXPECT_EQ(s.status.title, "1 transfer failed");
    EXPECT_EQ(s.status.sub, "disk full");
    EXPECT_EQ(s.tooltip, "CorvaneSync \u00b7 1 transfer failed");
}

// The pop-up message carries the whole refusal; only the menu row shortens it.
TEST_F(TrayStatusSnapshot, TheBubbleGetsTheWholeReason)
{
    // Must stay longer than the 90 characters a menu row holds, or the ellipsis check below would
    // fail.
    const QString refusal = "The upload into Photos was refused: Vault folders can't take plain uploads or downloads "
                            "yet. Nothing was moved.";
    // Handing back the default leaves problem messages switched on.
    TrayNotifier notifier([](const QString&, const QString& d) { return d; }, [this] { return now; });
    struct Case {
        const char* what;
        std::function<void()> make;
        QString body;
    } cases[] = {
        {"failed upload", [&] { model.transfer_finished("Upload a.txt", false, refusal + "\nrclone said more"); },
         "1 file could not upload \u00b7 " + refusal + " rclone said more"},
        {"job error",
         [&] {
             eng->jobs = jobs_doc({QVariantMap{{"state", "error"}, {"localFolder", "/a/A"}, {"lastMessage", refusal}}});
         },
         "Needs attention \u00b7 A : " + refusal},
    };
    for (const Case& c : cases) {
        // Empties both sources of problems, so each case is judged by its own alone. The two
        // bodies differ, which lets the second be announced although the clock stands still.
        model.dismiss_problems();
        eng->jobs = "[]";
        c.make();
        const Snapshot s = model.snapshot();
        EXPECT_LT(s.status.sub.size(), refusal.size()) << c.what;
        EXPECT_TRUE(s.status.sub.endsWith(QChar(0x2026))) << c.what;
        // The line break in the reason becomes a space here, so the text after it is kept in the
        // message.
        const auto msgs = notifier.on_problems(s);
        ASSERT_EQ(msgs.size(), 1u) << c.what;
        EXPECT_EQ(msgs[0].second, c.body) << c.what;
    }
}

TEST_F(TrayStatusSnapshot, PausedAndIdleCheck)
{
    // Pausing outranks a job that reports itself as syncing.
    eng->paused = true;
    eng->jobs = jobs_doc({QVariantMap{{"state", "syncing"}, {"progress", 0.5}}});
    Snapshot s = model.snapshot();
    EXPECT_EQ(s.state, "paused");
    EXPECT_EQ(s.status.kind, "paused");
    EXPECT_EQ(s.pause_label, "Resume syncing");

    eng->paused = false;
    eng->jobs = "[]";
    s = model.snapshot();
    EXPECT_EQ(s.status.title, "Up to date");
    EXPECT_EQ(s.status.sub, "");
    EXPECT_EQ(s.pause_label, "Pause syncing");
    EXPECT_EQ(s.tooltip, "CorvaneSync \u00b7 Up to date");

    // Written without an offset, so it is read back as local time and the result does not depend
    // on the machine's time zone.
    const QString hour_ago =
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(now) - 3600).toString("yyyy-MM-ddTHH:mm:ss");
    // The unreadable lastRun is passed over and the other row supplies the time: 3600 s is "1 h
    // ago".
    eng->jobs = jobs_doc({QVariantMap{{"state", "done"}, {"lastResult", "ok"}, {"lastRun", hour_ago}},
                          QVariantMap{{"state", "done"}, {"lastResult", "ok"}, {"lastRun", "garbage"}}});
    EXPECT_EQ(model.snapshot().status.sub, "Checked 1 h ago");
    // Turns the clock back so the success is stamped 120 s before the snapshot. The more recent of
    // job run and transfer is shown, hence 2 min and not 1 h.
    now -= 120;
    model.transfer_finished("Upload z", true);
    now += 120;
    EXPECT_EQ(model.snapshot().status.sub, "Checked 2 min ago");
}

TEST_F(TrayStatusSnapshot, VaultLineAndKeyRefresh)
{
    FakeVault vault;
    eng->vault = &vault;
    vault.setProperty("unlocked", true);
    // Zero is a real value and must be shown; it differs from unknown, which is -1 and has no
    // text.
    vault.setProperty("minutesLeft", 0);
    Snapshot s = model.snapshot();
    ASSERT_TRUE(s.vault);
    EXPECT_EQ(s.vault->text, "0 min left");
    EXPECT_EQ(s.state, "vault");
    EXPECT_EQ(s.tooltip, "CorvaneSync \u00b7 Up to date \u00b7 Vault unlocked");

    vault.setProperty("minutesLeft", "soon");
    s = model.snapshot();
    EXPECT_EQ(s.vault->minutes, -1);
    EXPECT_EQ(s.vault->text, "");

    // A locked vault keeps its line as long as it is enabled, but no longer sets the state.
    vault.setProperty("unlocked", false);
    vault.setProperty("minutesLeft", -1);
    vault.setProperty("vaultEnabled", true);
    s = model.snapshot();
    ASSERT_TRUE(s.vault);
    EXPECT_FALSE(s.vault->unlocked);
    EXPECT_EQ(s.state, "idle");
    EXPECT_EQ(vault.refresh_calls, 0);

    // No Vault present: the keys are asked for once in the model's life, never while signed out.
    vault.setProperty("vaultEnabled", false);
    eng->connected = false;
    model.snapshot();
    EXPECT_EQ(vault.refresh_calls, 0);
    // This snapshot, signed in and without a vault, uses up the single request. Signing out and in
    // again below does not renew it.
    eng->connected = true;
    EXPECT_FALSE(model.snapshot().vault);
    model.snapshot();
    eng->connected = false;
    model.snapshot();
    eng->connected = true;
    model.snapshot();
    EXPECT_EQ(vault.refresh_calls, 1);

    eng->vault = nullptr;
    EXPECT_FALSE(model.snapshot().vault);
}

TEST_F(TrayStatusSnapshot, LayoutKey)
{
    Snapshot a;
    // The default snapshot spells out the key's parts, so a changed order or default shows up
    // here.
    EXPECT_EQ(layout_key(a), LayoutKey("idle", false, false, 0, false, 0, false, false, std::nullopt, false));
    Snapshot b;
    // Texts, and here the state too, can change without altering the key.
    b.status.title = "x";
    b.state = "vault";
    b.tooltip = "t";
    b.pause_label = "p";
    EXPECT_EQ(layout_key(a), layout_key(b));
    // Having a progress value matters, even one of 0.0; no value at all gives another key.
    b.status.progress = 0.0;
    EXPECT_NE(layout_key(a), layout_key(b));
    Snapshot c, d;
    c.problems.assign(3, {});
    d.problems.assign(3, {});
    // Both show three rows, so the hidden fourth problem makes no difference to the layout.
    c.problem_count = 3;
    d.problem_count = 4;
    EXPECT_EQ(layout_key(c), layout_key(d));
    c.vault = VaultLine{true, 5, "5 min left"};
    d.vault = VaultLine{true, 7, "7 min left"};
    EXPECT_EQ(layout_key(c), layout_key(d));
    // Different minutes share a key, but a line with no text does not match one that has some.
    d.vault->text.clear();
    EXPECT_NE(layout_key(c), layout_key(d));
}

TEST_F(TrayStatusSyncing, LineFromJobsAndTransfers)
{
    // A queued job already counts as syncing, with an empty bar and no second line.
    eng->jobs = jobs_doc({QVariantMap{{"state", "queued"}}});
    Snapshot s = model.snapshot();
    EXPECT_EQ(s.state, "syncing");
    EXPECT_EQ(s.status.title, "Syncing");
    EXPECT_EQ(s.status.sub, "");
    EXPECT_EQ(s.status.progress, 0.0);

    // The reported progress is 0, so the bar comes from the file counts: 3 / 40 = 0.075. The
    // second row is not added in; the title would otherwise read 12 of 49. Speed and time come
    // from the message.
    eng->jobs = jobs_doc({QVariantMap{{"state", "syncing"},
                                      {"filesDone", 3},
                                      {"filesTotal", 40},
                                      {"progress", 0},
                                      {"message", QString::fromUtf8("3 of 40 files · 12 MiB · 4.2 MiB/s · ETA 6m")}},
                          QVariantMap{{"state", "syncing"}, {"filesDone", 9}, {"filesTotal", 9}}});
    s = model.snapshot();
    EXPECT_EQ(s.status.title, "Syncing 3 of 40 files");
    EXPECT_EQ(s.status.sub, "4.2 MB/s \u00b7 about 6 min left");
    EXPECT_DOUBLE_EQ(*s.status.progress, 0.075);
    EXPECT_EQ(s.tooltip, "CorvaneSync \u00b7 Syncing 3 of 40 files");

    // Calls the step directly with one row and no transfers. It dereferences the result, so the
    // row must be a busy one.
    auto line = [&](const QVariantMap& row) { return *peek(model)._syncing(QVariantList{row}, {}, now); };
    EXPECT_DOUBLE_EQ(line({{"state", "syncing"}, {"filesDone", 5}, {"filesTotal", 20}}).progress, 0.25);
    // With a total of 0 there is no ratio to form, and the title drops the counts.
    EXPECT_EQ(line({{"state", "syncing"}, {"filesDone", 5}, {"filesTotal", 0}}).title, "Syncing");
    // Progress outside 0 to 1 is clamped to the nearer end.
    EXPECT_EQ(line({{"state", "syncing"}, {"progress", 1.5}}).progress, 1.0);
    EXPECT_EQ(line({{"state", "syncing"}, {"progress", -0.5}}).progress, 0.0);
    // Text in place of a count throws here, unlike malformed job lists, which are dropped quietly.
    EXPECT_THROW(line({{"state", "syncing"}, {"filesDone", "many"}}), std::runtime_error);

    // Nothing busy clears the period.
    eng->jobs = "[]";
    EXPECT_EQ(model.snapshot().status.kind, "idle");
    EXPECT_FALSE(peek(model)._sync_since());
}

TEST_F(TrayStatusSyncing, EstimatesFromTheBusyPeriod)
{
    model.transfer_started("Upload a");
    model.transfer_started("Upload b");
    // Both transfers have now been busy for 20 s. Their mean progress is (0.2 + 0.8) / 2 = 0.5,
    // which leaves about 20 s.
    now += 20;
    model.transfer_progress("Upload a", 0.2, 0, 0, "first");
    model.transfer_progress("Upload b", 0.8, 0, 0, "second");
    Snapshot s = model.snapshot();
    EXPECT_DOUBLE_EQ(*s.status.progress, 0.5);
    EXPECT_EQ(s.status.sub, "less than a minute left");

    // A running job alone counts; the transfers only move the start.
    auto run = [&](double progress, const QString& msg) {
        return *peek(model)._syncing(
            QVariantList{QVariantMap{{"state", "syncing"}, {"progress", progress}, {"message", msg}}},
            peek(model)._active(), now);
    };
    EXPECT_EQ(run(0.25, "x").sub, "about 1 min left");  // 20 s busy: estimate 60 s
    EXPECT_EQ(run(0.5, "2 MiB/s").sub, "2 MB/s \u00b7 less than a minute left");
    // Very early, 20 s at 0.02 would give a wild 980 s, so only the speed is shown. The next line
    // does the same near the end.
    EXPECT_EQ(run(0.02, "2 MiB/s").sub, "2 MB/s");
    EXPECT_EQ(run(0.98, "").sub, "");
    // A time stated in the message wins over the model's own estimate, which would be 20 s.
    EXPECT_EQ(run(0.5, "ETA 2h").sub, "about 2 h left");

    TrayStatus fresh(eng, [this] { return now; });
    QVariantList one{QVariantMap{{"state", "syncing"}, {"progress", 0.5}}};
    // This first call opens the busy period at now; its result is not needed.
    peek(fresh)._syncing(one, {}, now);
    EXPECT_EQ(peek(fresh)._syncing(one, {}, now + 3)->sub, "");  // exactly 3 s: no estimate
    // A queued job taking over keeps the period's start.
    QVariantList next{QVariantMap{{"state", "queued"}}, QVariantMap{{"state", "syncing"}, {"progress", 0.5}}};
    // 100 s at half progress leaves 100 s, rounded to 2 min. Had the period restarted with the
    // queued job, there would be no estimate.
    EXPECT_EQ(peek(fresh)._syncing(next, {}, now + 100)->sub, "about 2 min left");
    EXPECT_EQ(*peek(fresh)._sync_since(), now);
}

TEST(TrayStatusEngineLink, ReadsAnEngineByItsMembers)
{
    struct Cfg {
        QString remote_folder;
    };
    struct Stat {
        QString username;
        bool is_connected = false;
    };
    // Offers plain fields and a lookup function where TrayEngine has virtual methods; the link
    // must find them by name.
    struct Engine {
        Stat stat{"bob", true};
        bool offline = false;
        bool sync_paused = true;
        QString active_job_key = "/l\n/r";
        std::optional<Cfg> _config_for_key(const QString& k) { return k == active_job_key ? Cfg{"R"} : Cfg{}; }
    } e;
    // The engine is no QObject and cannot own the model, so the test deletes it itself while the
    // engine is still alive.
    TrayStatus* model = new TrayStatus(&e);
    Snapshot s = model->snapshot();
    EXPECT_EQ(s.account, "bob");
    EXPECT_TRUE(s.paused);
    EXPECT_EQ(peek(*model)._job_remote(), "R");
    delete model;

    // The key is the local folder, a line break and the remote folder; the row matching both
    // supplies the answer.
    EXPECT_EQ(remote_from_jobs(jobs_doc({QVariantMap{{"localFolder", "/l"}, {"remoteFolder", "/r"}}}), "/l\n/r"), "/r");

    // A model made for a QObject engine goes with it.
    struct QEngine : QObject {};
    auto* qe = new QEngine;
    // Kept as a weak pointer, so the test itself does not hold the link alive past the delete.
    const std::weak_ptr<TrayEngine> link = (new TrayStatus(qe))->engine();
    ASSERT_FALSE(link.expired());
    delete qe;
    EXPECT_TRUE(link.expired()) << "the model and its link to the engine were deleted with the engine";
}

#include "test_tray_status.moc"
