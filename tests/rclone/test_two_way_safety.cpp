// Two-way runs where a side's state is partly unknown, a run ends half way, or
// a run would delete most of a side.
#include "two_way_fixture.h"

#include "support/rclone_access.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QMutex>

namespace {

QByteArray md5_base64(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toBase64(QByteArray::OmitTrailingEquals);
}

}  // namespace

class TwoWaySafety : public TwoWayTest {
protected:
    struct Run {
        bool ok;
        QString message;
    };
    Run run()
    {
        QSignalSpy fin(w.get(), &RCloneWrapper::transferFinished);
        clear_log();
        const bool ok = RCloneWrapperTestAccess::two_way_sync(*w, local, "/Docs");
        return {ok, fin.isEmpty() ? "<none>" : fin.last().at(2).toString()};
    }
    // Both trees and the baseline gone, as before a pair's first run.
    void start_afresh()
    {
        QDir(local).removeRecursively();
        QDir(root + "/Docs").removeRecursively();
        QFile::remove(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs"));
    }
    QByteArray baseline_text() { return read(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs")); }
    QJsonObject items() { return baseline().value("items").toObject(); }
    // Entries without their marks to be checked by content: a file written within a tick of a
    // run is checked once more, and a run more than a tick later clears the mark.
    static QJsonObject settled(QJsonObject entries)
    {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            QJsonObject entry = it->toObject();
            entry.remove("recheck");
            *it = entry;
        }
        return entries;
    }
};

// A download killed part way, or written to a full disk, never leaves a cut or
// empty file at a file's name: the earlier file stays, or nothing is there.
TEST_F(TwoWaySafety, ADownloadLandsWholeOrNotAtAll)
{
    const struct {
        const char* name;
        const char* variable;
        int at;  // the stand-in's call that fails: 1 is the listing, 2 the download
    } faults[] = {{"killed", "CRV_SHIM_KILL_AT", 2}, {"disk full", "CRV_SHIM_DISK_FULL_AT", 1}};
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        start_afresh();
        both("doc.txt", "the first text");
        ASSERT_TRUE(run().ok);
        const QByteArray before = baseline_text();
        remote("doc.txt", "the second text, longer than the first", BASE_TIME + 60);
        for (int i = 0; i < 5; ++i)
            remote(QString("new%1.txt").arg(i), "new file number " + QByteArray::number(i) + " with some text");
        fault_at(f.variable, f.at);
        const Run r = run();
        qunsetenv(f.variable);
        EXPECT_TRUE(fault_used(f.variable));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(baseline_text(), before);
        EXPECT_FALSE(QFileInfo::exists(local + "/.corvanesync-staging"));
        const QByteArray doc = local_text("doc.txt");
        EXPECT_TRUE(doc == "the first text" || doc == remote_text("doc.txt")) << doc.toStdString();
        for (int i = 0; i < 5; ++i) {
            const QString name = QString("new%1.txt").arg(i);
            const QByteArray got = local_text(name);
            EXPECT_TRUE(got == "<missing>" || got == remote_text(name))
                << name.toStdString() << ": " << got.toStdString();
        }
        // The next run finishes the work.
        const Run next = run();
        EXPECT_TRUE(next.ok) << next.message.toStdString();
        EXPECT_EQ(local_text("doc.txt"), "the second text, longer than the first");
        EXPECT_EQ(local_text("new4.txt"), remote_text("new4.txt"));
    }
}

TEST_F(TwoWaySafety, LeftoversOfAnEarlierRunGoFirst)
{
    // As a run killed with the application leaves them.
    put_file(local + "/.corvanesync-staging/doc.txt", "the fi");
    put_file(local + "/.corvanesync-staging/sub/x.txt", "x");
    remote("doc.txt", "the full text");
    const Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(local_text("doc.txt"), "the full text");
    EXPECT_FALSE(QFileInfo::exists(local + "/.corvanesync-staging"));
    EXPECT_FALSE(QFileInfo::exists(root + "/Docs/.corvanesync-staging"));
    EXPECT_EQ(items().keys(), QStringList{"doc.txt"});
}

// A file first uploaded by two-way has its fingerprint in the baseline, so that a
// same-size edit on Corvane (whose times mean nothing) is seen as an edit.
TEST_F(TwoWaySafety, AnUploadKeepsItsFingerprint)
{
    qputenv("CRV_SHIM_MODTIME_NOW", "1");
    for (const bool deleted_here : {true, false}) {
        SCOPED_TRACE(deleted_here ? "then deleted here" : "kept here");
        start_afresh();
        mine("doc.txt", "version 1");
        mine("other.txt", "keeps this side from being empty");
        ASSERT_TRUE(run().ok);
        EXPECT_EQ(items().value("doc.txt").toObject().value("md5").toString().toLatin1(), md5_base64("version 1"));
        remote("doc.txt", "version 2");
        if (deleted_here)
            QFile::remove(local + "/doc.txt");
        const Run r = run();
        EXPECT_EQ(r.message, "Completed");
        EXPECT_EQ(remote_text("doc.txt"), "version 2");
        EXPECT_EQ(local_text("doc.txt"), "version 2");
        EXPECT_TRUE(conflict_copies(local, "doc.txt").empty());
    }
}

// A baseline entry without a fingerprint, facing a Corvane copy with one, may
// have changed there: it comes down, and is never deleted.
TEST_F(TwoWaySafety, AnEntryWithoutFingerprintIsNeverTakenAsUnchanged)
{
    qputenv("CRV_SHIM_MODTIME_NOW", "1");
    const QString entry = R"({"size": 9, "mtime": 1714557600.0})";
    write_baseline(QString(R"({"version": 2, "initialized": true, "items": {"gone.txt": %1, "kept.txt": %1}})")
                       .arg(entry)
                       .toUtf8());
    mine("kept.txt", "version 1");
    remote("kept.txt", "version 2");
    remote("gone.txt", "version 2");
    const Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(remote_text("gone.txt"), "version 2");
    EXPECT_EQ(local_text("gone.txt"), "version 2");
    EXPECT_EQ(local_text("kept.txt"), "version 2");
    EXPECT_EQ(remote_text("kept.txt"), "version 2");
}

// Equal size and time are not equal content when a side changed: a local edit
// of the same size, saved in the second of a touch on Corvane, goes up.
TEST_F(TwoWaySafety, AnEditInTheSecondOfATouchThereGoesUp)
{
    both("doc.txt", "version 1");
    ASSERT_TRUE(run().ok);
    remote("doc.txt", "version 1", BASE_TIME + 100.2);
    mine("doc.txt", "version 2", BASE_TIME + 100.7);
    const Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(remote_text("doc.txt"), "version 2");
    EXPECT_EQ(local_text("doc.txt"), "version 2");
    EXPECT_EQ(items().value("doc.txt").toObject().value("md5").toString().toLatin1(), md5_base64("version 2"));
}

// Where Corvane gives neither times nor fingerprints, two copies of one size are
// told apart by their bytes: alike, nothing moves; else both are kept. A compare
// cut short by a full disk or a kill tells nothing and keeps every file as it was.
TEST_F(TwoWaySafety, CopiesOfOneSizeWithoutTimesOrFingerprintsAreComparedByTheirBytes)
{
    qputenv("CRV_SHIM_MODTIME_NOW", "1");
    qputenv("CRV_SHIM_NO_HASH", "1");
    const struct {
        const char* name;
        const char* variable;
        int at;  // the stand-in's call that fails: 1 is the listing, 2 the compare
    } faults[] = {
        {"no fault", nullptr, 0}, {"disk full", "CRV_SHIM_DISK_FULL_AT", 1}, {"killed", "CRV_SHIM_KILL_AT", 2}};
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        start_afresh();
        both("same.txt", "one text");
        both("empty.txt", "");
        mine("differ.txt", "mine text");
        remote("differ.txt", "their txt");
        if (f.variable) {
            fault_at(f.variable, f.at);
            const Run r = run();
            qunsetenv(f.variable);
            EXPECT_TRUE(fault_used(f.variable));
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(QFileInfo::exists(RCloneWrapperTestAccess::two_way_state_path(*w, local, "/Docs")));
            // Each text is still whole under its name, or kept beside it; no cut copy anywhere.
            QList<QByteArray> held;
            for (const QString& side : {local, root + "/Docs"}) {
                held << read(side + "/differ.txt") << read(side + "/same.txt");
                for (const auto& kv : conflict_copies(side, "differ.txt"))
                    held << kv.second;
            }
            EXPECT_TRUE(held.contains("mine text") && held.contains("their txt"));
            for (const QByteArray& text : std::as_const(held))
                EXPECT_TRUE(text == "mine text" || text == "their txt" || text == "one text") << text.toStdString();
            EXPECT_TRUE(conflict_copies(local, "same.txt").empty());
        }
        const Run r = run();
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        if (!f.variable) {
            EXPECT_EQ(r.message, "Completed \u00b7 kept both copies of 1 file changed on both sides");
        }
        EXPECT_TRUE(conflict_copies(local, "same.txt").empty());
        EXPECT_TRUE(conflict_copies(root + "/Docs", "same.txt").empty());
        EXPECT_EQ(items().value("same.txt").toObject().value("md5").toString().toLatin1(), md5_base64("one text"));
        for (const QString& side : {local, root + "/Docs"}) {
            EXPECT_EQ(read(side + "/differ.txt"), "mine text");
            const auto kept = conflict_copies(side, "differ.txt");
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(kept.begin()->second, "their txt");
        }
        // Then a same-size edit here goes up, told from the baseline's fingerprint.
        mine("same.txt", "two text", BASE_TIME + 60);
        EXPECT_TRUE(run().ok);
        EXPECT_EQ(remote_text("same.txt"), "two text");
    }
}

