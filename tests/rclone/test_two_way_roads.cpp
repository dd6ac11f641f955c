// Two-way runs on the roads where an edit used to be missed or a pair stuck: a
// same-size edit within the synced second or during its own upload, a stand-in
// whose clock is not this computer's, links, a file where the other side has a
// folder, and a baseline that cannot be read.
#include "two_way_fixture.h"

#include "rclone/two_way_transfer.h"
#include "support/time_scale.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace {

// Writes `data` and gives the file the modification time it had before, to the nanosecond:
// only the change time tells the edit.
void rewrite_keeping_time(const QString& path, const QByteArray& data)
{
    struct stat before {};
    const QByteArray p = QFile::encodeName(path);
    ASSERT_EQ(::stat(p.constData(), &before), 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.constData(), times, 0), 0);
}

}  // namespace

class TwoWayRoads : public TwoWayTest {
protected:
    void TearDown() override
    {
        for (const char* v : {"CRV_SHIM_MODTIME_NOW", "CRV_SHIM_NOW_OFFSET", "CRV_SHIM_NO_HASH",
                              "CRV_SHIM_FAIL_BACKEND", "CRV_SHIM_AFTER_TRANSFER", "CRV_SHIM_LSJSON_AWAIT",
                              "CRV_SHIM_LSJSON_FLOOD", "CRV_SHIM_BACKEND_HOLD", "M", "L"})
            qunsetenv(v);
        crv::rclone::set_before_placing_for_tests({});
        TwoWayTest::TearDown();
    }
    // Every file of a side by relative path, links left out.
    static std::map<QString, QByteArray> files_of(const QString& folder)
    {
        std::map<QString, QByteArray> out;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!it.fileInfo().isSymLink() && !path.contains(crv::rclone::STAGING_FOLDER))
                out[QDir(folder).relativeFilePath(path)] = read(path);
        }
        return out;
    }
    void expect_sides_equal() { EXPECT_EQ(files_of(local), files_of(root + "/Docs")); }
    // This process's children, those ended and not yet collected among them.
    static std::set<std::string> children()
    {
        std::set<std::string> out;
        QDirIterator it("/proc/self/task", QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            QFile f(it.next() + "/children");
            if (f.open(QIODevice::ReadOnly))
                for (const QByteArray& pid : f.readAll().simplified().split(' '))
                    if (!pid.isEmpty())
                        out.insert(pid.toStdString());
        }
        return out;
    }
};

// A same-size edit whose modification time is the synced one to the nanosecond
// still changes the file's change time: it goes up, in both kinds of remote times,
// and a later change on Corvane does not replace it unseen.
TEST_F(TwoWayRoads, AnEditWithinTheSyncedSecondGoesUp)
{
    for (const bool now_times : {false, true}) {
        SCOPED_TRACE(now_times ? "times are now" : "real times");
        if (now_times)
            qputenv("CRV_SHIM_MODTIME_NOW", "1");
        const QString rel = now_times ? "now.txt" : "real.txt";
        both(rel, "version 1");
        ASSERT_TRUE(run().ok);
        rewrite_keeping_time(local + '/' + rel, "version 2");
        Run r = run();
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(remote_text(rel), "version 2");
        remote(rel, "version 3 from Corvane", BASE_TIME + 50);
        r = run();
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(local_text(rel), "version 3 from Corvane");
        EXPECT_TRUE(conflict_copies(local, rel).empty());
        qunsetenv("CRV_SHIM_MODTIME_NOW");
    }
}

// The person saves again, same size and time, once rclone has read the file for its
// upload: the next run uploads the newer bytes, whatever came of the first.
TEST_F(TwoWayRoads, AnEditDuringItsOwnUploadGoesUpNextTime)
{
    both("doc.txt", "v1 base");
    ASSERT_TRUE(run().ok);
    mine("doc.txt", "v2 here", BASE_TIME + 50);
    qputenv("M", tmp.filePath("late-edit").toUtf8());
    qputenv("L", local.toUtf8());
    qputenv("CRV_SHIM_AFTER_TRANSFER",
            R"([ -e "$M" ] || { touch "$M"; touch -r "$L/doc.txt" "$M"; printf 'v3 here' >"$L/doc.txt";)"
            R"( touch -r "$M" "$L/doc.txt"; })");
    Run r = run();
    qunsetenv("CRV_SHIM_AFTER_TRANSFER");
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    ASSERT_TRUE(QFileInfo::exists(tmp.filePath("late-edit")));
    EXPECT_EQ(remote_text("doc.txt"), "v2 here");

    r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(remote_text("doc.txt"), "v3 here");
    EXPECT_EQ(local_text("doc.txt"), "v3 here");
    EXPECT_TRUE(conflict_copies(local, "doc.txt").empty());
    r = run();
    EXPECT_EQ(subcommands(), QStringList());
}

