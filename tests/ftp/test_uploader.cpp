/*
 * Runs the FTPS uploader against a test server and checks three things after a call: the files on
 * the server, the rows in the SQLite index, and the signals sent. The fixture shares a single
 * server across the suite, while SetUp hands out a new remote folder, database and uploader, so
 * row and error counts start from zero. A typical test writes a local tree, logs in, calls start
 * to add a pair and run it, changes the tree and then calls sync_all. Results are read straight
 * after a call, without waiting, because the uploader does its work before it returns. A few tests
 * bring their own server or database where the shared one would get in the way.
 */
#include "base/file_utils.h"
#include <QSignalSpy>
#include <set>

#include "common.h"
#include "ftp/ftps_uploader.h"
#include "ftp/hooks.h"

using namespace crv::ftp;
using namespace crv::test;

namespace {

// One server per test binary run of this suite keeps the tests quick.
class Uploader : public ::testing::Test {
protected:
    // The hooks of a suite are static, so the server has to be a static pointer. The destructor of
    // a test cannot own it, as the next test still needs it running.
    static void SetUpTestSuite()
    {
        server = new FtpsServer();
        ASSERT_TRUE(server->start());
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    // Some tests call this again inside a loop to start a case afresh. The counter keeps rising,
    // giving r1, r2 and so on, so a case finds neither files nor rows of an earlier one. The
    // temporary folder is not renewed, which is why such loops give their local folders different
    // names.
    void SetUp() override
    {
        remote = "r" + std::to_string(++counter);
        server->make_folder(remote);
        db_path = tmp / ("syncfiles-" + remote + ".db");
        up = std::make_unique<FtpsUploader>(nullptr, q(db_path));
        // The spy must be made after the uploader it listens to. It also has to be replaced along
        // with it, since a spy on the earlier uploader would stay silent.
        errors = std::make_unique<QSignalSpy>(up.get(), &FtpsUploader::uploadError);
    }
    // Logs in through the client object and bypasses ftp_connect, which would also load and run
    // the stored pairs and send a login status. A new uploader, or a restarted server, needs this
    // step again.
    void connect_client()
    {
        up->ftp().connect(server->host(), server->port());
        up->ftp().login(server->user(), server->password());
    }
    // Builds a running pair for this test's remote folder. It is not stored anywhere until
    // add_sync_config receives it.
    SyncConfig pair(int type, const std::string& local)
    {
        SyncConfig c;
        c.local_folder = q(local);
        c.remote_folder = q(remote);
        c.backup_type = type;
        c.is_running = true;
        return c;
    }
    // The condition is pasted into the SQL text, so it must be a valid expression. The default of
    // 1 is true for any row and therefore counts the whole table.
    std::int64_t rows(const std::string& where = "1")
    {
        return SyncDb::as_int(up->db().query("SELECT COUNT(*) FROM files WHERE " + where)[0][0]);
    }
    // Joins the messages gathered since SetUp or the last errors->clear(). An empty result thus
    // means that no upload error was reported in that whole stretch, not just by the latest call.
    std::string error_text() const
    {
        std::string all;
        for (const auto& e : *errors)
            all += e.at(0).toString().toStdString() + "\n";
        return all;
    }

    static inline FtpsServer* server = nullptr;
    static inline int counter = 0;
    TempDir tmp;
    std::string remote, db_path;
    std::unique_ptr<FtpsUploader> up;
    std::unique_ptr<QSignalSpy> errors;
};

}  // namespace

TEST_F(Uploader, PairRecordsAndForeignRows)
{
    // The sync-job store may share the file and extend the table; its rows are not ours.
    {
        // Opening the store first creates the tables, so the uploader below meets a database that
        // already has an extra column and a row it did not write. The block closes the store
        // before the uploader opens the file.
        SyncDb store(tmp / "shared.db");
        store.exec("ALTER TABLE sync_configs ADD COLUMN trigger_mode TEXT DEFAULT 'change'");
        store.exec("INSERT INTO sync_configs (local_folder, remote_folder, backup_type, is_running) VALUES ('/job', "
                   "'job', 1, 1)");
    }
    FtpsUploader u(nullptr, q(tmp / "shared.db"));
    QSignalSpy updates(&u, &FtpsUploader::ftp_sync_configs_update);
    SyncConfig a;
    // The values are awkward on purpose: a double quote in the path, and a remote folder with the
    // same name as the size column of the files table. A query that pasted them into its text
    // could break or match the wrong thing.
    a.local_folder = "/l/a\"quoted";
    a.remote_folder = "size";
    a.is_running = true;
    SyncConfig b = a;
    // The two pairs share their local folder, so a lookup, a state change or a removal must match
    // on both folders to hit the right one.
    b.remote_folder = "other";
    u.add_sync_config(a);
    u.add_sync_config(b);
    ASSERT_EQ(updates.size(), 2);
    // The second argument is the position in the list of the pair that changed: 0 and 1 for the
    // two additions, 0 again when the first is stopped, and -1 after a removal, when there is no
    // such position left.
    EXPECT_EQ(updates[0].at(1).toInt(), 0);
    EXPECT_EQ(updates[1].at(1).toInt(), 1);
    auto id = u.get_sync_config_id(a.local_folder, a.remote_folder);
    ASSERT_TRUE(id);
    EXPECT_EQ(SyncDb::as_int(u.db().query("SELECT is_running FROM sync_configs WHERE id = ?", {*id})[0][0]), 1);
    EXPECT_FALSE(u.get_sync_config_id("/job", "job"));  // the store's row
    EXPECT_FALSE(u.get_sync_config_id("/none", "x"));

    u.set_config_running_state(a.local_folder, a.remote_folder, false);
    EXPECT_FALSE(u.sync_configs()[0].is_running);
    EXPECT_EQ(updates.last().at(1).toInt(), 0);

    // Gives the pair an indexed file, so that the count of 0 further down proves that removing a
    // pair takes its file rows along.
    u.db().exec("INSERT INTO files (full_path, rel_path, sync_config_id) VALUES ('x', 'x', ?)", {*id});
    u.remove_sync_config(a.local_folder, a.remote_folder);
    EXPECT_EQ(updates.last().at(1).toInt(), -1);
    EXPECT_EQ(u.sync_configs().size(), 1);
    EXPECT_EQ(SyncDb::as_int(u.db().query("SELECT COUNT(*) FROM files")[0][0]), 0);
    EXPECT_TRUE(u.get_sync_config_id(b.local_folder, b.remote_folder));

    // task_delete goes by list position. With the first pair gone, the second has moved up to 0;
    // after this call the list is empty and the same position is out of range.
    u.task_delete(0);
    EXPECT_TRUE(u.sync_configs().isEmpty());
    EXPECT_THROW(u.task_delete(0), std::out_of_range);
    u.add_sync_config(a);
    u.reset();
    // Only the FTP engine's rows went; the job row and its extra column stay.
    auto left = u.db().query("SELECT local_folder, trigger_mode FROM sync_configs");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(SyncDb::as_text(left[0][0]), "/job");
    EXPECT_EQ(SyncDb::as_text(left[0][1]), "change");
}

// The two free functions under test are given no database, yet their rows turn up in the one the
// fixture's uploader holds. Code that records downloads therefore relies on that shared index.
TEST_F(Uploader, DownloadRecordsKeepTheIndexInStep)
{
    std::string f = tmp / "d/x.txt";
    write_file(f, "");
    // An empty file gets no row and the call returns false. Once the file holds three bytes, the
    // same call adds the row and returns true.
    EXPECT_FALSE(check_if_file_in_syncdb_update(f, tmp / "d"));
    EXPECT_EQ(rows(), 0);
    write_file(f, "abc");
    EXPECT_TRUE(check_if_file_in_syncdb_update(f, tmp / "d"));
    auto r = up->db().query("SELECT rel_path, size, sync_config_id FROM files");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(SyncDb::as_text(r[0][0]), "x.txt");
    EXPECT_EQ(SyncDb::as_int(r[0][1]), 3);
    // The file was recorded without any pair having been added, so its row has no pair id. Queries
    // on this column have to allow for null.
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(r[0][2]));
    // A same-size rewrite with a new time is refreshed too.
    write_file(f, "xyz");
    // Both contents are three bytes long, so the time is the sole difference the index can notice.
    bump_mtime(f);
    check_if_file_in_syncdb_update(f, tmp / "d");
    EXPECT_EQ(SyncDb::as_text(up->db().query("SELECT modified FROM files")[0][0]), file_mtime_text(f));
    // The file is still on disk here: the call drops the row without looking at whether the file
    // exists.
    delete_file_in_syncdb_update(f, tmp / "d");
    EXPECT_EQ(rows(), 0);
}

