#include "two_way_fixture.h"

#include "rclone/two_way_state.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QJsonObject>
#include <QRegularExpression>

#include <map>
#include <thread>

TEST_F(TwoWayTest, FirstRunCopiesBothWaysAndWritesTheBaseline)
{
    mine("l.txt", "local only");
    remote("r.txt", "remote only");
    mine("newer_local.txt", "new", BASE_TIME + 100);
    remote("newer_local.txt", "older", BASE_TIME);
    mine("newer_remote.txt", "old", BASE_TIME);
    remote("newer_remote.txt", "newer", BASE_TIME + 100);
    mine("tie.txt", "aa", BASE_TIME);
    remote("tie.txt", "bbbb", BASE_TIME);
    mine("same.txt", "abc", BASE_TIME + 0.2);
    remote("same.txt", "xyz", BASE_TIME + 0.7);
    remote("sub/deep.txt", "deep");

    QSignalSpy started(w.get(), &RCloneWrapper::transferStarted);
    const Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    // Without a baseline each differing file counts as changed on both sides; equal
    // size and second are no equal content (the fingerprints tell same.txt apart).
    EXPECT_EQ(r.message, "Completed \u00b7 kept both copies of 4 files changed on both sides");
    // Three files crossed, and each of the four conflicts sent one copy each way.
    EXPECT_EQ(r.copied, 11);
    EXPECT_EQ(started.at(0).at(0).toString(), "Two-way mine");
    EXPECT_EQ(r.checked, (QStringList{"Checked l.txt", "Checked newer_local.txt", "Checked newer_remote.txt",
                                      "Checked r.txt", "Checked same.txt", "Checked sub/deep.txt", "Checked tie.txt"}));
    EXPECT_EQ(remote_text("l.txt"), "local only");
    EXPECT_EQ(local_text("r.txt"), "remote only");
    EXPECT_EQ(local_text("sub/deep.txt"), "deep");
    EXPECT_EQ(remote_text("newer_local.txt"), "new");
    EXPECT_EQ(local_text("newer_remote.txt"), "newer");
    EXPECT_EQ(remote_text("tie.txt"), "aa");
    EXPECT_EQ(local_text("same.txt"), "xyz");
    EXPECT_EQ(remote_text("same.txt"), "xyz");
    // The copy that lost is kept under a conflict name, and reaches the other side in the same run.
    using Copies = std::map<QString, QByteArray>;
    auto values = [](const Copies& c) {
        QList<QByteArray> v;
        for (const auto& kv : c)
            v << kv.second;
        return v;
    };
    for (const QString& side : {root + "/Docs", local}) {
        SCOPED_TRACE(side.toStdString());
        EXPECT_EQ(values(conflict_copies(side, "newer_local.txt")), QList<QByteArray>{"older"});
        EXPECT_EQ(values(conflict_copies(side, "newer_remote.txt")), QList<QByteArray>{"old"});
        EXPECT_EQ(values(conflict_copies(side, "tie.txt")), QList<QByteArray>{"bbbb"});
        EXPECT_EQ(values(conflict_copies(side, "same.txt")), QList<QByteArray>{"abc"});
    }
    EXPECT_EQ(conflict_copies(local, "tie.txt"), conflict_copies(root + "/Docs", "tie.txt"));
    settle();

    const QJsonObject b = baseline();
    EXPECT_EQ(b.value("version").toInt(), 3);
    EXPECT_TRUE(b.value("initialized").toBool());
    const QJsonObject items = b.value("items").toObject();
    QStringList plain;
    for (const QString& key : items.keys())
        if (!key.contains("(conflict "))
            plain << key;
    EXPECT_EQ(plain, (QStringList{"l.txt", "newer_local.txt", "newer_remote.txt", "r.txt", "same.txt", "sub/deep.txt",
                                  "tie.txt"}));
    EXPECT_EQ(items.size(), plain.size() + 4);
    // A download is recorded with the remote's size, time and fingerprint.
    const QJsonObject same = items.value("same.txt").toObject();
    EXPECT_EQ(same.value("mtime").toDouble(), BASE_TIME + 0.7);
    EXPECT_EQ(same.value("size").toInt(), 3);
    EXPECT_EQ(QByteArray::fromBase64(same.value("md5").toString().toLatin1()),
              QCryptographicHash::hash("xyz", QCryptographicHash::Md5));
    // Both sides are equal: the next run has nothing to do.
    const Run next = run();
    EXPECT_EQ(next.message, "Completed");
    EXPECT_EQ(next.copied, 0);
    EXPECT_EQ(subcommands(), QStringList());
}

// Every row of the decision, in both kinds of remote listing: with real
// modification times, and with every time reading as the moment of listing.
class TwoWayScenario : public TwoWayTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        TwoWayTest::SetUp();
        if (GetParam())
            qputenv("CRV_SHIM_MODTIME_NOW", "1");
    }
    void TearDown() override
    {
        for (const char* v : {"CRV_SHIM_MODTIME_NOW", "CRV_SHIM_BEFORE_TRANSFER", "CRV_SHIM_FAIL_COPY"})
            qunsetenv(v);
        TwoWayTest::TearDown();
    }
    void gone_local(const QString& rel) { QFile::remove(local + '/' + rel); }
    void gone_remote(const QString& rel) { QFile::remove(root + "/Docs/" + rel); }
};