// The person saves the file again while the run reads it for its fingerprint, here the edit
// Corvane already holds: the bytes read are not the ones the listed stamp stands for, so
// the path waits for the next run, its baseline entry as it was, and is then synced.
TEST_F(TwoWayRoads, AnEditWhileTheRunReadsTheFileWaitsForTheNextRun)
{
    both("doc.txt", "v1 edit");
    ASSERT_TRUE(run().ok);
    const QJsonObject before = baseline().value("items").toObject().value("doc.txt").toObject();
    remote("doc.txt", "v2 edit", BASE_TIME + 50);
    mine("doc.txt", "v3 edit", BASE_TIME + 60);
    const QByteArray path = QFile::encodeName(local + "/doc.txt");
    std::atomic<bool> saved{false};
    crv::rclone::set_refusal_for_tests([&](const QByteArray& p) {
        if (p == path && !saved.exchange(true))
            put_file(local + "/doc.txt", "v2 edit", BASE_TIME + 70);
        return false;
    });
    Run r = run();
    crv::rclone::set_refusal_for_tests({});
    ASSERT_TRUE(saved);
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(r.message.contains("doc.txt (changed during the run)")) << r.message.toStdString();
    EXPECT_EQ(baseline().value("items").toObject().value("doc.txt").toObject(), before);

    r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(local_text("doc.txt"), "v2 edit");
    EXPECT_EQ(remote_text("doc.txt"), "v2 edit");
    EXPECT_TRUE(conflict_copies(local, "doc.txt").empty());
    // What the baseline now records is the file as it stands.
    const QJsonObject entry = baseline().value("items").toObject().value("doc.txt").toObject();
    struct stat st {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    const crv::rclone::LocalStamp now = crv::rclone::local_stamp(st);
    EXPECT_EQ(entry.value("stat").toArray(),
              (QJsonArray{QString::number(now.mtime_ns), QString::number(now.ctime_ns), QString::number(now.inode)}));
    EXPECT_EQ(QByteArray::fromBase64(entry.value("md5").toString().toLatin1()),
              QCryptographicHash::hash("v2 edit", QCryptographicHash::Md5));
}

// Saved once more after the run checked the file and before rclone read it, then the listed
// bytes back once it was copied: what went up is neither what the baseline would record nor
// what the file holds. The next run must not take the file for unchanged and bring Corvane's
// copy down over the person's last save.
TEST_F(TwoWayRoads, AnUploadOfOtherBytesThanListedLosesNoSave)
{
    both("doc.txt", "v1 base");
    ASSERT_TRUE(run().ok);
    mine("doc.txt", "v2 here", BASE_TIME + 50);
    qputenv("M", tmp.filePath("saved").toUtf8());
    qputenv("L", local.toUtf8());
    qputenv("CRV_SHIM_BEFORE_TRANSFER", R"([ -e "$M" ] || printf 'v3 here' >"$L/doc.txt")");
    qputenv("CRV_SHIM_AFTER_TRANSFER", R"([ -e "$M" ] || { touch "$M"; printf 'v2 here' >"$L/doc.txt"; })");
    Run r = run();
    qunsetenv("CRV_SHIM_BEFORE_TRANSFER");
    qunsetenv("CRV_SHIM_AFTER_TRANSFER");
    ASSERT_TRUE(QFileInfo::exists(tmp.filePath("saved")));
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(remote_text("doc.txt"), "v3 here");

    EXPECT_TRUE(r.message.contains("doc.txt (changed during the run)")) << r.message.toStdString();

    // Neither save is lost: the last one stands at the name, the other beside it.
    r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(local_text("doc.txt"), "v2 here");
    EXPECT_EQ(remote_text("doc.txt"), "v2 here");
    const std::map<QString, QByteArray> kept = conflict_copies(local, "doc.txt");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.begin()->second, "v3 here");
    EXPECT_EQ(conflict_copies(root + "/Docs", "doc.txt"), kept);
    r = run();
    EXPECT_EQ(subcommands(), QStringList());
}