// First run, an unchanged second run, then changes of every kind, for a mirror pair.
TEST_F(Uploader, MirrorRunUploadsTreeAndFollowsChanges)
{
    const std::string local = tmp / "src";
    write_file(local + "/a.txt", "aaa");
    write_file(local + "/empty.txt", "");
    write_file(local + "/.hidden", "h");
    write_file(local + "/sub dir/b file.txt", "bbbbb");
    write_file(local + "/sub dir/deeper/c.txt", "c");
    fs::create_directories(local + "/emptydir");
    connect_client();
    QSignalSpy ignored(up.get(), &FtpsUploader::fileToIgnore);
    QSignalSpy bytes(up.get(), &FtpsUploader::ftp_bytes_update);
    // start both adds the pair and runs it, so the tree is already on the server when the next
    // line checks it.
    up->start(q(remote), q(local), ONEWAY_SYNC);
    EXPECT_EQ(error_text(), "");
    EXPECT_EQ(server->read_file(remote + "/a.txt"), "aaa");
    EXPECT_EQ(server->read_file(remote + "/.hidden"), "h");
    EXPECT_EQ(server->read_file(remote + "/sub dir/b file.txt"), "bbbbb");
    EXPECT_EQ(server->read_file(remote + "/sub dir/deeper/c.txt"), "c");
    EXPECT_TRUE(server->exists(remote + "/emptydir"));
    EXPECT_FALSE(server->exists(remote + "/empty.txt"));
    // Five files were written, but empty.txt is not sent, which leaves a.txt, .hidden, b file.txt
    // and c.txt: four signals and four file rows. The three folder rows are "sub dir", "sub
    // dir/deeper" and "emptydir", so an empty folder is mirrored although an empty file is not.
    EXPECT_EQ(ignored.size(), 4);
    EXPECT_EQ(rows("is_directory = 1"), 3);
    EXPECT_EQ(rows("is_directory = 0"), 4);

    ignored.clear();
    bytes.clear();
    // Nothing changed since the first run, so the index must be enough to tell that no file has to
    // go out again. Any byte count here would mean a needless upload.
    up->sync_all();
    EXPECT_EQ(ignored.size(), 0);
    EXPECT_EQ(bytes.size(), 0);

    // Same size, new time: new content all the same.
    write_file(local + "/a.txt", "AAA");
    bump_mtime(local + "/a.txt");
    fs::remove(local + "/.hidden");
    fs::remove_all(local + "/sub dir");
    write_file(local + "/new.txt", "n");
    // Runs the one pair with this local folder, unlike sync_all. A folder that belongs to no pair
    // throws, as the last line of the test shows.
    up->sync_start(q(local));
    EXPECT_EQ(error_text(), "");
    EXPECT_EQ(server->read_file(remote + "/a.txt"), "AAA");
    EXPECT_EQ(server->read_file(remote + "/new.txt"), "n");
    EXPECT_FALSE(server->exists(remote + "/.hidden"));
    // The folder goes in the same run: its files are deleted before it.
    EXPECT_FALSE(server->exists(remote + "/sub dir"));
    // The removed folder had four rows: itself, "deeper" and a file in each. A row left behind
    // would make the index claim files that neither side has.
    EXPECT_EQ(rows("full_path LIKE '%sub dir%'"), 0);
    EXPECT_THROW(up->sync_start("/no/such/pair"), std::out_of_range);
}