// A folder that cannot be read is not an empty folder: nothing under it is
// deleted on Corvane, its baseline entries stay, and the run says so.
TEST_F(TwoWaySafety, AFolderThatCannotBeReadIsLeftAlone)
{
    both("top.txt", "top");
    both("sub/a.txt", "a");
    both("sub/deep/b.txt", "b");
    ASSERT_TRUE(run().ok);
    make_unreadable("sub");
    remote("sub/a.txt", "edited on Corvane", BASE_TIME + 50);
    remote("sub/new.txt", "new on Corvane");
    Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, "1 path was left alone: sub (a folder that could not be read on this computer)");
    EXPECT_EQ(remote_text("sub/deep/b.txt"), "b");
    EXPECT_EQ(remote_text("sub/a.txt"), "edited on Corvane");
    EXPECT_EQ(items().keys(), (QStringList{"sub/a.txt", "sub/deep/b.txt", "top.txt"}));

    // The job's result says it too.
    QSignalSpy job(w.get(), &RCloneWrapper::syncJobFinished);
    w->sync_pair(local, "/Docs", 2);
    ASSERT_EQ(job.size(), 1);
    EXPECT_TRUE(job[0][2].toBool());
    EXPECT_EQ(job[0][3].toString(), "1 path was left alone: sub (a folder that could not be read on this computer)");

    make_readable("sub");
    r = run();
    EXPECT_EQ(r.message, "Completed");
    EXPECT_EQ(local_text("sub/a.txt"), "edited on Corvane");
    EXPECT_EQ(local_text("sub/new.txt"), "new on Corvane");

    // The whole local folder: everything stays, and no side reads as empty.
    make_unreadable("");
    r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, "1 path was left alone: " + local + " (a folder that could not be read on this computer)");
    EXPECT_EQ(remote_text("top.txt"), "top");
    make_readable("");
}