// The person saves while Corvane's newer copy is put at the file's name, after the
// last check of the name and before the download takes it: in place, or as editors
// do, by a rename over the name. The save stays at its name and waits for the next
// run, which keeps both copies.
TEST_F(TwoWayRoads, ASaveWhileADownloadIsPlacedIsKept)
{
    const struct {
        const char* name;
        bool by_rename;
    } saves[] = {{"in place", false}, {"by a rename over the name", true}};
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        const QString rel = save.by_rename ? "renamed.txt" : "in_place.txt";
        both(rel, "v1 base");
        ASSERT_TRUE(run().ok);
        remote(rel, "v2 from Corvane", BASE_TIME + 50);
        const QByteArray path = QFile::encodeName(local + '/' + rel);
        std::atomic<bool> saved{false};
        crv::rclone::set_before_placing_for_tests([&](const QByteArray& target) {
            if (target != path || saved.exchange(true))
                return;
            if (!save.by_rename) {
                put_raw(path, "v3 saved here");
                return;
            }
            const QByteArray temp = path + ".saving";
            put_raw(temp, "v3 saved here");
            ASSERT_EQ(::rename(temp.constData(), path.constData()), 0);
        });
        Run r = run();
        crv::rclone::set_before_placing_for_tests({});
        ASSERT_TRUE(saved);
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_TRUE(r.message.contains(rel + " (changed during the run)")) << r.message.toStdString();
        EXPECT_EQ(local_text(rel), "v3 saved here");
        EXPECT_EQ(remote_text(rel), "v2 from Corvane");

        r = run();
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        const std::map<QString, QByteArray> here = conflict_copies(local, rel);
        ASSERT_EQ(here.size(), 1u);
        EXPECT_EQ(here, conflict_copies(root + "/Docs", rel));
        EXPECT_EQ((std::set<QByteArray>{local_text(rel), here.begin()->second}),
                  (std::set<QByteArray>{"v3 saved here", "v2 from Corvane"}));
        EXPECT_EQ(remote_text(rel), local_text(rel));
        r = run();
        EXPECT_EQ(subcommands(), QStringList());
    }
    expect_sides_equal();
}

// A stamp taken in the same tick of the file system's clock as the file's last
// change cannot tell a change in that tick; such an entry is checked by content.
TEST_F(TwoWayRoads, AnEntryRecordedTooSoonIsCheckedByContent)
{
    mine("fresh.txt", "just written");
    ASSERT_TRUE(run().ok);
    QJsonObject items = baseline().value("items").toObject();
    ASSERT_TRUE(items.value("fresh.txt").toObject().value("recheck").toBool());
    // What a change within the tick leaves: the recorded stamp over other bytes.
    const QJsonObject recorded = items.value("fresh.txt").toObject();
    rewrite_keeping_time(local + "/fresh.txt", "also written");
    QJsonObject entry = recorded;
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(local + "/fresh.txt").constData(), &st), 0);
    const crv::rclone::LocalStamp now = crv::rclone::local_stamp(st);
    entry["stat"] =
        QJsonArray{QString::number(now.mtime_ns), QString::number(now.ctime_ns), QString::number(now.inode)};
    items["fresh.txt"] = entry;
    QJsonObject top = baseline();
    top["items"] = items;
    write_baseline(QJsonDocument(top).toJson(QJsonDocument::Compact));
    const Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(remote_text("fresh.txt"), "also written");
}

// The stand-in's "now" stands for Corvane's times, its clock ahead of or behind
// this computer's: whether times mean anything is asked of the remote's kind, and,
// where that cannot be read, of the listing. A change on one side only never
// makes a conflict copy, and files at rest are never copied.
struct Clock {
    int offset;
    bool hashes;
    bool kind_known;
};

class TwoWayClock : public TwoWayRoads, public ::testing::WithParamInterface<Clock> {};