// Compares what becomes of the remote copy when a local file is removed or emptied. A backup pair
// keeps both copies and both rows; the two sync types delete them. An emptied file is treated like
// a removed one, in line with empty files never being uploaded.
TEST_F(Uploader, DeletionPassFollowsTheSyncType)
{
    struct Case {
        int type;
        bool remote_kept;
    };
    for (Case c : {Case{AUTO_BACKUP, true}, Case{ONEWAY_SYNC, false}, Case{LOCAL_SYNC, false}}) {
        SCOPED_TRACE(c.type);
        // A new uploader with a new database, so rows() counts this case alone: 2 if the copies
        // are kept, 0 if they are deleted. It starts out disconnected, hence the login below.
        SetUp();
        const std::string local = tmp / ("t" + std::to_string(c.type));
        write_file(local + "/gone.txt", "123");
        write_file(local + "/emptied.txt", "1234");
        connect_client();
        up->start(q(remote), q(local), c.type);
        ASSERT_TRUE(server->exists(remote + "/gone.txt"));
        fs::remove(local + "/gone.txt");
        write_file(local + "/emptied.txt", "");
        up->sync_all();
        EXPECT_EQ(server->exists(remote + "/gone.txt"), c.remote_kept);
        EXPECT_EQ(server->exists(remote + "/emptied.txt"), c.remote_kept);
        EXPECT_EQ(rows(), c.remote_kept ? 2 : 0);
        EXPECT_EQ(error_text(), "");
    }
}