// Filters that judge each side by what it holds there hide a file on one side
// only: the file is left alone on both, never deleted on the other, and the run
// tells it as kept out on purpose, not as a path of unknown state.
TEST_F(TwoWaySafety, AOneSidedFilterLeavesTheFileAlone)
{
    const struct {
        const char* name;
        const char* args;
        std::function<void()> change;
    } cases[] = {
        {"marker here", "--exclude-if-present .nosync", [&] { mine("d/.nosync", ""); }},
        {"marker there", "--exclude-if-present .nosync", [&] { remote("d/.nosync", ""); }},
        {"grown here", "--max-size 20B", [&] { mine("d/a.txt", "now longer than twenty bytes", BASE_TIME + 60); }},
        {"grown there", "--max-size=20B", [&] { remote("d/a.txt", "now longer than twenty bytes", BASE_TIME + 60); }},
        {"young here", "--min-age 1h", [&] { mine("d/a.txt", "just edited", QDateTime::currentSecsSinceEpoch()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w->set_extra_args("");
        start_afresh();
        both("d/a.txt", "a");
        both("keep.txt", "k");
        ASSERT_TRUE(run().ok);
        w->set_extra_args(c.args);
        c.change();
        const QByteArray here = local_text("d/a.txt"), there = remote_text("d/a.txt");
        const Run r = run();
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(r.message, "Completed \u00b7 1 file is kept out by your filters");
        EXPECT_EQ(local_text("d/a.txt"), here);
        EXPECT_EQ(remote_text("d/a.txt"), there);
        EXPECT_TRUE(items().contains("d/a.txt"));
    }
    w->set_extra_args("");
}

// A path left alone keeps its baseline entry while no side lists it: here gone on this
// computer and hidden on Corvane by a one-sided filter. A conflict copy never takes its
// name, on either side, though no listing and no local file holds it: moved there on
// Corvane it would overwrite the hidden file, and its record would meet the kept entry.
TEST_F(TwoWaySafety, AConflictCopyNeverTakesTheNameOfAPathLeftAlone)
{
    const struct {
        const char* name;
        bool local_wins;
    } cases[] = {{"Corvane's copy kept", true}, {"this computer's copy kept", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w->set_extra_args("");
        start_afresh();
        // The names the conflict copy would take first, for every minute the runs may reach.
        const QDateTime start = QDateTime::currentDateTime();
        QStringList aside;
        for (int m = 0; m < 3; ++m)
            aside << "doc (conflict " + QLocale::c().toString(start.addSecs(60 * m), "yyyy-MM-dd HHmm") + ").txt";
        both("doc.txt", "base");
        for (const QString& rel : std::as_const(aside))
            both(rel, "set aside");
        ASSERT_TRUE(run().ok);
        const QJsonObject before = items();

        w->set_extra_args("--max-size 20B");
        for (const QString& rel : std::as_const(aside)) {
            QFile::remove(local + '/' + rel);
            remote(rel, "grown on Corvane past twenty bytes", BASE_TIME + 60);
        }
        mine("doc.txt", "edited here", BASE_TIME + (c.local_wins ? 90 : 30));
        remote("doc.txt", "edited there!", BASE_TIME + (c.local_wins ? 30 : 90));
        Run r = run();
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(
            r.message,
            "Completed \u00b7 kept both copies of 1 file changed on both sides \u00b7 3 files are kept out by your "
            "filters");
        const QByteArray winner = c.local_wins ? "edited here" : "edited there!";
        const QByteArray loser = c.local_wins ? "edited there!" : "edited here";
        QString copy;
        for (const QString& side : {local, root + "/Docs"}) {
            SCOPED_TRACE(side.toStdString());
            QStringList names = QDir(side).entryList(QDir::Files);
            EXPECT_EQ(read(side + "/doc.txt"), winner);
            names.removeOne("doc.txt");
            for (const QString& rel : std::as_const(aside))
                names.removeOne(rel);
            ASSERT_EQ(names.size(), 1) << names.join(", ").toStdString();
            EXPECT_TRUE(names[0].startsWith("doc (conflict ")) << names[0].toStdString();
            EXPECT_EQ(read(side + '/' + names[0]), loser);
            EXPECT_TRUE(copy.isEmpty() || copy == names[0]);
            copy = names[0];
        }
        for (const QString& rel : std::as_const(aside)) {
            EXPECT_FALSE(QFileInfo::exists(local + '/' + rel)) << rel.toStdString();
            EXPECT_EQ(remote_text(rel), "grown on Corvane past twenty bytes") << rel.toStdString();
        }
        // The kept entries are the last baseline's, beside the copy's own.
        QJsonObject after = items();
        EXPECT_TRUE(after.contains(copy));
        after.remove(copy);
        EXPECT_EQ(after.keys(), before.keys());
        for (const QString& rel : std::as_const(aside))
            EXPECT_EQ(after.value(rel), before.value(rel)) << rel.toStdString();

        // Nothing is left to do while the filter holds.
        const QJsonObject kept = settled(items());
        r = run();
        EXPECT_EQ(r.message, "Completed \u00b7 3 files are kept out by your filters");
        EXPECT_EQ(subcommands(), QStringList());
        EXPECT_EQ(settled(items()), kept);

        // Without it, the edit on Corvane wins over the old deletion here.
        w->set_extra_args("");
        r = run();
        EXPECT_EQ(r.message, "Completed");
        for (const QString& rel : std::as_const(aside))
            EXPECT_EQ(local_text(rel), "grown on Corvane past twenty bytes") << rel.toStdString();
        EXPECT_EQ(run().message, "Completed");
        EXPECT_EQ(subcommands(), QStringList());
    }
    w->set_extra_args("");
}

// A path a filter hides on both sides alike is out of the run, and nothing is said of it;
// a file it hides here is not even read.
TEST_F(TwoWaySafety, AFilterThatHidesBothSidesIsQuiet)
{
    both("a.txt", "a");
    both("b.txt", "b");
    ASSERT_TRUE(run().ok);
    put_file(tmp.filePath("only-a"), "a.txt\n");
    w->set_extra_args("--files-from " + tmp.filePath("only-a"));
    mine("a.txt", "edited", BASE_TIME + 40);
    mine("hidden.txt", "never read");
    // Asked from the readers' threads.
    QMutex reading;
    QStringList read;
    crv::rclone::set_refusal_for_tests([&](const QByteArray& path) {
        const QMutexLocker lock(&reading);
        read << QFile::decodeName(path).section('/', -1);
        return false;
    });
    const Run r = run();
    crv::rclone::set_refusal_for_tests({});
    w->set_extra_args("");
    EXPECT_TRUE(read.contains("a.txt")) << read.join(' ').toStdString();
    EXPECT_FALSE(read.contains("hidden.txt"));
    EXPECT_EQ(r.message, "Completed");
    EXPECT_EQ(remote_text("a.txt"), "edited");
    EXPECT_EQ(remote_text("b.txt"), "b");
    EXPECT_EQ(local_text("b.txt"), "b");
}

// A name rclone cannot give back as it is (invalid UTF-8, "‛") is left alone;
// the rest of the run completes and writes its baseline.
TEST_F(TwoWaySafety, ANameThatCannotBeMatchedIsLeftAloneAndTheRestCompletes)
{
    put_raw(QFile::encodeName(local) + "/bad\xff.txt", "bad");
    mine("quote\u201bx.txt", "quote");
    mine("good.txt", "good");
    remote("there.txt", "there");
    // rclone lists this one with U+FFFD, a name it then cannot find.
    put_raw(QFile::encodeName(root) + "/Docs/also bad\xfe.txt", "also bad");
    const Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(r.message.startsWith("3 paths were left alone: ")) << r.message.toStdString();
    EXPECT_TRUE(r.message.contains("quote\u201bx.txt (its name cannot be used by rclone)")) << r.message.toStdString();
    EXPECT_EQ(remote_text("good.txt"), "good");
    EXPECT_EQ(local_text("there.txt"), "there");
    EXPECT_EQ(remote_text("quote\u201bx.txt"), "<missing>");
    EXPECT_EQ(items().keys(), (QStringList{"good.txt", "there.txt"}));
}

// As rclone bisync's --max-delete: a run that would delete more than half of a
// side (and more than 10 files) deletes nothing until the person says so once.
TEST_F(TwoWaySafety, AMassDeletionWaitsForThePerson)
{
    for (int i = 0; i < 24; ++i)
        both(QString("f%1.txt").arg(i, 2, 10, QChar('0')), "content " + QByteArray::number(i));
    ASSERT_TRUE(run().ok);
    QSignalSpy held(&w->parts().two_way, &crv::rclone::WrapperTwoWay::held);
    // Exactly half is not more than half.
    for (int i = 0; i < 12; ++i)
        QFile::remove(local + QString("/f%1.txt").arg(i, 2, 10, QChar('0')));
    Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(held.isEmpty());
    EXPECT_EQ(QDir(root + "/Docs").entryList(QDir::Files).size(), 12);

    // Corvane loses 11 of its 12 files: this computer keeps its copies.
    for (int i = 12; i < 23; ++i)
        QFile::remove(root + QString("/Docs/f%1.txt").arg(i));
    const QByteArray before = baseline_text();
    r = run();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Two-way sync stopped because it would delete 11 of the 12 files on this computer. "
                         "Nothing was changed.");
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held[0], (QList<QVariant>{local, "/Docs", 11, "this computer"}));
    EXPECT_EQ(QDir(local).entryList(QDir::Files).size(), 12);
    EXPECT_EQ(baseline_text(), before);

    // Leave for another pair is no leave for this one, and a leave for fewer
    // files than the run would delete is asked again.
    RCloneWrapperTestAccess::allow_mass_delete(*w, local, "/Other", 11);
    EXPECT_FALSE(run().ok);
    RCloneWrapperTestAccess::allow_mass_delete(*w, local, "/Docs", 10);
    EXPECT_FALSE(run().ok);
    ASSERT_EQ(held.size(), 3);
    EXPECT_EQ(held[2], (QList<QVariant>{local, "/Docs", 11, "this computer"}));
    EXPECT_EQ(QDir(local).entryList(QDir::Files).size(), 12);
    // With the person's leave for the 11 files the next run deletes, into the desktop trash.
    RCloneWrapperTestAccess::allow_mass_delete(*w, local, "/Docs", 11);
    r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, "Completed \u00b7 deleted 11 files");  // the row then says more than "Up to date"
    EXPECT_EQ(QDir(local).entryList(QDir::Files), QStringList{"f23.txt"});
    QList<QByteArray> trash = trashed();
    std::sort(trash.begin(), trash.end());
    QList<QByteArray> want;
    for (int i = 12; i < 23; ++i)
        want << "content " + QByteArray::number(i);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(trash, want);
}

// A listing that misses rows (a server that answers short) deletes nothing here:
// every file about to be deleted is looked up again first.
TEST_F(TwoWaySafety, AShortListingDeletesNothingHere)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        both(name, QByteArray("text of ") + name);
    ASSERT_TRUE(run().ok);
    put_file(tmp.filePath("drop"), "");
    qputenv("CRV_SHIM_LSJSON_DROP", tmp.filePath("drop").toUtf8());
    Run r = run();
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("drop")));
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(r.message.startsWith("2 paths were left alone: ")) << r.message.toStdString();
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        EXPECT_EQ(local_text(name), QByteArray("text of ") + name);

    // An edit here never replaces a Corvane file the listing did not show.
    mine("a.txt", "edited here", BASE_TIME + 30);
    mine("b.txt", "edited here", BASE_TIME + 30);
    remote("a.txt", "edited there", BASE_TIME + 40);
    remote("b.txt", "edited there", BASE_TIME + 40);
    put_file(tmp.filePath("drop"), "");
    r = run();
    qunsetenv("CRV_SHIM_LSJSON_DROP");
    for (const char* name : {"a.txt", "b.txt"})
        EXPECT_EQ(remote_text(name), "edited there") << name;
    r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    for (const char* name : {"a.txt", "b.txt"}) {
        EXPECT_EQ(conflict_copies(local, name).size(), 1u) << name;
        EXPECT_EQ(local_text(name), remote_text(name)) << name;
    }
}