TEST_P(TwoWayScenario, NoEditIsEverLost)
{
    for (const char* f : {"changed_l", "changed_r", "deleted_l", "deleted_r", "changed_both", "edit_l_del_r",
                          "edit_r_del_l", "deleted_both", "same"})
        both(f);
    ASSERT_TRUE(run().ok);

    mine("new_l", "new local");
    remote("new_r", "new remote!");
    mine("changed_l", "local edit", BASE_TIME + 50);
    remote("changed_r", "remote edit", BASE_TIME + 50);
    gone_local("deleted_l");
    gone_remote("deleted_r");
    mine("changed_both", "local newer", BASE_TIME + 90);
    remote("changed_both", "remote", BASE_TIME + 60);
    mine("edit_l_del_r", "local edit", BASE_TIME + 50);
    gone_remote("edit_l_del_r");
    remote("edit_r_del_l", "remote edit", BASE_TIME + 50);
    gone_local("edit_r_del_l");
    gone_local("deleted_both");
    gone_remote("deleted_both");

    Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, "Completed \u00b7 kept both copies of 1 file changed on both sides");
    const struct {
        const char* path;
        QByteArray both_sides;
    } want[] = {
        {"new_l", "new local"},
        {"new_r", "new remote!"},
        {"changed_l", "local edit"},
        {"changed_r", "remote edit"},
        {"deleted_l", "<missing>"},
        {"deleted_r", "<missing>"},
        {"changed_both", "local newer"},
        {"edit_l_del_r", "local edit"},
        {"edit_r_del_l", "remote edit"},
        {"deleted_both", "<missing>"},
        {"same", "base"},
    };
    for (const auto& w : want) {
        EXPECT_EQ(local_text(w.path), w.both_sides) << w.path;
        EXPECT_EQ(remote_text(w.path), w.both_sides) << w.path;
    }
    EXPECT_EQ(conflict_copies(root + "/Docs", "changed_both").size(), 1u);
    // The next run brings the conflict copy down; the one after has nothing to do.
    r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    ASSERT_EQ(conflict_copies(local, "changed_both").size(), 1u);
    EXPECT_EQ(conflict_copies(local, "changed_both").begin()->second, "remote");
    r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(subcommands(), QStringList());
}

TEST_P(TwoWayScenario, ChangesDuringARunWaitForTheNextOne)
{
    both("edited.txt");
    both("dl.txt");
    ASSERT_TRUE(run().ok);
    remote("dl.txt", "remote edit", BASE_TIME + 50);
    mine("a_trigger.txt", "t");
    // While the first copy runs, a file is created on each side, a file that
    // needed nothing is edited, and the file about to be downloaded is edited.
    qputenv("M", tmp.filePath("hook-ran").toUtf8());
    qputenv("L", local.toUtf8());
    qputenv("R", (root + "/Docs").toUtf8());
    qputenv("CRV_SHIM_BEFORE_TRANSFER",
            R"([ -e "$M" ] || { touch "$M"; printf new >"$L/created.txt";)"
            R"( printf 'edited during' >"$L/edited.txt"; printf 'local during' >"$L/dl.txt";)"
            R"( printf 'remote during' >"$R/remote_during.txt"; })");
    Run r = run();
    qunsetenv("CRV_SHIM_BEFORE_TRANSFER");
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    ASSERT_TRUE(QFileInfo::exists(tmp.filePath("hook-ran")));
    EXPECT_EQ(local_text("edited.txt"), "edited during");
    EXPECT_EQ(local_text("dl.txt"), "local during");
    const QJsonObject items = baseline().value("items").toObject();
    EXPECT_FALSE(items.contains("created.txt"));
    EXPECT_FALSE(items.contains("remote_during.txt"));
    EXPECT_EQ(items.value("edited.txt").toObject().value("size").toInt(), 4);
    EXPECT_EQ(items.value("edited.txt").toObject().value("mtime").toDouble(), BASE_TIME);

    r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(remote_text("created.txt"), "new");
    EXPECT_EQ(local_text("created.txt"), "new");
    EXPECT_EQ(remote_text("edited.txt"), "edited during");
    EXPECT_EQ(remote_text("dl.txt"), "local during");
    EXPECT_EQ(local_text("remote_during.txt"), "remote during");
}