TEST_F(Uploader, RestoreAndStoppedPairsSendNothing)
{
    const std::string local = tmp / "s";
    write_file(local + "/a.txt", "a");
    connect_client();
    up->start(q(remote), q(local), AUTO_DOWNLOAD);
    // This pair has the same two folders as the restore pair at position 0 and sits at position 1.
    // Adding it uploads nothing by itself, so stopping it before sync_all is early enough.
    up->add_sync_config(pair(ONEWAY_SYNC, local));
    up->task_change_status(false, 1);
    up->sync_all();
    EXPECT_FALSE(server->exists(remote + "/a.txt"));
    EXPECT_EQ(SyncDb::as_int(up->db().query("SELECT is_running FROM sync_configs ORDER BY id")[1][0]), 0);
    // Switching a pair back on also runs it at once; no sync_all is needed for the file to arrive.
    up->task_change_status(true, 1);
    EXPECT_TRUE(server->exists(remote + "/a.txt"));
}

// A local folder that vanished is not a sign that everything was deleted.
TEST_F(Uploader, MissingLocalFolderDeletesNothing)
{
    const std::string local = tmp / "vanishing";
    write_file(local + "/keep.txt", "k");
    connect_client();
    up->start(q(remote), q(local), ONEWAY_SYNC);
    ASSERT_TRUE(server->exists(remote + "/keep.txt"));
    // The same pair type deletes the remote copy when a single file disappears. Here the folder
    // itself cannot be read, so the run must report that and leave both the row and the remote
    // file alone; otherwise an unmounted drive would wipe the backup.
    fs::remove_all(local);
    up->sync_all();
    EXPECT_TRUE(server->exists(remote + "/keep.txt"));
    EXPECT_EQ(rows(), 1);
    EXPECT_NE(error_text().find("cannot be read"), std::string::npos);
}