TEST_F(TwoWaySafety, TheJobResultTellsOfKeptCopies)
{
    mine("doc.txt", "here", BASE_TIME + 10);
    remote("doc.txt", "there", BASE_TIME);
    QSignalSpy job(w.get(), &RCloneWrapper::syncJobFinished);
    w->sync_pair(local, "/Docs", 2);
    ASSERT_EQ(job.size(), 1);
    EXPECT_TRUE(job[0][2].toBool());
    EXPECT_EQ(job[0][3].toString(), "kept both copies of 1 file changed on both sides");
    w->sync_pair(local, "/Docs", 2);
    EXPECT_EQ(job[1][3].toString(), "");
}

// The remote listing is read as it comes: a listing past the bound of a short
// command's output is read whole, and a failed one says why.
TEST_F(TwoWaySafety, ALargeListingIsReadAsItComes)
{
    const QString listing = tmp.filePath("listing.json");
    {
        QFile f(listing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[\n");
        const QByteArray folder(120, 'f');
        for (int i = 0; i < 140000; ++i)
            f.write(
                R"({"Path":")" + folder + "/file" + QByteArray::number(i) +
                R"(.txt","Name":"x","Size":12,"MimeType":"text/plain","ModTime":"2024-05-01T10:00:00Z","IsDir":false})" +
                (i + 1 < 140000 ? ",\n" : "\n"));
        f.write("]\n");
        ASSERT_GT(f.size(), RCloneWrapper::MAX_OUTPUT_BYTES);
    }
    const QString program = tmp.filePath("cat-rclone");
    put_file(program, "#!/bin/bash\ncat \"$LISTING\"\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("LISTING", listing.toUtf8());
    RCloneWrapper fake(program);
    const auto tree = RCloneWrapperTestAccess::_remote_tree(fake, "/Docs");
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->size(), 140000u);

    static QStringList logged;
    logged.clear();
    const QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; });
    qputenv("CRV_SHIM_FAIL_LSJSON", "1:ERROR : Docs: error listing: permission denied");
    const Run r = run();
    qunsetenv("CRV_SHIM_FAIL_LSJSON");
    qInstallMessageHandler(before);
    EXPECT_EQ(r.message, "Could not list remote folder: ERROR : Docs: error listing: permission denied");
    EXPECT_TRUE(
        logged.contains("Two-way " + local.section('/', -1) +
                        " failed: Could not list remote folder: ERROR : Docs: error listing: permission denied"))
        << logged.join('\n').toStdString();
}