TEST_P(TwoWayScenario, SkipFlagsNeverReachTheCopiesAndEachCopyIsChecked)
{
    both("doc.txt");
    ASSERT_TRUE(run().ok);
    w->set_extra_args("--ignore-existing --update --size-only --max-transfer 1K -n --bwlimit 10M");
    mine("doc.txt", "edited locally", BASE_TIME + 50);
    Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(remote_text("doc.txt"), "edited locally");
    for (const QStringList& c : calls()) {
        if (!c.contains("copy"))
            continue;
        for (const char* flag : {"--ignore-existing", "--update", "--size-only", "--max-transfer", "1K", "-n"})
            EXPECT_FALSE(c.contains(flag)) << flag;
        EXPECT_TRUE(c.contains("--bwlimit"));
    }

    // A copy that reports success but leaves the target as it was fails the run.
    const QByteArray before = read(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs"));
    mine("doc.txt", "edited once more", BASE_TIME + 90);
    mine("new.txt", "new");
    qputenv("CRV_SHIM_FAIL_COPY", "0");
    r = run();
    qunsetenv("CRV_SHIM_FAIL_COPY");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Upload doc.txt was not confirmed: rclone did not report the copy\n"
                         "Upload new.txt was not confirmed: rclone did not report the copy");
    EXPECT_EQ(read(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs")), before);
}

// Edits that keep the size, even with the same time on the remote, are told by
// their fingerprints; a file changed on both sides keeps both copies.
TEST_P(TwoWayScenario, SameSizeEditsAreNeverLost)
{
    for (const char* f :
         {"r_edit.txt", "both_edit.txt", "r_newer.txt", "r_edit_l_del.txt", "l_edit.txt", "both_same_time.txt"})
        both(f, "base");
    ASSERT_TRUE(run().ok);

    remote("r_edit.txt", "RRRR", BASE_TIME);
    mine("both_edit.txt", "LLLL", BASE_TIME + 90);
    remote("both_edit.txt", "RRRR", BASE_TIME + 60);
    mine("r_newer.txt", "LLLL", BASE_TIME + 60);
    remote("r_newer.txt", "RRRR", BASE_TIME + 90);
    remote("r_edit_l_del.txt", "RRRR", BASE_TIME);
    gone_local("r_edit_l_del.txt");
    mine("l_edit.txt", "LLLL", BASE_TIME + 50);
    // Both edited in the same instant: equal times do not make equal contents.
    mine("both_same_time.txt", "LLLL", BASE_TIME + 70);
    remote("both_same_time.txt", "RRRR", BASE_TIME + 70);
    Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, "Completed \u00b7 kept both copies of 3 files changed on both sides");
    const QString remote_folder = root + "/Docs";
    const struct {
        const char* path;
        QByteArray both_sides;
    } want[] = {{"r_edit.txt", "RRRR"},
                {"both_edit.txt", "LLLL"},
                {"r_edit_l_del.txt", "RRRR"},
                {"l_edit.txt", "LLLL"},
                {"both_same_time.txt", "LLLL"},
                // Without remote times the local copy wins; with them the newer one.
                {"r_newer.txt", GetParam() ? "LLLL" : "RRRR"}};
    for (const auto& w : want) {
        EXPECT_EQ(local_text(w.path), w.both_sides) << w.path;
        EXPECT_EQ(remote_text(w.path), w.both_sides) << w.path;
    }
    // The losing copy stays beside the winner, and is on both sides after the run.
    for (const QString& side : {remote_folder, local}) {
        SCOPED_TRACE(side.toStdString());
        const auto kept = conflict_copies(side, "both_edit.txt");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept.begin()->second, "RRRR");
        const auto same_time = conflict_copies(side, "both_same_time.txt");
        ASSERT_EQ(same_time.size(), 1u);
        EXPECT_EQ(same_time.begin()->second, "RRRR");
        const auto other = conflict_copies(side, "r_newer.txt");
        ASSERT_EQ(other.size(), 1u);
        EXPECT_EQ(other.begin()->second, GetParam() ? "RRRR" : "LLLL");
    }
    // All is at rest.
    r = run();
    EXPECT_EQ(r.message, "Completed");
    EXPECT_EQ(subcommands(), QStringList());
}

TEST_P(TwoWayScenario, ALocalEditLandingDuringADownloadBatchIsUploadedNextTime)
{
    both("doc.txt", "v1 base");
    ASSERT_TRUE(run().ok);
    remote("doc.txt", "v2 remote", BASE_TIME + 50);
    // Once rclone has written the download, before the batch returns, the person
    // saves an edit of the same size.
    qputenv("M", tmp.filePath("late-edit").toUtf8());
    qputenv("L", local.toUtf8());
    qputenv("CRV_SHIM_AFTER_TRANSFER", R"([ -e "$M" ] || { touch "$M"; printf 'v3 local!' >"$L/doc.txt"; })");
    Run r = run();
    qunsetenv("CRV_SHIM_AFTER_TRANSFER");
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    ASSERT_TRUE(QFileInfo::exists(tmp.filePath("late-edit")));
    EXPECT_EQ(local_text("doc.txt"), "v3 local!");

    r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(remote_text("doc.txt"), "v3 local!");
    EXPECT_EQ(local_text("doc.txt"), "v3 local!");
}