// An upload that fails leaves no index row, so the next run tries again.
TEST_F(Uploader, FailedUploadIsRetriedNextRun)
{
    const std::string local = tmp / "f";
    write_file(local + "/x.txt", "x");
    connect_client();
    ::chmod(server->path(remote).c_str(), 0555);
    // The remote folder is read-only at this point, so the login works and the failure belongs to
    // this one file. With a row written anyway, the next run would take x.txt for already sent and
    // skip it.
    up->start(q(remote), q(local), ONEWAY_SYNC);
    EXPECT_NE(error_text().find("Error uploading file " + local + "/x.txt"), std::string::npos);
    EXPECT_EQ(rows(), 0);
    ::chmod(server->path(remote).c_str(), 0777);
    up->sync_all();
    EXPECT_EQ(server->read_file(remote + "/x.txt"), "x");
    EXPECT_EQ(rows(), 1);
}

// The connection drops in the middle of an upload (the server goes away after the first
// block): the local file is untouched, the index keeps what it knew before, as a new file
// no row and as a changed one the old size and time, and the next run sends the file whole.
TEST_F(Uploader, UploadCutOffMidwayIsNotRecorded)
{
    // 1,048,576 bytes, far more than one block, so the connection can break while most of the file
    // is still to come.
    const std::string content(1 << 20, 'n');
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed file" : "new file");
        SetUp();
        // A server of its own, because the test restarts it and makes it drop transfers, which
        // would disturb the server the suite shares.
        FtpsServer cutting;
        ASSERT_TRUE(cutting.start());
        cutting.make_folder(remote);
        const std::string local = tmp / ("cut-" + remote);
        const std::string file = local + "/f.bin";
        // A restart ends the session, so this has to follow every restart below before the
        // uploader is used again.
        auto connect = [&] {
            up->ftp().connect(cutting.host(), cutting.port());
            up->ftp().login(cutting.user(), cutting.password());
        };
        // Puts the recorded time and size into one string, or "none" without a row, so that a
        // single comparison before and after the broken upload covers both columns.
        auto recorded = [&] {
            auto r = up->db().query("SELECT modified, size FROM files WHERE full_path = ?", {file});
            return r.empty() ? std::string("none") : SyncDb::as_text(r[0][0]) + " " + SyncDb::as_text(r[0][1]);
        };
        std::string before = "none";
        if (changed) {
            write_file(file, "old");
            connect();
            up->start(q(remote), q(local), ONEWAY_SYNC);
            ASSERT_EQ(cutting.read_file(remote + "/f.bin"), "old");
            before = recorded();
            ASSERT_NE(before, "none");
        } else {
            // A leftover of that name that the server may overwrite: the file it will write to.
            cutting.write_file(remote + "/f.bin", "stale");
            ::chmod(cutting.path(remote + "/f.bin").c_str(), 0666);
        }
        write_file(file, content);
        bump_mtime(file);

        cutting.drop_transfers_of({remote + "/f.bin"});
        ASSERT_TRUE(cutting.restart());
        connect();
        errors->clear();
        // The changed case already added its pair when it sent "old", so it just runs again. The
        // new case has an uploader without pairs and needs start to add one.
        if (changed)
            up->sync_all();
        else
            up->start(q(remote), q(local), ONEWAY_SYNC);
        EXPECT_NE(error_text().find("Error uploading file " + file), std::string::npos) << error_text();
        // Compared inside EXPECT_TRUE so that a failure does not print two texts of a megabyte
        // each.
        EXPECT_TRUE(read_file(file) == content);
        // The length reached before the cut is not fixed, so the test asks merely that it is below
        // the full size. What matters is that the index does not record this remote file as
        // complete.
        const std::size_t cut_at = cutting.read_file(remote + "/f.bin").size();
        EXPECT_LT(cut_at, content.size());
        EXPECT_EQ(recorded(), before);

        cutting.drop_transfers_of({});
        ASSERT_TRUE(cutting.restart());
        connect();
        errors->clear();
        up->sync_all();
        EXPECT_EQ(error_text(), "");
        EXPECT_TRUE(cutting.read_file(remote + "/f.bin") == content);
        EXPECT_EQ(recorded(), file_mtime_text(file) + " " + std::to_string(file_size_of(file)));
    }
}