// Our spelling of local names is rclone's: what its local backend lists for each
// name, and what it brings back from that spelling. Names we give no spelling
// are those rclone cannot bring back.
TEST(RcloneNames, AreSpelledAsTheLocalBackendSpellsThem)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray src = QFile::encodeName(tmp.filePath("src")), dst = QFile::encodeName(tmp.filePath("dst"));
    ASSERT_EQ(::mkdir(src.constData(), 0755), 0);
    const QList<QByteArray> names{"plain.txt",
                                  "line\nbreak",
                                  "tab\there",
                                  "cr\rx",
                                  "del\x7fx",
                                  "\x01start",
                                  "look\xe2\x90\x8a"
                                  "alike",
                                  "zero\xe2\x90\x80",
                                  "quote\xe2\x80\x9bx",
                                  "bad\xffname",
                                  "full stop \xef\xbc\x8e",
                                  " lead",
                                  "trail ",
                                  "caf\xc3\xa9"};
    for (const QByteArray& n : names)
        TwoWayTest::put_raw(src + '/' + n, "content of " + n);
    QProcess ls;
    ls.start(QStringLiteral(CRV_RCLONE_SHIM),
             {"lsjson", QFile::decodeName(src), "--files-only", "--no-modtime", "--no-mimetype"});
    ASSERT_TRUE(ls.waitForFinished(30000));
    crv::rclone::FileTree listed;
    ASSERT_TRUE(crv::rclone::read_listing(ls.readAllStandardOutput(), listed, nullptr));
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(names.size()));
    QStringList spelled;
    for (const QByteArray& n : names) {
        const std::optional<QString> ours = crv::rclone::rclone_name_of_local(n);
        if (!ours)
            continue;
        EXPECT_TRUE(listed.count(*ours)) << n.toStdString();
        EXPECT_EQ(crv::rclone::local_name_of_rclone(*ours).value_or("<none>"), n);
        spelled << *ours;
    }
    EXPECT_EQ(spelled.size(), names.size() - 2);
    // rclone brings back every file by the names it listed, but those we cannot spell.
    QStringList all;
    for (const auto& kv : listed)
        all << kv.first;
    TwoWayTest::put_raw(QFile::encodeName(tmp.filePath("list")), all.join('\n').toUtf8() + '\n');
    QProcess copy;
    copy.start(QStringLiteral(CRV_RCLONE_SHIM),
               {"copy", QFile::decodeName(src), QFile::decodeName(dst), "--files-from-raw", tmp.filePath("list")});
    ASSERT_TRUE(copy.waitForFinished(60000));
    for (const QByteArray& n : names) {
        const bool back = ::access((dst + '/' + n).constData(), F_OK) == 0;
        EXPECT_EQ(back, crv::rclone::rclone_name_of_local(n).has_value()) << n.toStdString();
    }
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(tmp.path()).toStdString()), ec);
}