INSTANTIATE_TEST_SUITE_P(RemoteTimes, TwoWayScenario, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ModTimeIsNow" : "RealModTimes"; });

TEST_F(TwoWayTest, AListingThatCannotBeReadStopsTheRun)
{
    mine("a.txt", "a");
    remote("r.txt", "r");
    // Exit 0 with nothing on standard output: a cut-off listing, not an empty folder.
    qputenv("CRV_SHIM_FAIL_LSJSON", "0");
    const Run r = run();
    qunsetenv("CRV_SHIM_FAIL_LSJSON");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Could not list remote folder: rclone's listing of /Docs was cut short or could not be read");
    EXPECT_TRUE(subcommands().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs")));
}

TEST_F(TwoWayTest, TheAccountRootIsRefused)
{
    mine("a.txt", "a");
    for (const QString& folder : {QString("/"), QString(""), QString(" // ")}) {
        clear_log();
        EXPECT_FALSE(RCloneWrapperTestAccess::two_way_sync(*w, local, folder));
        EXPECT_TRUE(w->parts().transfers.last_error().startsWith(
            "Mirror and two-way jobs cannot use the whole Corvane account"));
        EXPECT_TRUE(calls().isEmpty());
    }
}

TEST_F(TwoWayTest, EmptySideAfterABaselineIsRefused)
{
    both("a.txt", "a");
    both("b.txt", "b");
    ASSERT_TRUE(run().ok);
    const QByteArray before = read(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs"));

    QDir(local).removeRecursively();
    Run r = run();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.startsWith(
        "Two-way sync stopped because the local side is empty while the previous baseline had files."));
    EXPECT_TRUE(QFileInfo(local).isDir());
    EXPECT_EQ(remote_text("a.txt"), "a");
    EXPECT_TRUE(subcommands().isEmpty());
    EXPECT_EQ(read(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs")), before);
    EXPECT_EQ(w->parts().transfers.last_error(), r.message);

    // The job reports the same text.
    QSignalSpy job(w.get(), &RCloneWrapper::syncJobFinished);
    w->sync_pair(local, "/Docs", 2);
    ASSERT_EQ(job.size(), 1);
    EXPECT_FALSE(job[0][2].toBool());
    EXPECT_EQ(job[0][3].toString(), r.message);

    mine("a.txt", "a");
    QDir(root + "/Docs").removeRecursively();
    r = run();
    EXPECT_TRUE(r.message.startsWith(
        "Two-way sync stopped because the remote side is empty while the previous baseline had files."));
    EXPECT_EQ(local_text("a.txt"), "a");

    // Both sides empty: no refusal; the new baseline is empty.
    QFile::remove(local + "/a.txt");
    r = run();
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.checked.size() == 2);
    EXPECT_TRUE(baseline().value("items").toObject().isEmpty());
    EXPECT_TRUE(baseline().value("initialized").toBool());
}

TEST_F(TwoWayTest, AFailedListingNeverEmptiesTheLocalSide)
{
    mine("a.txt", "a");
    mine("b.txt", "b");
    // A baseline that remembers both files but says it is not initialised.
    write_baseline(
        R"({"version": 2, "initialized": false, "items": {"a.txt": {"size": 1, "mtime": 1714557600.0, "sig": "1:1714557600"},)"
        R"( "b.txt": {"size": 1, "mtime": 1714557600.0, "sig": "1:1714557600"}}})");
    qputenv("CRV_SHIM_FAIL_LSJSON", "1:Failed to lsjson: couldn't list directory: i/o timeout");
    Run r = run();
    EXPECT_FALSE(r.ok);
    // The reason travels with the failure.
    EXPECT_EQ(r.message, "Could not list remote folder: Failed to lsjson: couldn't list directory: i/o timeout");
    EXPECT_EQ(local_text("a.txt"), "a");
    qunsetenv("CRV_SHIM_FAIL_LSJSON");

    // An empty remote against remembered files is refused whatever the flag says.
    r = run();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.startsWith("Two-way sync stopped because the remote side is empty"));
    EXPECT_EQ(local_text("b.txt"), "b");
}

TEST_F(TwoWayTest, FailuresAreCollectedAndKeepTheBaseline)
{
    both("keep.txt", "k");
    both("del.txt", "d");
    ASSERT_TRUE(run().ok);
    const QByteArray before = read(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs"));
    QFile::remove(local + "/del.txt");
    mine("new1.txt", "1");
    mine("new2.txt", "2");
    qputenv("CRV_SHIM_FAIL_COPY", "1");
    Run r = run();
    qunsetenv("CRV_SHIM_FAIL_COPY");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Deleted remote del.txt\nUpload new1.txt failed\nUpload new2.txt failed");
    EXPECT_EQ(r.checked.size(), 4);
    EXPECT_EQ(read(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs")), before);

    qputenv("CRV_SHIM_FAIL_DELETE", "1:  ");
    QFile::remove(local + "/keep.txt");
    r = run();
    qunsetenv("CRV_SHIM_FAIL_DELETE");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Could not delete remote keep.txt");
    EXPECT_EQ(remote_text("new1.txt"), "1");
}

TEST_F(TwoWayTest, OlderBaselineLayoutAndTitles)
{
    mine("a.txt", "a");
    remote("a.txt", "a");
    remote("r.txt", "r");
    // The items map alone: initialised because it has members. Without fingerprints
    // on Corvane nothing tells that r.txt changed there.
    qputenv("CRV_SHIM_NO_HASH", "1");
    write_baseline(R"({"r.txt": {"size": 1, "mtime": 1714557600.0, "sig": "1:1714557600"}})");
    QSignalSpy started(w.get(), &RCloneWrapper::transferStarted);
    const Run r = run(local + "/");
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(started.at(0).at(0).toString(), "Two-way ");
    EXPECT_FALSE(QFileInfo::exists(root + "/Docs/r.txt"));
    EXPECT_EQ(subcommands(), QStringList{"delete r.txt"});
    qunsetenv("CRV_SHIM_NO_HASH");
}

// A baseline that cannot be read is no baseline: the run is a first run, which deletes
// nothing and writes a sound baseline again.
TEST_F(TwoWayTest, ADamagedBaselineReadsAsNone)
{
    const QByteArray good = R"({"version": 2, "initialized": true, "items": {"gone.txt": )"
                            R"({"size": 1, "mtime": 1714557600.0, "sig": "1:1714557600"}}})";
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"cut short", good.left(good.size() / 2)},
        {"not text", QByteArray("\x00\xff\xfe\x01garbage", 12)},
        {"not an object", "[1, 2, 3]"},
        {"items of the wrong kind", R"({"version": 2, "initialized": true, "items": [["gone.txt", 1]]})"},
        {"entries of the wrong kind", R"({"version": 2, "initialized": true, "items": {"gone.txt": "1:1"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(local + "/gone.txt");
        remote("gone.txt", "r");  // with a sound baseline this file would be deleted here
        write_baseline(c.text);
        const Run r = run();
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(remote_text("gone.txt"), "r");
        EXPECT_EQ(local_text("gone.txt"), "r");
        for (const QString& s : subcommands())
            EXPECT_FALSE(s.startsWith("delete")) << s.toStdString();
        settle();
        EXPECT_TRUE(baseline().value("items").toObject().contains("gone.txt"));
    }
}

TEST_F(TwoWayTest, RemoteWithoutModificationTimesKeepsLocalEdits)
{
    qputenv("CRV_SHIM_MODTIME_NOW", "1");
    mine("doc.txt", "v1", BASE_TIME);
    mine("same.txt", "same", BASE_TIME);
    remote("same.txt", "SAME", BASE_TIME);
    remote("r.txt", "remote");
    ASSERT_TRUE(run().ok);
    EXPECT_EQ(local_text("r.txt"), "remote");
    // Same size, different content: told apart by the fingerprint, both kept.
    EXPECT_EQ(remote_text("same.txt"), "same");
    EXPECT_EQ(conflict_copies(root + "/Docs", "same.txt").size(), 1u);
    ASSERT_TRUE(run().ok);

    // A local edit goes up instead of being overwritten by the older server copy,
    // and the unchanged files are not copied again although every remote time moved.
    QThread::msleep(1100);
    mine("doc.txt", "v2 edited", BASE_TIME + 500);
    Run r = run();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(subcommands(), QStringList{"copy doc.txt"});
    EXPECT_EQ(remote_text("doc.txt"), "v2 edited");
    EXPECT_EQ(local_text("doc.txt"), "v2 edited");

    // A remote change of size comes down.
    remote("r.txt", "remote changed");
    r = run();
    EXPECT_EQ(local_text("r.txt"), "remote changed");
    qunsetenv("CRV_SHIM_MODTIME_NOW");
}

TEST_F(TwoWayTest, ABaselineThatCannotBeWrittenFailsTheRun)
{
    both("a.txt", "a");
    mine("up.txt", "u");
    QDir().mkpath(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs") + ".tmp");
    const Run r = run();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.startsWith("Could not write the two-way baseline ")) << r.message.toStdString();
    EXPECT_EQ(remote_text("up.txt"), "u");
}

TEST_F(TwoWayTest, ARemoteRowThatCannotBeReadLeavesItsPathAlone)
{
    RCloneWrapper fake(env_program());
    qputenv("FAKE_ARGS", tmp.filePath("fake-args").toUtf8());
    qputenv("FAKE_CODE", "0");
    qputenv("FAKE_ERR", "");
    // A size no file can have, and a name longer than a file name here may be.
    const QString long_name = QString(300, 'n') + ".txt";
    qputenv("FAKE_OUT", QString(R"([{"Path":"a.txt","Size":1,"ModTime":"2024-05-01T10:00:00Z"},)"
                                R"({"Path":"big.bin","Size":1e300},{"Path":"%1","Size":1}])")
                            .arg(long_name)
                            .toUtf8());
    mine("a.txt", "a");
    mine("big.bin", "b");
    const QString item = R"({"size": 1, "mtime": 1714557600.0, "sig": "1:1714557600"})";
    put_file(
        RCloneWrapperTestAccess::two_way_state_path(fake, local, "/Docs"),
        QString(R"({"version": 2, "initialized": true, "items": {"a.txt": %1, "big.bin": %1}})").arg(item).toUtf8());
    // Without its row, big.bin would read as deleted on Corvane and be deleted here.
    QSignalSpy finished(&fake, &RCloneWrapper::transferFinished);
    EXPECT_TRUE(RCloneWrapperTestAccess::two_way_sync(fake, local, "/Docs"))
        << fake.parts().transfers.last_error().toStdString();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0][2].toString(), "2 paths were left alone: big.bin (could not be read on Corvane), " +
                                             long_name + " (its name cannot be stored on this computer)");
    EXPECT_EQ(local_text("big.bin"), "b");
    EXPECT_FALSE(read(tmp.filePath("fake-args")).contains("copy"));
    const QJsonObject items =
        QJsonDocument::fromJson(read(RCloneWrapperTestAccess::two_way_state_path(fake, local, "/Docs")))
            .object()
            .value("items")
            .toObject();
    EXPECT_EQ(items.keys(), (QStringList{"a.txt", "big.bin"}));
    for (const char* v : {"FAKE_CODE", "FAKE_OUT", "FAKE_ERR", "FAKE_ARGS"})
        qunsetenv(v);
}

TEST_F(TwoWayTest, AnEarlierBaselineIsReadAndWrittenInTheCompactForm)
{
    // As an earlier build wrote it: fractional and whole times, non-ASCII and quoted names.
    write_baseline(
        R"({"version": 2, "initialized": true, "items": {"a \"q\".txt": {"size": 1, "mtime": 1714557600.0, )"
        R"("sig": "1:1714557600"}, "caf\u00e9/b.txt": {"size": 3, "mtime": 1714557600.25, "sig": "3:1714557600"}, )"
        R"("z.txt": {"size": 2, "mtime": 1714557601.5, "sig": "2:1714557601"}}})");
    both("a \"q\".txt", "a");
    mine("café/b.txt", "bbb", BASE_TIME + 0.25);
    remote("café/b.txt", "bbb", BASE_TIME + 0.25);
    mine("z.txt", "zz", BASE_TIME + 1.5);
    remote("z.txt", "zz", BASE_TIME + 1.5);
    const Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(subcommands().isEmpty());
    auto md5 = [](const QByteArray& data) {
        return QCryptographicHash::hash(data, QCryptographicHash::Md5).toBase64(QByteArray::OmitTrailingEquals);
    };
    const QByteArray expected =
        R"({"version": 3, "initialized": true, "items": {"a \"q\".txt": {"size": 1, "mtime": 1714557600.0, "md5": ")" +
        md5("a") + R"("}, "caf\u00e9/b.txt": {"size": 3, "mtime": 1714557600.25, "md5": ")" + md5("bbb") +
        R"("}, "z.txt": {"size": 2, "mtime": 1714557601.5, "md5": ")" + md5("zz") + R"("}}})";
    // Each entry also holds the file's stamp here, and whether it was taken too soon
    // after the file changed; apart from those the text is fixed.
    auto without_stamps = [&] {
        QString text = QString::fromUtf8(read(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs")));
        static const QRegularExpression stamp(R"(, "stat": \["\d+", "\d+", "\d+"\](, "recheck": true)?)");
        EXPECT_EQ(text.count(stamp), 3) << text.toStdString();
        return text.remove(stamp).toUtf8();
    };
    const QByteArray first = read(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs"));
    EXPECT_EQ(without_stamps(), expected);
    // Read back alike: written again in the same form, under 200 bytes an entry.
    EXPECT_TRUE(run().ok);
    EXPECT_EQ(without_stamps(), expected);
    EXPECT_LT(first.size() / 3, 200);
}

// Names with control characters are listed by rclone with look-alikes ("␊");
// each is one path on both sides, whichever side it starts on.
TEST_F(TwoWayTest, NamesAsRcloneSpellsThemAreOnePath)
{
    mine("line\nbreak.txt", "lb");
    mine("tab\there.txt", "tab");
    mine("look\u240aalike.txt", "looks like a line feed");
    remote("cr\rx.txt", "cr");
    remote("d\x7f/inner.txt", "del");
    mine("plain.txt", "p");
    Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, "Completed");
    for (const char* name :
         {"line\nbreak.txt", "tab\there.txt", "look\u240aalike.txt", "cr\rx.txt", "d\x7f/inner.txt", "plain.txt"}) {
        EXPECT_EQ(local_text(QString::fromUtf8(name)), remote_text(QString::fromUtf8(name))) << name;
        EXPECT_NE(local_text(QString::fromUtf8(name)), "<missing>") << name;
    }
    // One list of paths per kind of action: no name is sent alone.
    QStringList lists = subcommands();
    lists.sort();
    EXPECT_EQ(lists, (QStringList{"copy cr\u240dx.txt", "copy d\u2421/inner.txt", "copy line\u240abreak.txt",
                                  "copy look\u201b\u240aalike.txt", "copy plain.txt", "copy tab\u2409here.txt"}));
    EXPECT_TRUE(baseline().value("items").toObject().contains("line\u240abreak.txt"));
    r = run();
    EXPECT_EQ(r.message, "Completed");
    EXPECT_EQ(subcommands(), QStringList());
    // A deletion on one side is a deletion of the same file on the other.
    QFile::remove(local + "/line\nbreak.txt");
    QFile::remove(root + "/Docs/cr\rx.txt");
    r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(remote_text("line\nbreak.txt"), "<missing>");
    EXPECT_EQ(local_text("cr\rx.txt"), "<missing>");
}

// Waits, on its own thread, until the stand-in has started a transfer, then runs `stop`.
class StopWhenATransferStarts {
public:
    StopWhenATransferStarts(const QString& marker, std::function<void()> stop)
        : _thread([marker, stop = std::move(stop)] {
            QElapsedTimer clock;
            clock.start();
            while (!QFileInfo::exists(marker) && clock.elapsed() < 20000)
                QThread::msleep(10);
            stop();
        })
    {
        qputenv("CRV_SHIM_BEFORE_TRANSFER", ("touch '" + marker + "'").toUtf8());
        qputenv("CRV_SHIM_SLOW", "30");
    }
    ~StopWhenATransferStarts()
    {
        _thread.join();
        qunsetenv("CRV_SHIM_BEFORE_TRANSFER");
        qunsetenv("CRV_SHIM_SLOW");
    }

private:
    std::thread _thread;
};

TEST_F(TwoWayTest, ShutdownEndsABatchAndKeepsTheBaseline)
{
    both("keep.txt", "k");
    ASSERT_TRUE(run().ok);
    const QByteArray before = read(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs"));
    for (int i = 0; i < 5; ++i)
        mine(QString("new%1.txt").arg(i), "n");
    QElapsedTimer clock;
    clock.start();
    Run r;
    {
        StopWhenATransferStarts stopper(tmp.filePath("started"),
                                        [this] { w->parts().processes.terminate_children(500); });
        r = run();
    }
    EXPECT_TRUE(QFileInfo::exists(tmp.filePath("started")));
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Two-way sync stopped: the application is shutting down");
    EXPECT_EQ(read(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs")), before);
}

// Switching the job off (and Cancel All) and signing out stop a run between
// transfers: nothing more is copied, no baseline is written, and it says so.
TEST_F(TwoWayTest, SwitchOffAndSignOutStopARunBetweenTransfers)
{
    qputenv("CRV_SHIM_MODTIME_NOW", "1");
    for (const bool sign_out : {false, true}) {
        SCOPED_TRACE(sign_out ? "sign-out" : "switch-off");
        QDir(local).removeRecursively();
        QDir(root + "/Docs").removeRecursively();
        QFile::remove(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs"));
        both("keep.txt", "k");
        ASSERT_TRUE(run().ok);
        const QByteArray before = read(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs"));
        for (int i = 0; i < 3; ++i)
            mine(QString("new%1.txt").arg(i), "n");
        remote("down.txt", "d");
        QFile::remove(local + "/keep.txt");
        const QString marker = tmp.filePath(sign_out ? "started-2" : "started-1");
        QElapsedTimer clock;
        clock.start();
        Run r;
        {
            StopWhenATransferStarts stopper(marker, [&] { w->parts().processes.cancel_runs(sign_out); });
            r = run();
        }
        EXPECT_TRUE(QFileInfo::exists(marker));
        EXPECT_LT(clock.elapsed(), 15000);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "Cancelled");
        EXPECT_EQ(read(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs")), before);
        EXPECT_EQ(remote_text("new0.txt"), "<missing>");
        EXPECT_EQ(local_text("down.txt"), "<missing>");
        EXPECT_EQ(remote_text("keep.txt"), "k");

        if (sign_out) {
            // Nothing runs under the account that signed out, until an account signs in.
            r = run();
            EXPECT_EQ(r.message, "Cancelled");
            EXPECT_TRUE(calls().isEmpty());
            w->parts().processes.account_opened();
            ASSERT_TRUE(sign_in());
        }
        // The next run does what was left, by the old baseline.
        r = run();
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(remote_text("new2.txt"), "n");
        EXPECT_EQ(local_text("down.txt"), "d");
        EXPECT_EQ(remote_text("keep.txt"), "<missing>");
    }
    qunsetenv("CRV_SHIM_MODTIME_NOW");
}

TEST_F(TwoWayTest, ExcludedFilesStayWhereTheyAre)
{
    both("gone.tmp", "t");
    both("doc.txt", "d");
    ASSERT_TRUE(run().ok);
    w->set_exclude_patterns("*.tmp\ncache/**");
    mine("a.tmp", "local");
    remote("b.tmp", "remote");
    mine("cache/x.txt", "cached");
    mine("keep.txt", "keep");
    // An excluded file deleted on one side is not deleted on the other.
    QFile::remove(local + "/gone.tmp");
    const Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(subcommands(), QStringList{"copy keep.txt"});
    EXPECT_EQ(remote_text("gone.tmp"), "t");
    EXPECT_EQ(remote_text("a.tmp"), "<missing>");
    EXPECT_EQ(local_text("b.tmp"), "<missing>");
    EXPECT_EQ(remote_text("cache/x.txt"), "<missing>");
    EXPECT_FALSE(baseline().value("items").toObject().contains("gone.tmp"));
}

// The baseline is read entry by entry as it is parsed: what decides an entry is where
// it stands in the file, and a later member of a name stands in for an earlier one.
TEST(TwoWayBaseline, EntriesAreTakenWhereTheyStand)
{
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    const struct {
        const char* name;
        QByteArray text;
        std::map<QString, qint64> sizes;
        bool initialised;
        bool damaged;
    } cases[] = {
        {"maps inside an entry or beside the items are no entries",
         R"({"version": {"v": {"size": 9}}, "initialized": true, "items": {"a": {"size": 1, "x": {"b": {"size": 2}}},)"
         R"( "c": [{"size": 3}], "d": {"size": 4, "stat": [["1"], "2", "3"]}}})",
         {{"a", 1}, {"d", 4}},
         true,
         false},
        {"a later entry of a name stands in for an earlier one",
         R"({"items": {"a": {"size": 1}, "a": "1:1", "b": {"size": 2}, "b": {"size": 3}}, "initialized": true})",
         {{"b", 3}},
         true,
         false},
        {"later items that are no map leave none",
         R"({"items": {"a": {"size": 1}}, "items": 5, "initialized": true})",
         {},
         true,
         false},
        {"the older layout is the entries alone",
         R"({"a": {"size": 1}, "n": 5, "b": {"size": 1.5}})",
         {{"a", 1}},
         true,
         false},
        {"nesting past any bound is damage", R"({"items": {"a": {"size": 1, "x": )" + deep + "}}}", {}, false, true},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("baseline.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(c.text), c.text.size());
        f.close();
        const crv::rclone::Baseline b = crv::rclone::read_baseline(path);
        std::map<QString, qint64> sizes;
        for (const auto& [rel, item] : b.items)
            sizes[rel] = item.size;
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(b.initialised, c.initialised);
        EXPECT_EQ(b.damaged, c.damaged);
    }
}

// What a run would write is compared with what the file holds: a run that changed
// nothing leaves the file (and the disk) alone, and a change of one entry is written
// even where it leaves the file's length as it was.
TEST(TwoWayBaseline, AFileThatHoldsTheEntriesIsNotWrittenAgain)
{
    using crv::rclone::Md5;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("baseline.json");
    auto inode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    auto md5 = [](const QByteArray& data) {
        return Md5::from_bytes(QCryptographicHash::hash(data, QCryptographicHash::Md5));
    };
    crv::rclone::FileTree items;
    items["a.txt"] = crv::rclone::make_tree_item(1, 1714557600.0);
    items["a.txt"].hash = md5("a");
    items["b.txt"] = crv::rclone::make_tree_item(2, 1714557600.25);
    items["b.txt"].hash = md5("bb");
    items["b.txt"].stamp = {1714557600250000000, 1714557601000000000, 42};
    items["b.txt"].recheck = true;
    ASSERT_TRUE(crv::rclone::write_baseline(path, items));
    const ino_t first = inode();
    EXPECT_FALSE(crv::rclone::write_baseline(path, items));
    // Read back alike, so that an unchanged run finds the same entries.
    const crv::rclone::Baseline back = crv::rclone::read_baseline(path);
    EXPECT_TRUE(back.items == items);
    EXPECT_FALSE(crv::rclone::write_baseline(path, back.items));
    EXPECT_EQ(inode(), first);

    items["b.txt"].hash = md5("cc");
    EXPECT_TRUE(crv::rclone::write_baseline(path, items));
    EXPECT_NE(inode(), first);
    EXPECT_EQ(crv::rclone::read_baseline(path).items.at("b.txt").hash, md5("cc"));

    // The same entries in an earlier layout are written in today's.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"version": 2, "initialized": true, "items": {"a.txt": {"size": 1, "mtime": 1714557600.0, "sig": )"
            R"("1:1714557600"}}})");
    f.close();
    const crv::rclone::FileTree older = crv::rclone::read_baseline(path).items;
    ASSERT_EQ(older.size(), 1u);
    EXPECT_TRUE(crv::rclone::write_baseline(path, older));
    EXPECT_FALSE(crv::rclone::write_baseline(path, older));
}

// The baseline the writer wrote is read straight from its text, as the JSON reader reads it;
// a text in any other form is left to the JSON reader.
TEST(TwoWayBaseline, TheWritersTextIsReadAsTheJsonReaderReadsIt)
{
    using crv::rclone::TreeItem;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("baseline.json");
    auto text_of_file = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    };
    crv::rclone::FileTree items;
    auto add = [&](const QString& rel, qint64 size, double mtime) -> TreeItem& {
        return items[rel] = crv::rclone::make_tree_item(size, mtime);
    };
    add("plain/a.txt", 0, 1714557600.0).hash =
        crv::rclone::Md5::from_hex(std::string_view("0cc175b9c0f1b6a831c399e269772661"));
    add("quote\" back\\slash", 1, -1.5).stamp = {-1000000001, 0, 18446744073709551615u};
    add(QString::fromUtf8("tab\tcontrol\x01 del\x7f"), 9007199254740991, 1e300).recheck = true;
    add(QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbe"), 2, 1714557600.123456789).tag =
        crv::rclone::Md5::from_hex(std::string_view("ffffffffffffffffffffffffffffffff"));
    TreeItem& all = add("z/all", 3, 0.25);
    all.hash = crv::rclone::Md5::from_hex(std::string_view("00112233445566778899aabbccddeeff"));
    all.stamp = {1714557600250000000, 9223372036854775807, 1};
    all.recheck = true;
    all.tag = all.hash;
    ASSERT_TRUE(crv::rclone::write_baseline(path, items));
    const std::string text = text_of_file();
    const std::optional<crv::rclone::Baseline> plain = crv::rclone::plain_baseline_of_text(text);
    const crv::rclone::Baseline general = crv::rclone::baseline_of_text(text);
    ASSERT_TRUE(plain.has_value()) << text;
    EXPECT_TRUE(plain->items == items);
    EXPECT_TRUE(plain->items == general.items);
    EXPECT_TRUE(plain->initialised && general.initialised && !plain->damaged && !general.damaged);
    EXPECT_TRUE(crv::rclone::plain_baseline_of_text(R"({"version": 3, "initialized": true, "items": {}})"));

    // Each a change of the writer's form in one place; the JSON reader still reads most of them.
    const std::string entry = R"({"size": 1, "mtime": 5.0, "md5": "DMF1ucDxtqgxw5niaXcmYQ", "stat": ["1", "2", "3"]})";
    auto with = [&](const std::string& e) {
        return R"({"version": 3, "initialized": true, "items": {"a": )" + e + "}}";
    };
    ASSERT_TRUE(crv::rclone::plain_baseline_of_text(with(entry)));
    const std::string refused[] = {
        with(R"({"size": 1, "mtime": 5})"),
        with(R"({"size": 1, "mtime": NaN})"),
        with(R"({"size": 01, "mtime": 5.0})"),
        with(R"({"size": -1, "mtime": 5.0})"),
        with(R"({"size": 1.0, "mtime": 5.0})"),
        with(R"({"size": 1, "mtime": 5.0, "md5": "DMF1ucDxtqgxw5niaXcmYQ=="})"),
        with(R"({"size": 1, "mtime": 5.0, "md5": "DMF1ucDxtqgxw5niaXcmYR"})"),
        with(R"({"size": 1, "mtime": 5.0, "stat": ["-0", "2", "3"]})"),
        with(R"({"size": 1, "mtime": 5.0, "stat": ["01", "2", "3"]})"),
        with(R"({"size": 1, "mtime": 5.0, "stat": ["1", "2", "18446744073709551616"]})"),
        with(R"({"size": 1, "mtime": 5.0, "stat": ["9223372036854775808", "2", "3"]})"),
        with(R"({"size": 1, "mtime": 5.0, "recheck": 1})"),
        with(R"({"size": 1, "mtime": 5.0, "sig": "1:5"})"),
        with(R"({"mtime": 5.0, "size": 1})"),
        with(R"({"size": 1,"mtime": 5.0})"),
        R"({"version": 3, "initialized": true, "items": {"\ud800": {"size": 1, "mtime": 5.0}}})",
        "{\"version\": 3, \"initialized\": true, \"items\": {\"caf\xc3\xa9\": {\"size\": 1, \"mtime\": 5.0}}}",
        R"({"version": 2, "initialized": true, "items": {}})",
        R"({"version": 3, "initialized": true, "items": {}} )",
        R"({"version": 3, "initialized": true, "items": {}, "more": 1})",
    };
    for (const std::string& t : refused)
        EXPECT_FALSE(crv::rclone::plain_baseline_of_text(t)) << t;
    // What a cut or damaged file holds is the JSON reader's to judge.
    EXPECT_FALSE(crv::rclone::plain_baseline_of_text(text.substr(0, text.size() - 1)));
    EXPECT_TRUE(crv::rclone::baseline_of_text(text.substr(0, text.size() - 1)).damaged);
}