TEST_P(TwoWayClock, NeverMakesAOneSidedChangeAConflict)
{
    const Clock c = GetParam();
    qputenv("CRV_SHIM_MODTIME_NOW", "1");
    qputenv("CRV_SHIM_NOW_OFFSET", QByteArray::number(c.offset));
    if (!c.hashes)
        qputenv("CRV_SHIM_NO_HASH", "1");
    if (!c.kind_known)
        qputenv("CRV_SHIM_FAIL_BACKEND", "1:unknown command");
    for (const char* f : {"a.txt", "b.txt", "c.txt"})
        both(f, f);
    ASSERT_TRUE(run().ok);
    Run r = run();
    EXPECT_EQ(r.message, "Completed");
    EXPECT_EQ(subcommands(), QStringList());
    mine("a.txt", "edited here", BASE_TIME + 40);
    remote("b.txt", "edited on Corvane", BASE_TIME + 40);
    r = run();
    EXPECT_EQ(r.message, "Completed");
    EXPECT_EQ(remote_text("a.txt"), "edited here");
    EXPECT_EQ(local_text("b.txt"), "edited on Corvane");
    EXPECT_EQ(run().message, "Completed");
    EXPECT_EQ(subcommands(), QStringList());
    expect_sides_equal();
    EXPECT_EQ(files_of(local).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Skew, TwoWayClock,
                         ::testing::Values(Clock{3, true, true}, Clock{3, false, true}, Clock{-3, true, true},
                                           Clock{-3, false, true}, Clock{60, true, true}, Clock{60, false, true},
                                           Clock{-60, true, true}, Clock{-60, false, true}, Clock{3, false, false},
                                           Clock{-60, false, false}),
                         [](const auto& info) {
                             const Clock& c = info.param;
                             return (c.offset < 0 ? "Behind" : "Ahead") + std::to_string(std::abs(c.offset)) +
                                    (c.hashes ? "WithMd5" : "WithoutMd5") + (c.kind_known ? "" : "KindUnknown");
                         });

// Whether Corvane keeps times is asked of rclone once and kept while the remote's
// configuration stays (a first run against an empty Corvane learns it too); a listing
// that contradicts the kept answer is asked about again, so a remote whose times turn
// into the moment of listing is never misread.
TEST_F(TwoWayRoads, TheRemotesKindIsAskedOnlyWhenItMayHaveChanged)
{
    qputenv("CRV_SHIM_NO_HASH", "1");
    mine("a.txt", "aaaa", BASE_TIME);
    mine("b.txt", "bbbb", BASE_TIME + 100);
    mine("c.txt", "cccc", BASE_TIME + 200);
    auto edit_config = [&](const QByteArray& from, const QByteArray& to) {
        QByteArray text = read(config);
        ASSERT_TRUE(text.contains(from));
        put_file(config, text.replace(from, to));
    };
    const struct {
        const char* what;
        std::function<void()> change;
        bool asked;
        std::function<void()> check;
    } steps[] = {
        {"Corvane is empty: nothing depends on its times, asked beside the listing for the next run", [] {}, true,
         [] {}},
        {"the first listing with files", [] {}, false, [] {}},
        {"nothing changed", [] {}, false, [&] { EXPECT_EQ(calls().size(), 1) << "the listing alone"; }},
        {"another section of the configuration changes",
         [&] { put_file(config, read(config) + "\n[elsewhere]\ntype = local\n"); }, false, [] {}},
        {"the remote's own section changes",
         [&] { edit_config("type = corvanesync", "type = corvanesync\ndescription = changed"); }, true, [] {}},
        {"Corvane's times turn into the moment of listing, its configuration unchanged",
         [] { qputenv("CRV_SHIM_MODTIME_NOW", "1"); }, true,
         [&] { EXPECT_EQ(subcommands(), QStringList()) << "no time of the moment reads as an edit"; }},
        {"still the moment of listing", [] {}, false, [&] { EXPECT_EQ(subcommands(), QStringList()); }},
        {"real times again, with a same-size edit on Corvane",
         [&] {
             qunsetenv("CRV_SHIM_MODTIME_NOW");
             remote("b.txt", "BBBB", BASE_TIME + 300);
         },
         true, [&] { EXPECT_EQ(local_text("b.txt"), "BBBB"); }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        const Run r = run();
        EXPECT_EQ(r.message, "Completed");
        int asked = 0;
        for (const QStringList& c : calls())
            asked += c.contains("backend") && c.contains("features");
        EXPECT_EQ(asked, s.asked ? 1 : 0);
        s.check();
    }
    expect_sides_equal();
}

// Where no answer is kept, the question whether Corvane keeps times runs beside the
// listing, not after it: the stand-in's listing lists only once the question has
// started. A cancel during the listing ends the question too, and leaves no rclone.
TEST_F(TwoWayRoads, TheRemotesKindIsAskedBesideTheListing)
{
    mine("a.txt", "aaaa", BASE_TIME);
    const QString awaited = log_path + ".await";
    qputenv("CRV_SHIM_LSJSON_AWAIT", "features");
    const struct {
        const char* what;
        QByteArray from, to;  // the change of the remote's section that drops the kept answer
    } cases[] = {
        {"Corvane is empty", "", ""},
        {"Corvane holds the file", "type = corvanesync", "type = corvanesync\ndescription = one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_file(config, read(config).replace(c.from, c.to));
        QFile::remove(awaited);
        const Run r = run();
        EXPECT_EQ(r.message, "Completed");
        EXPECT_EQ(read(awaited).split('\n').first().toStdString(), "seen") << "the listing went first";
    }
    qunsetenv("CRV_SHIM_LSJSON_AWAIT");

    put_file(config, read(config).replace("description = one", "description = two"));
    qputenv("CRV_SHIM_LSJSON_FLOOD", "1");
    const QString held = tmp.filePath("features.pid");
    qputenv("CRV_SHIM_BACKEND_HOLD", held.toUtf8());
    const std::set<std::string> before = children();
    std::thread stopper([&] {
        crvtest::wait_for([&] { return QFileInfo::exists(held); }, 20, 10);
        w->parts().processes.cancel_runs();
    });
    const Run r = run();
    stopper.join();
    EXPECT_EQ(r.message, "Cancelled");
    EXPECT_TRUE(QFileInfo::exists(held)) << "the question started during the listing";
    EXPECT_EQ(children(), before) << "every rclone ended and collected";
}

// A link is the person's own: not followed, not uploaded, not deleted, nothing is
// carried through it; the run says so once per link and completes with a baseline.
TEST_F(TwoWayRoads, LinksAreLeftAloneAndSaid)
{
    both("kept.txt", "kept");
    both("gone.txt", "gone");
    both("stays.txt", "stays");
    ASSERT_TRUE(run().ok);
    QDir().mkpath(tmp.filePath("elsewhere"));
    put_file(tmp.filePath("elsewhere/target.txt"), "outside");
    ASSERT_TRUE(QFile::link(tmp.filePath("elsewhere/target.txt"), local + "/link.txt"));
    ASSERT_TRUE(QFile::link(tmp.filePath("elsewhere"), local + "/folder link"));
    ASSERT_TRUE(QFile::link(tmp.filePath("nowhere"), local + "/dangling"));
    // Corvane has a file at one link's name and files under the other's.
    remote("dangling", "a file on Corvane");
    remote("folder link/inside.txt", "would land outside the folder");
    QFile::remove(local + "/gone.txt");

    Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, "Completed \u00b7 dangling is a link; links are not synced \u00b7 folder link is a link; "
                         "links are not synced \u00b7 link.txt is a link; links are not synced");
    EXPECT_FALSE(QFileInfo::exists(root + "/Docs/link.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/Docs/gone.txt"));
    EXPECT_EQ(remote_text("dangling"), "a file on Corvane");
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath("elsewhere/inside.txt")));
    EXPECT_EQ(QFileInfo(local + "/link.txt").symLinkTarget(), tmp.filePath("elsewhere/target.txt"));
    EXPECT_TRUE(baseline().value("items").toObject().contains("kept.txt"));
    EXPECT_FALSE(baseline().value("items").toObject().contains("gone.txt"));

    // The pair goes on syncing: a deletion here is carried, the link still stays.
    QFile::remove(local + "/kept.txt");
    r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + "/Docs/kept.txt"));
    EXPECT_EQ(remote_text("dangling"), "a file on Corvane");
    EXPECT_TRUE(QFileInfo(local + "/dangling").isSymLink());
}