// A deletion the server refused keeps its row, so the next run tries it again.
TEST_F(Uploader, RefusedDeletionIsTriedAgain)
{
    const std::string local = tmp / "d";
    write_file(local + "/x.txt", "x");
    connect_client();
    up->start(q(remote), q(local), ONEWAY_SYNC);
    ASSERT_TRUE(server->exists(remote + "/x.txt"));
    fs::remove(local + "/x.txt");
    ::chmod(server->path(remote).c_str(), 0555);
    // Deleting a file needs write access to its folder, which the server lacks during this run.
    // The row must stay: with the local file gone, it is the one thing that tells a later run
    // there is still something to delete.
    up->sync_all();
    EXPECT_TRUE(server->exists(remote + "/x.txt"));
    EXPECT_EQ(rows(), 1);
    ::chmod(server->path(remote).c_str(), 0777);
    up->sync_all();
    EXPECT_FALSE(server->exists(remote + "/x.txt"));
    EXPECT_EQ(rows(), 0);
    // A file the server no longer has counts as deleted.
    write_file(local + "/y.txt", "y");
    up->sync_all();
    fs::remove(local + "/y.txt");
    fs::remove(server->path(remote + "/y.txt"));
    // The file is missing on both sides, so the server cannot delete it. Were that treated as a
    // refusal, the row would stay and the deletion be tried again on every run.
    up->sync_all();
    EXPECT_EQ(rows(), 0);
    // This covers the refused deletion above as well: it is kept for another try without an upload
    // error being sent.
    EXPECT_EQ(error_text(), "");
}

TEST_F(Uploader, RemoteFolderChainsAndUploadPlaces)
{
    connect_client();
    // The doubled and the trailing slash give empty parts, which must be passed over and not
    // turned into folders without a name.
    EXPECT_TRUE(up->create_directory(q(remote), "a//b/"));
    EXPECT_TRUE(up->create_directory(q(remote), "a/c"));  // an existing a is no error
    EXPECT_TRUE(server->exists(remote + "/a/b") && server->exists(remote + "/a/c"));
    // The base folder has to exist; the call creates the chain below it but not the base itself.
    EXPECT_FALSE(up->create_directory("no-such-pair-folder", "x"));
    EXPECT_NE(error_text().find("Error creating directory x: "), std::string::npos);

    write_file(tmp / "x.txt", std::string(20000, 'z'));
    QSignalSpy bytes(up.get(), &FtpsUploader::ftp_bytes_update);
    // The stored name is the local one; the destination gives only the folder.
    EXPECT_TRUE(up->upload_file(q(tmp / "x.txt"), q("/" + remote + "/new"), "docs/y.txt"));
    // The file lands in new/docs, and neither folder existed before, so upload_file makes the
    // missing ones first. Its name stays x.txt although the destination says y.txt.
    EXPECT_EQ(server->read_file(remote + "/new/docs/x.txt").size(), 20000u);
    ASSERT_EQ(bytes.size(), 3);
    // The signal carries the size of one block, not a running total: 20000 bytes go out as 8192,
    // 8192 and the remaining 3616.
    EXPECT_EQ(bytes[2].at(0).toInt(), 3616);
    EXPECT_FALSE(up->upload_file(q(tmp / "missing.txt"), q(remote), "m.txt"));
    EXPECT_NE(error_text().find("Error uploading file " + tmp.path + "/missing.txt"), std::string::npos);
}

