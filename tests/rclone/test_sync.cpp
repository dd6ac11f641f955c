/*
 * Runs sync_pair() and the tree listings against a shim and fixture folders. The type number picks
 * the job: 0 copies a local folder up, 1 mirrors it, 3 restores it, 5 mirrors one local folder to
 * another. A test prepares files, records a run's signals with Events, then compares the order of
 * the signals, the arguments in the shim's log and the files left on either side. Several tests
 * make a series of runs in which a later one builds on the files, baseline or ledger left by an
 * earlier one, so their order matters.
 */
#include "support/rclone_access.h"
#include "sync_fixture.h"

#include "rclone/restored_ledger.h"

#include <QDateTime>

namespace {

// Every job and transfer signal of a wrapper, in the order sent.
struct Events {
    // Context object of the connections: they end when this Events does, so no lambda is called
    // with a dead this. As a QObject it also keeps the struct from being copied, which would leave
    // the lambdas pointing at the first copy.
    QObject ctx;
    QStringList seen;
    explicit Events(RCloneWrapper* w)
    {
        QObject::connect(w, &RCloneWrapper::syncJobStarted, &ctx,
                         [this](const QString&, const QString&) { seen << "job started"; });
        QObject::connect(w, &RCloneWrapper::syncJobFinished, &ctx,
                         [this](const QString&, const QString&, bool ok, const QString& m) {
                             // Both values are filled in one pass, so a %1 inside a message stays
                             // as it is. An empty message leaves a trailing blank, hence the
                             // expected text "job finished ok ".
                             seen << QString("job finished %1 %2").arg(ok ? "ok" : "failed", m);
                         });
        QObject::connect(w, &RCloneWrapper::transferStarted, &ctx,
                         [this](const QString& t) { seen << "started " + t; });
        QObject::connect(w, &RCloneWrapper::transferFinished, &ctx,
                         [this](const QString& t, bool ok, const QString& m) {
                             seen << QString("finished %1 %2 %3").arg(t, ok ? "ok" : "failed", m);
                         });
        QObject::connect(w, &RCloneWrapper::progressUpdate, &ctx, [this](const QString& t) {
            // Other progress lines are dropped, or they would upset the exact comparisons of the
            // list.
            if (t.startsWith("Left out"))
                seen << t;
        });
    }
};

// Seconds since the epoch, the unit put_file() and the ledger are given: hours_ago(5) is now minus
// 18000.
double hours_ago(double h)
{
    return static_cast<double>(QDateTime::currentSecsSinceEpoch()) - h * 3600;
}

}  // namespace