// A file on one side where the other side has a folder of that name: both are
// kept, the file under a conflict name; a file the other side only kept while
// this side made it a folder goes as any one-sided delete. One run settles it,
// the next has nothing to do.
TEST_F(TwoWayRoads, AFileAgainstAFolderKeepsBoth)
{
    const struct {
        const char* name;
        bool synced_first;  // "p" is a synced file before the change
        bool folder_here;   // the folder is on this computer, the file on Corvane
        bool file_edited;   // the file's side edited it
        bool conflict;      // the file is kept under a conflict name
    } cases[] = {
        {"new on both sides, file here", false, false, false, true},
        {"new on both sides, file on Corvane", false, true, false, true},
        {"made a folder here", true, true, false, false},
        {"made a folder on Corvane", true, false, false, false},
        {"made a folder here, edited on Corvane", true, true, true, true},
        {"made a folder on Corvane, edited here", true, false, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = QString("case%1").arg(++n), p = dir + "/p";
        const QString folder_side = c.folder_here ? local : root + "/Docs";
        const QString file_side = c.folder_here ? root + "/Docs" : local;
        if (c.synced_first) {
            both(p, "synced");
            ASSERT_TRUE(run().ok);
            QFile::remove(folder_side + '/' + p);
        }
        put_file(folder_side + '/' + p + "/inside.txt", "in the folder", BASE_TIME + 30);
        if (!c.synced_first || c.file_edited)
            put_file(file_side + '/' + p, "the file, edited", BASE_TIME + 20);
        const QByteArray file_content = c.synced_first && !c.file_edited ? "synced" : "the file, edited";

        Run r = run();
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        for (const QString& side : {local, root + "/Docs"}) {
            SCOPED_TRACE(side.toStdString());
            EXPECT_EQ(read(side + '/' + p + "/inside.txt"), "in the folder");
            const auto kept = conflict_copies(side, p);
            if (c.conflict) {
                ASSERT_EQ(kept.size(), 1u);
                EXPECT_EQ(kept.begin()->second, file_content);
            } else {
                EXPECT_TRUE(kept.empty());
            }
        }
        if (!c.conflict && !c.folder_here) {
            EXPECT_EQ(trashed().count(file_content), 1);
        }
        EXPECT_EQ(r.message,
                  c.conflict ? "Completed \u00b7 kept both copies of 1 file changed on both sides" : "Completed");
        r = run();
        EXPECT_EQ(r.message, "Completed");
        EXPECT_EQ(subcommands(), QStringList());
    }
    expect_sides_equal();
}

// An empty folder, which no listing of files shows, against a file of its name:
// the folder stays, the file is kept beside it under a conflict name on both sides.
TEST_F(TwoWayRoads, AFileAgainstAnEmptyFolderKeepsBoth)
{
    both("other.txt", "other");
    QDir().mkpath(local + "/here");
    remote("here", "a file on Corvane");
    QDir().mkpath(root + "/Docs/there");
    mine("there", "a file here");
    Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    // Empty folders are not carried; each stays where it was.
    EXPECT_TRUE(QFileInfo(local + "/here").isDir());
    EXPECT_TRUE(QFileInfo(root + "/Docs/there").isDir());
    for (const QString& side : {local, root + "/Docs"}) {
        SCOPED_TRACE(side.toStdString());
        const auto on_corvane = conflict_copies(side, "here"), from_here = conflict_copies(side, "there");
        ASSERT_EQ(on_corvane.size(), 1u);
        EXPECT_EQ(on_corvane.begin()->second, "a file on Corvane");
        ASSERT_EQ(from_here.size(), 1u);
        EXPECT_EQ(from_here.begin()->second, "a file here");
    }
    r = run();
    EXPECT_EQ(r.message, "Completed");
    EXPECT_EQ(subcommands(), QStringList());
}

// A baseline that is there but cannot be read loses nothing, and the run says why
// it deleted nothing and kept two copies; a first run has nothing to say.
TEST_F(TwoWayRoads, ABaselineThatCannotBeReadIsSaid)
{
    const QString said = "The record of the last sync could not be read; nothing was deleted, and files changed on "
                         "both sides were kept as two copies.";
    both("same.txt", "same");
    mine("differs.txt", "here", BASE_TIME + 10);
    remote("differs.txt", "there!", BASE_TIME);
    Run r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_FALSE(r.message.contains(said)) << r.message.toStdString();

    write_baseline("{\"version\": 3, \"initia");
    QFile::remove(local + "/same.txt");
    r = run();
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, "Completed \u00b7 " + said);
    EXPECT_EQ(local_text("same.txt"), "same");
    EXPECT_EQ(run().message, "Completed");
}