TEST_F(Uploader, ConnectReportsWhatWentWrong)
{
    struct Case {
        std::string host, port, password, reason;
    };
    FtpsServer rogue(false, "rogue");
    ASSERT_TRUE(rogue.start());
    const std::vector<Case> cases = {
        {server->host(), server->port_text(), "wrong", "invalid login data"},
        {server->host(), "ftps", server->password(), "invalid port"},
        {server->host(), "1", server->password(), "server unreachable"},
        {rogue.host(), rogue.port_text(), rogue.password(), "secure connection failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Made anew for each case, so exactly one status per attempt is expected, false and with
        // the reason text.
        QSignalSpy auth(up.get(), &FtpsUploader::ftp_auth_status);
        up->ftp_connect(q(c.host), q(c.port), "anonymous", q(c.password));
        ASSERT_EQ(auth.size(), 1);
        EXPECT_FALSE(auth[0].at(0).toBool());
        EXPECT_EQ(auth[0].at(1).toString().toStdString(), c.reason);
    }
    // The login must not be sent once the secure connection has failed, so this server's log may
    // not show a single command.
    EXPECT_EQ(rogue.log().find("FTP command"), std::string::npos);
}

TEST_F(Uploader, ConnectLoadsAndSyncsStoredPairs)
{
    const std::string l1 = tmp / "p1", l2 = tmp / "p2", l3 = tmp / "p3";
    write_file(l1 + "/one.txt", "1");
    write_file(l2 + "/two.txt", "2");
    write_file(l3 + "/three.txt", "3");
    // No login is needed to store pairs. They go into the database file, from which the second
    // uploader reads them when it connects.
    up->add_sync_config(pair(AUTO_BACKUP, l1));
    SyncConfig off = pair(AUTO_BACKUP, l2);
    off.is_running = false;
    up->add_sync_config(off);
    up->add_sync_config(pair(ONEWAY_SYNC, l3));
    FtpsUploader fresh(nullptr, q(db_path));
    QSignalSpy init(&fresh, &FtpsUploader::ftp_sync_configs_init);
    QSignalSpy auth(&fresh, &FtpsUploader::ftp_auth_status);
    // A message handler is a plain function pointer, so its lambda cannot capture a local list; a
    // static one can be reached without capture. Being static it outlives the test and is cleared
    // before use.
    static QStringList messages;
    messages.clear();
    auto previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { messages << m; });
    fresh.ftp_connect(q(server->host()), q(server->port_text()), "anonymous", q(server->password()));
    // The earlier handler goes back before the checks, so that their own output is not collected.
    // The loop below then makes sure that the password is in none of the messages.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(messages.contains("Trying to connect with username=anonymous"));
    for (const auto& m : messages)
        EXPECT_FALSE(m.contains(q(server->password()))) << m.toStdString();
    ASSERT_EQ(auth.size(), 1);
    EXPECT_TRUE(auth[0].at(0).toBool());
    ASSERT_EQ(init.size(), 1);
    // The stopped pair is loaded and announced with the others, making three, but its file two.txt
    // is not sent.
    EXPECT_EQ(init[0].at(0).value<QList<SyncConfig>>().size(), 3);
    EXPECT_TRUE(server->exists(remote + "/one.txt"));
    EXPECT_FALSE(server->exists(remote + "/two.txt"));
    EXPECT_TRUE(server->exists(remote + "/three.txt"));
    QSignalSpy progress(&fresh, &FtpsUploader::uploadProgress);
    fresh.ftp_disconnect();
    EXPECT_EQ(progress.size(), 1);
    EXPECT_FALSE(fresh.ftp().is_connected());
}

TEST_F(Uploader, SyncFailureAfterLoginIsNotALoginFailure)
{
    const std::string l1 = tmp / "broken", l2 = tmp / "fine";
    fs::create_directories(l1);
    // The link points to nothing, which makes the first pair fail while its folder is being
    // synced, after the login has succeeded.
    fs::create_symlink(tmp / "nowhere", l1 + "/dangling");
    write_file(l2 + "/f.txt", "f");
    up->add_sync_config(pair(ONEWAY_SYNC, l1));
    up->add_sync_config(pair(ONEWAY_SYNC, l2));
    QSignalSpy auth(up.get(), &FtpsUploader::ftp_auth_status);
    up->ftp_connect(q(server->host()), q(server->port_text()), "anonymous", q(server->password()));
    // Two statuses arrive in order: true for the login, then false with "sync failed". The failure
    // also ends the run, so the sound pair after it never gets its turn and f.txt does not arrive.
    ASSERT_EQ(auth.size(), 2);
    EXPECT_TRUE(auth[0].at(0).toBool());
    EXPECT_FALSE(auth[1].at(0).toBool());
    EXPECT_EQ(auth[1].at(1).toString(), "sync failed");
    EXPECT_FALSE(server->exists(remote + "/f.txt"));
}