// An unknown type still sends the started and finished pair, so a listener sees the job end, but
// no transfer begins and the program is not run.
TEST_F(SyncTest, UnknownTypesRunNothing)
{
    ASSERT_TRUE(sign_in());
    for (int type : {4, 7, -1}) {
        Events ev(w.get());
        w->sync_pair(tmp.filePath("l"), "/r", type);
        EXPECT_EQ(ev.seen, (QStringList{"job started", "job finished failed Unknown backup type"}));
    }
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(SyncTest, BackupLeavesOutRestoredFilesAndMirrorDeletes)
{
    ASSERT_TRUE(sign_in());
    const QString local = tmp.filePath("work");
    // The local files are 5 hours old and the ledger notes the restores at 1 hour ago, so a.txt
    // and b[1].txt count as older than their server copies. c.txt has no ledger entry and is
    // copied as usual.
    put_file(local + "/a.txt", "old local a", hours_ago(5));
    put_file(local + "/Sub/b[1].txt", "old local b", hours_ago(5));
    put_file(local + "/c.txt", "c", hours_ago(5));
    write_file("Docs/a.txt", "restored");
    write_file("Docs/Sub/b[1].txt", "restored b");
    write_file("Docs/extra.txt", "extra");
    RestoredLedger ledger(tmp.filePath("restored_versions.json").toStdString());
    // The ledger is keyed by the path on the server with a leading slash, not by the local path.
    ledger.note("/Docs/a.txt", hours_ago(1));
    ledger.note("/Docs/Sub/b[1].txt", hours_ago(1));
    // The wrapper gets the address of a local object, which is taken back with nullptr further
    // down.
    w->parts().sync_jobs.set_restored_ledger(&ledger);

    Events ev(w.get());
    w->sync_pair(local, "/Docs", 0);
    EXPECT_EQ(ev.seen,
              (QStringList{"job started", "Left out 2 restored file(s): the server copy is newer than the local copy",
                           "started Backup work", "finished Backup work ok Completed", "job finished ok "}));
    const QStringList copy = calls().last();
    // mid() cuts off the global arguments before the subcommand. The excludes are relative to the
    // job's folder, so /Docs/a.txt becomes /a.txt, and the brackets are escaped because rclone
    // would read [1] as a character class matching just 1.
    EXPECT_EQ(copy.mid(copy.indexOf("copy")), (QStringList{"copy", local, "corvane_sync_alice:Docs", "--exclude",
                                                           "/a.txt", "--exclude", "/Sub/b\\[1\\].txt"}));
    EXPECT_EQ(read(root + "/Docs/a.txt"), "restored");
    EXPECT_EQ(read(root + "/Docs/Sub/b[1].txt"), "restored b");
    EXPECT_EQ(read(root + "/Docs/c.txt"), "c");
    // A plain backup copies and deletes nothing, so a file that exists only on the server stays.
    EXPECT_TRUE(exists("Docs/extra.txt"));

    // A mirror run makes the remote equal, still around the restored files.
    Events mirror(w.get());
    // The trailing slash leaves nothing after the last separator, so the name in "started Sync "
    // is empty. Index 2 is right because the Left out line comes between the job's start and the
    // transfer's.
    w->sync_pair(local + "/", "/Docs", 1);
    EXPECT_EQ(mirror.seen.at(2), "started Sync ");
    EXPECT_FALSE(exists("Docs/extra.txt"));
    EXPECT_EQ(read(root + "/Docs/a.txt"), "restored");

    // Without a ledger there is no exclude and no status line.
    w->parts().sync_jobs.set_restored_ledger(nullptr);
    Events plain(w.get());
    w->sync_pair(local, "/Docs", 0);
    EXPECT_FALSE(calls().last().contains("--exclude"));
    // One entry fewer than in the first run, as the Left out line is missing. With no exclude the
    // old local text now replaces the restored one.
    EXPECT_EQ(plain.seen.size(), 4);
    EXPECT_EQ(read(root + "/Docs/a.txt"), "old local a");
}

TEST_F(SyncTest, RestoreCreatesTheLocalFolder)
{
    ASSERT_TRUE(sign_in());
    write_file("Docs/a.txt", "a");
    write_file("Docs/Sub/b.txt", "b");
    // None of these folders exists yet; the job has to create the whole path.
    const QString local = tmp.filePath("new/deep/Restored");
    Events ev(w.get());
    w->sync_pair(local, "/Docs", 3);
    EXPECT_EQ(ev.seen, (QStringList{"job started", "started Download Restored",
                                    "finished Download Restored ok Completed", "job finished ok "}));
    EXPECT_EQ(read(local + "/Sub/b.txt"), "b");
    // rclone writes into a folder of its own, then each file takes its name.
    QStringList copy;
    // Keeps the last call that has a copy in it, so the test does not depend on copy being the
    // final call of the job.
    for (const QStringList& c : calls())
        if (c.contains("copy"))
            copy = c.mid(c.indexOf("copy"));
    // With --compare-dest rclone leaves out files that are already the same in the local folder,
    // so only new or changed ones go through the staging folder.
    EXPECT_EQ(copy, (QStringList{"copy", "corvane_sync_alice:Docs", local + "/.corvanesync-staging", "--compare-dest",
                                 local}));
    EXPECT_FALSE(QFileInfo::exists(local + "/.corvanesync-staging"));

    // A file in the way: the job fails with the failure's text.
    put_file(tmp.filePath("blocker"), "f");
    // A file cannot have a child folder, so blocker/x cannot be made. The job ends before a
    // transfer begins, which is why there are just two entries.
    Events bad(w.get());
    w->sync_pair(tmp.filePath("blocker/x"), "/Docs", 3);
    ASSERT_EQ(bad.seen.size(), 2);
    EXPECT_TRUE(bad.seen[1].startsWith("job finished failed ")) << bad.seen[1].toStdString();
    EXPECT_TRUE(bad.seen[1].contains("blocker")) << bad.seen[1].toStdString();

    // A failed transfer without error output ends with an empty message.
    qputenv("CRV_SHIM_FAIL_COPY", "1");
    Events quiet(w.get());
    w->sync_pair(tmp.filePath("l"), "/Docs", 0);
    EXPECT_EQ(quiet.seen.last(), "job finished failed ");
    qunsetenv("CRV_SHIM_FAIL_COPY");
}

// A restore killed part way, or written to a full disk, never leaves a cut or
// empty file at a file's name; the next restore puts every file in place.
TEST_F(SyncTest, ARestoreLandsWholeOrNotAtAll)
{
    ASSERT_TRUE(sign_in());
    const QString local = tmp.filePath("Restored");
    const struct {
        const char* variable;
    } faults[] = {{"CRV_SHIM_KILL_AT"}, {"CRV_SHIM_DISK_FULL_AT"}};
    for (const auto& f : faults) {
        SCOPED_TRACE(f.variable);
        // Each fault starts from a folder with only the old a.txt, so results of the round before
        // cannot pass for this one's.
        QDir(local).removeRecursively();
        put_file(local + "/a.txt", "the old text of a");
        write_file("Docs/a.txt", "the new text of a, which is longer");
        write_file("Docs/sub/b.txt", "the text of b");
        // The shim learns of this file through the variable. The test does not remove it itself,
        // so its absence after the run shows that the fault was taken up.
        const QString counter = tmp.filePath("fault");
        put_file(counter, "1");
        qputenv(f.variable, counter.toUtf8());
        w->sync_pair(local, "/Docs", 3);
        // Cleared before the second restore, which has to run without the fault.
        qunsetenv(f.variable);
        EXPECT_FALSE(QFileInfo::exists(counter));
        EXPECT_FALSE(QFileInfo::exists(local + "/.corvanesync-staging"));
        const QByteArray a = read(local + "/a.txt"), b = read(local + "/sub/b.txt");
        // Old or new text are both accepted, since the fault may strike before or after this file
        // is placed; a mixture or an empty file is not. For b.txt, which had no earlier version,
        // absence is the equivalent of old.
        EXPECT_TRUE(a == "the old text of a" || a == "the new text of a, which is longer") << a.toStdString();
        EXPECT_TRUE(b == "<missing>" || b == "the text of b") << b.toStdString();
        Events again(w.get());
        w->sync_pair(local, "/Docs", 3);
        EXPECT_EQ(again.seen.last(), "job finished ok ");
        EXPECT_EQ(read(local + "/a.txt"), "the new text of a, which is longer");
        EXPECT_EQ(read(local + "/sub/b.txt"), "the text of b");
    }
}

TEST_F(SyncTest, LocalMirrorCopiesFirstThenMirrorsAndGuardsAnEmptySource)
{
    ASSERT_TRUE(sign_in());
    const QString src = tmp.filePath("src"), dst = tmp.filePath("dst/deep");
    // The path is worked out from the source and destination pair, so every pair has its own
    // baseline file.
    const QString state = RCloneWrapperTestAccess::_local_mirror_state_path(*w, src, dst);

    // Only a .git folder in the source, files in the destination: never initialised.
    put_file(src + "/.git/config", "g");
    put_file(dst + "/keep.txt", "k");
    Events b(w.get());
    w->sync_pair(src, dst, 5);
    EXPECT_EQ(
        b.seen,
        (QStringList{
            "job started", "started Initialize local mirror src",
            "finished Initialize local mirror src failed Local mirror was not initialized because the source folder is "
            "empty and the destination already has files. Choose an empty destination folder or add files to the "
            "source first.",
            "job finished failed Local mirror not initialized: source folder is empty"}));
    EXPECT_FALSE(QFileInfo::exists(state));
    EXPECT_TRUE(calls().isEmpty());

    // A first run merges and writes the baseline.
    put_file(src + "/a.txt", "a");
    Events first(w.get());
    // The added slash makes no difference: the baseline lands at the path computed without it, and
    // the logged arguments show dst without it.
    w->sync_pair(src, dst + "/", 5);
    EXPECT_EQ(first.seen.last(), "job finished ok ");
    EXPECT_EQ(read(dst + "/a.txt"), "a");
    EXPECT_EQ(read(dst + "/keep.txt"), "k");
    EXPECT_EQ(read(state), "{\"version\": 1, \"initialized\": true}");
    EXPECT_EQ(calls().last().mid(calls().last().indexOf("copy")),
              (QStringList{"copy", src, dst, "--create-empty-src-dirs"}));

    // Later runs mirror: the extra file goes.
    Events second(w.get());
    // The baseline now exists, so the job uses sync instead of copy, and keep.txt, which is not in
    // the source, is deleted.
    w->sync_pair(src, dst, 5);
    EXPECT_EQ(second.seen.at(1), "started Local sync src");
    EXPECT_FALSE(QFileInfo::exists(dst + "/keep.txt"));
    EXPECT_EQ(calls().last().mid(calls().last().indexOf("sync")),
              (QStringList{"sync", src, dst, "--create-empty-src-dirs"}));

    // An emptied source is refused and the baseline stays.
    QFile::remove(src + "/a.txt");
    // Emptied so that the check for no calls covers the refused run alone.
    clear_log();
    Events a(w.get());
    w->sync_pair(src, dst, 5);
    EXPECT_EQ(a.seen.last(), "job finished failed Local mirror stopped: source folder is empty");
    EXPECT_TRUE(a.seen.at(2).startsWith(
        "finished Local sync src failed Local mirror stopped because the source folder is empty"));
    EXPECT_EQ(read(dst + "/a.txt"), "a");
    EXPECT_TRUE(QFileInfo::exists(state));
    EXPECT_TRUE(calls().isEmpty());

    // Empty on both sides: a first run copies; a missing destination is created.
    const QString e1 = tmp.filePath("e1"), e2 = tmp.filePath("e2/x");
    // The source must exist, even if empty, while e2/x does not. With nothing at the destination
    // to lose, the empty source is no reason to refuse.
    QDir().mkpath(e1);
    Events empty(w.get());
    w->sync_pair(e1, e2, 5);
    EXPECT_EQ(empty.seen.last(), "job finished ok ");
    EXPECT_TRUE(QFileInfo(e2).isDir());
    EXPECT_TRUE(QFileInfo::exists(RCloneWrapperTestAccess::_local_mirror_state_path(*w, e1, e2)));
}

TEST_F(SyncTest, LocalTreeListsFilesOnly)
{
    const QString d = tmp.filePath("tree");
    // Names are compared whole: .git and .DS_Store are left out, as a folder too, but .gitignore
    // and notes.DS_Store stay.
    put_file(d + "/a/.git/config", "g");
    put_file(d + "/a/.gitignore", "12 bytes....", 345.9);
    put_file(d + "/.DS_Store", "x");
    put_file(d + "/b/.DS_Store/x", "x");
    put_file(d + "/c.txt", "", 99.75);
    put_file(d + "/notes.DS_Store", "n");
    put_file(tmp.filePath("outside/o.txt"), "outside", 500);
    QDir().mkpath(d + "/empty");
    // A link to a file is followed and takes the target's values, 7 bytes and time 500. A dangling
    // link is left out and a linked folder is not entered.
    QFile::link(tmp.filePath("outside/o.txt"), d + "/link.txt");
    QFile::link(tmp.filePath("nowhere"), d + "/dangling");
    QFile::link(tmp.filePath("outside"), d + "/dirlink");
    // The keys are relative to the folder, with or without the slash at its end.
    const auto tree = RCloneWrapperTestAccess::_local_tree(d + "/");
    QStringList keys;
    for (const auto& kv : tree)
        keys << kv.first;
    EXPECT_EQ(keys, (QStringList{"a/.gitignore", "c.txt", "link.txt", "notes.DS_Store"}));
    // The signature is size, colon, whole seconds. The text is 12 bytes long and 345.9 is cut to
    // 345, not rounded to 346.
    EXPECT_EQ(crv::rclone::tree_sig(tree.at("a/.gitignore")), "12:345");
    EXPECT_EQ(crv::rclone::tree_sig(tree.at("c.txt")), "0:99");
    // The fraction is lost only in the signature; the tree entry keeps it.
    EXPECT_DOUBLE_EQ(tree.at("c.txt").mtime, 99.75);
    EXPECT_EQ(crv::rclone::tree_sig(tree.at("link.txt")), "7:500");
    // A missing folder and a path that is a file both give an empty tree, so a caller cannot tell
    // them from an empty folder by the result.
    EXPECT_TRUE(RCloneWrapperTestAccess::_local_tree(tmp.filePath("missing")).empty());
    EXPECT_TRUE(RCloneWrapperTestAccess::_local_tree(d + "/c.txt").empty());
    EXPECT_EQ(crv::rclone::tree_sig(0, 0.5), "0:0");
}

TEST_F(SyncTest, RemoteTreeFromTheListing)
{
    RCloneWrapper fake(env_program());
    const QString args_log = tmp.filePath("fake-args");
    qputenv("FAKE_ARGS", args_log.toUtf8());
    qputenv("FAKE_CODE", "0");
    qputenv("FAKE_ERR", "");
    // One row per case. A row without Path goes by its Name, and one with both empty disappears.
    // Rows inside .DS_Store disappear too, while .git/config is reported because of its size of
    // -1.
    qputenv("FAKE_OUT", R"([{"Path":"a.txt","Name":"a.txt","Size":12,"ModTime":"2024-05-01T10:00:00.9Z"},)"
                        R"({"Name":"only-name.txt"},{"Path":"","Name":""},{"Path":"x/.DS_Store","Size":1},)"
                        R"({"Path":".DS_Store/y","Size":1},{"Path":".git/config","Size":-1},)"
                        R"({"Path":"/dup.txt/","Size":1},{"Path":"dup.txt","Size":2},{"Path":"huge","Size":1e300},)"
                        R"({"Path":"half","Size":2.5},{"Path":"text","Size":"12"},{"Path":"big","Size":9e15}])");
    // All three spellings mean the account's root, which needs no mkdir.
    for (const QString& folder : {QString(), QString("/"), QString("  ")}) {
        QFile::remove(args_log);
        QStringList unreadable;
        const auto tree = RCloneWrapperTestAccess::_remote_tree(fake, folder, &unreadable);
        ASSERT_TRUE(tree.has_value());
        QStringList keys;
        for (const auto& kv : *tree)
            keys << kv.first;
        // A size that is missing, negative, fractional or past any file system drops the row.
        EXPECT_EQ(keys, (QStringList{"a.txt", "big", "dup.txt"}));
        // Rows with an unusable size are named here instead of vanishing, so the caller can tell
        // that the tree is not complete.
        EXPECT_EQ(unreadable, (QStringList{"only-name.txt", ".git/config", "huge", "half", "text"}));
        // The time is 10:00:00.9 UTC, and the signature drops the 0.9.
        EXPECT_EQ(crv::rclone::tree_sig(tree->at("a.txt")), "12:1714557600");
        EXPECT_EQ(tree->at("big").size, 9000000000000000LL);
        // Slashes at both ends are trimmed, so /dup.txt/ and dup.txt share one key and the later
        // row, with size 2, wins.
        EXPECT_EQ(tree->at("dup.txt").size, 2);
        EXPECT_FALSE(read(args_log).contains("mkdir"));
    }
    // A folder is made only once the listing says it is missing.
    QFile::remove(args_log);
    RCloneWrapperTestAccess::_remote_tree(fake, "/Docs");
    // This wrapper never signed in, so the config path is empty, which gives the two blanks, and
    // no user name follows corvane_sync_.
    EXPECT_EQ(read(args_log), "--config  lsjson corvane_sync_:Docs --recursive --files-only --no-mimetype\n");
    QFile::remove(args_log);
    qputenv("FAKE_CODE", "3");
    qputenv("FAKE_ERR", "ERROR : Docs: error listing: directory not found");
    RCloneWrapperTestAccess::_remote_tree(fake, "/Docs");
    // Two lines in the log, as the program ran twice: the listing failed with directory not found,
    // then the folder was made.
    EXPECT_EQ(read(args_log), "--config  lsjson corvane_sync_:Docs --recursive --files-only --no-mimetype\n"
                              "--config  mkdir corvane_sync_:Docs\n");
    qputenv("FAKE_CODE", "0");
    qunsetenv("FAKE_ERR");

    // has_value false stands for a failed listing, which a caller must not take for an empty
    // folder; size counts only when it is true.
    struct Case {
        QByteArray code, out, err;
        bool has_value;
        int size;
    };
    // Exit code 3 with directory not found, whatever its capitals, is a missing folder and gives
    // an empty tree. The exits with code 1 are failures, even the one that says object not found.
    const Case cases[] = {
        {"0", "[]", "", true, 0},
        // Output that is not one whole listing is a failure, never an empty folder.
        {"0", "", "", false, 0},
        {"0", "not json", "", false, 0},
        {"0", R"([{"Path":"a.txt","Size":1},{"Path":"b.t)", "", false, 0},
        {"0", R"({"Path":"a.txt"})", "", false, 0},
        {"0", R"([1])", "", false, 0},
        {"3", "", "ERROR : Docs: error listing: Directory Not Found", true, 0},
        {"1", "", "Failed to lsjson: couldn't list directory: connection reset", false, 0},
        {"1", "", "object not found", false, 0},
        {"1", "", "timeout", false, 0},
    };
    for (const Case& c : cases) {
        qputenv("FAKE_CODE", c.code);
        qputenv("FAKE_OUT", c.out);
        qputenv("FAKE_ERR", c.err);
        const auto tree = RCloneWrapperTestAccess::_remote_tree(fake, "/Docs");
        EXPECT_EQ(tree.has_value(), c.has_value) << c.err.toStdString();
        if (tree) {
            EXPECT_EQ(static_cast<int>(tree->size()), c.size);
        }
    }
    // The variables belong to the whole process and would otherwise reach the tests that follow.
    for (const char* v : {"FAKE_CODE", "FAKE_OUT", "FAKE_ERR", "FAKE_ARGS"})
        qunsetenv(v);
}

TEST_F(SyncTest, LocalMirrorBaselineIsOnlyTestedForPresence)
{
    ASSERT_TRUE(sign_in());
    const QString src = tmp.filePath("s"), dst = tmp.filePath("d");
    put_file(src + "/a.txt", "a");
    const QString state = RCloneWrapperTestAccess::_local_mirror_state_path(*w, src, dst);
    // A baseline that cannot be written leaves the run a success and the next one a copy again.
    QDir().mkpath(state + ".tmp");
    Events first(w.get());
    w->sync_pair(src, dst, 5);
    EXPECT_EQ(first.seen.last(), "job finished ok ");
    EXPECT_FALSE(QFileInfo::exists(state));
    Events again(w.get());
    w->sync_pair(src, dst, 5);
    EXPECT_EQ(again.seen.at(1), "started Initialize local mirror s");

    // An empty, damaged file still counts as a baseline.
    put_file(state, "");
    Events damaged(w.get());
    w->sync_pair(src, dst, 5);
    EXPECT_EQ(damaged.seen.at(1), "started Local sync s");
}

TEST_F(SyncTest, MirrorRefusesToEmptyTheCorvaneFolder)
{
    ASSERT_TRUE(sign_in());
    write_file("Docs/keep.txt", "k");
    const QString src = tmp.filePath("src");
    // The cases run in this order on the same src: the first leaves it with only .git, the second
    // removes it, the third creates it again with a file.
    const struct {
        const char* name;
        std::function<void()> prepare;
        QString remote, job_message;
    } cases[] = {
        {"empty source", [&] { QDir().mkpath(src + "/.git"); }, "/Docs",
         "Mirror stopped because the local folder is empty while the Corvane folder has files. This protects the "
         "Corvane folder from accidental mass delete."},
        {"missing source", [&] { QDir(src).removeRecursively(); }, "/Docs",
         "Mirror stopped: the local folder " + src +
             " is missing or cannot be read, so nothing was changed on Corvane."},
        {"account root", [&] { put_file(src + "/a.txt", "a"); }, "/",
         "Mirror and two-way jobs cannot use the whole Corvane account. Choose a folder inside it, for example "
         "Backups/Photos."},
    };
    for (const auto& c : cases) {
        c.prepare();
        // Leaves only this case's calls for the loop that looks for sync.
        clear_log();
        Events e(w.get());
        w->sync_pair(src, c.remote, 1);
        EXPECT_EQ(e.seen.last(), "job finished failed " + c.job_message) << c.name;
        EXPECT_TRUE(exists("Docs/keep.txt")) << c.name;
        // Other calls, such as a listing of the Corvane folder, are allowed; only a sync could
        // delete files there.
        for (const QStringList& call : calls())
            EXPECT_FALSE(call.contains("sync")) << c.name;
    }

    // An empty source against an empty Corvane folder is no threat.
    QDir(src).removeRecursively();
    QDir().mkpath(src);
    QDir().mkpath(root + "/Empty");
    Events e(w.get());
    w->sync_pair(src, "/Empty", 1);
    EXPECT_EQ(e.seen.last(), "job finished ok ");
}