// Encrypted files only, each shredded once the server has it; the root is made writable
// after the login because the server refuses a login into a writable root.
TEST_F(Uploader, DirectUploadOfEncryptedFiles)
{
    connect_client();
    std::vector<std::string> shredded;
    // Wraps the real shredder to note the order of the calls. The lambda holds a reference to the
    // local list, so it must be taken out again before the test ends.
    set_shredder([&](const std::string& p) {
        shredded.push_back(p);
        return crv::shred_file(p);
    });
    // The suffix is upper case here and lower case in the folder below, so the check for encrypted
    // files has to ignore case.
    const std::string notes = tmp / "notes.txt", secret = tmp / "Secret.CORVANE";
    // Uploads go to the root of the shared server, not to this test's own folder, so the name
    // carries the unique remote part to avoid a clash.
    const std::string folder = tmp / ("Docs" + remote);
    write_file(notes, "plain");
    write_file(secret, "enc");
    write_file(folder + "/sub/x.corvane", "e2");
    write_file(folder + "/sub/y.txt", "p2");
    QSignalSpy announced(up.get(), &FtpsUploader::ftp_uploading_file);
    QSignalSpy done(up.get(), &FtpsUploader::ftp_uploading_done);

    // First with a read-only root: nothing may be shredded.
    up->direct_upload({q(notes), q(secret)}, true);
    // The server could not store the file, so the local one is the sole copy. Shredding before the
    // upload is confirmed would lose it for good.
    EXPECT_TRUE(shredded.empty());
    EXPECT_TRUE(fs::exists(secret));
    EXPECT_NE(error_text().find("Error uploading file " + secret), std::string::npos);

    server->set_root_writable(true);
    announced.clear();
    up->direct_upload({q(notes), q(secret), q(folder)}, true);
    server->set_root_writable(false);
    // Three announcements for three given paths, though two files are sent, so an announcement
    // does not prove an upload. The spy for the finished signal was not cleared, so its 2 stands
    // for one signal per call.
    EXPECT_EQ(announced.size(), 3);
    EXPECT_EQ(done.size(), 2);
    EXPECT_EQ(server->read_file("Secret.CORVANE"), "enc");
    EXPECT_FALSE(server->exists("notes.txt"));
    // A folder is sent under its own name with its inner path kept, and the unencrypted y.txt
    // inside it is left out.
    EXPECT_EQ(server->read_file("Docs" + remote + "/sub/x.corvane"), "e2");
    EXPECT_FALSE(server->exists("Docs" + remote + "/sub/y.txt"));
    EXPECT_EQ(shredded, (std::vector<std::string>{secret, folder + "/sub/x.corvane"}));
    EXPECT_FALSE(fs::exists(secret));
    EXPECT_TRUE(fs::exists(notes));
    set_shredder({});
}

TEST(Shredder, DefaultRefusesLinksAndOverwritesFiles)
{
    TempDir tmp;
    write_file(tmp / "target", "keep me");
    fs::create_symlink(tmp / "target", tmp / "link");
    // Following the link would destroy the file it points to, so a link is refused and the target
    // keeps its text. A path that does not exist also gives false.
    EXPECT_FALSE(shred_file(tmp / "link"));
    EXPECT_EQ(read_file(tmp / "target"), "keep me");
    EXPECT_TRUE(shred_file(tmp / "target"));
    EXPECT_FALSE(fs::exists(tmp / "target"));
    EXPECT_FALSE(shred_file(tmp / "nothing"));
    // Times are kept in the index as text and compared as text, so the form must not vary: a whole
    // second keeps its ".0" and a fraction is not rounded away.
    EXPECT_EQ(mtime_text(1700000000.0), "1700000000.0");
    EXPECT_EQ(mtime_text(1700000000.25), "1700000000.25");
}
