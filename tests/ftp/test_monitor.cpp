#include <sys/stat.h>

#include <openssl/ssl.h>

#include <mutex>

#include "common.h"
#include "fake_ftps.h"
#include "ftp/ftp_monitor.h"
#include "ftp/ftps_uploader.h"

using namespace crv::ftp;
using namespace crv::test;

namespace {

class Monitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        server.make_folder("m");
        // The index the monitors record into.
        up = std::make_unique<FtpsUploader>(nullptr, q(tmp / "syncfiles.db"));
    }
    // Counts signals on the test thread, where queued connections deliver them.
    template <class Sender, class Signal>
    void count(Sender* s, Signal sig, int& n, std::vector<std::string>* texts = nullptr)
    {
        QObject::connect(s, sig, &ctx, [&n, texts](const auto&... args) {
            ++n;
            if constexpr (sizeof...(args) == 1)
                if (texts)
                    (texts->push_back(QString(args).toStdString()), ...);
        });
    }
    std::unique_ptr<FTPDirectoryMonitor> monitor(const std::string& local, const std::string& remote = "/m")
    {
        SyncConfig c;
        c.local_folder = q(local);
        c.remote_folder = q(remote);
        c.backup_type = AUTO_DOWNLOAD;
        c.is_running = true;
        auto m = std::make_unique<FTPDirectoryMonitor>(c, q(server.host()), q(server.port_text()), "anonymous",
                                                       q(server.password()));
        m->retry_pause = 0.3;
        m->client_timeout = 5;
        return m;
    }
    bool no_part_files(const std::string& dir)
    {
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.path().extension() == ".part")
                return false;
        return true;
    }

    FtpsServer server;
    TempDir tmp;
    QObject ctx;
    std::unique_ptr<FtpsUploader> up;
};

}  // namespace

TEST_F(Monitor, MirrorsAddedChangedAndRemovedFiles)
{
    server.write_file("m/a.txt", "aaa");
    server.write_file("m/.hidden", "h");
    server.write_file("m/sp ace/b file.txt", "bb");
    const std::string local = tmp / "not-yet/local";
    MultiDirectoryFTPDownloader dl;
    dl.init(q(server.host()), q(server.port_text()), "anonymous", q(server.password()));
    int completes = 0, errors = 0;
    count(&dl, &MultiDirectoryFTPDownloader::sync_complete, completes);
    count(&dl, &MultiDirectoryFTPDownloader::sync_error, errors);
    dl.add_sync_config("/m", q(local), AUTO_DOWNLOAD, true);
    ASSERT_TRUE(wait_until([&] { return fs::exists(local + "/sp ace/b file.txt") && completes > 0; }));
    EXPECT_EQ(read_file(local + "/a.txt"), "aaa");
    EXPECT_EQ(read_file(local + "/.hidden"), "h");
    EXPECT_EQ(SyncDb::as_int(up->db().query("SELECT COUNT(*) FROM files")[0][0]), 3);

    server.write_file("m/a.txt", "longer now");
    server.write_file("m/new.txt", "n");
    fs::remove(server.path("m/.hidden"));
    ASSERT_TRUE(wait_until([&] {
        // The record follows the rename, so wait for it too rather than racing the loop.
        return read_file(local + "/a.txt") == "longer now" && fs::exists(local + "/new.txt") &&
               !fs::exists(local + "/.hidden") &&
               SyncDb::as_int(up->db().query("SELECT size FROM files WHERE full_path = ?", {local + "/a.txt"})[0][0]) ==
                   10 &&
               SyncDb::as_int(
                   up->db().query("SELECT COUNT(*) FROM files WHERE full_path = ?", {local + "/.hidden"})[0][0]) == 0;
    }));
    EXPECT_TRUE(no_part_files(local));
    EXPECT_EQ(errors, 0);

    dl.stop();
    EXPECT_TRUE(dl.monitors.empty());
    EXPECT_EQ(dl.configs.size(), 1);
    EXPECT_THROW(dl.change_state_sync_config("/m", q(local), true), std::out_of_range);
    dl.clear_sync_configs();
    EXPECT_TRUE(dl.configs.isEmpty());
}

// A server folder that vanished fails the cycle; it never reads as "all files deleted".
TEST_F(Monitor, VanishedRemoteFolderDeletesNothingLocally)
{
    server.write_file("m/x.txt", "x");
    const std::string local = tmp / "l";
    auto m = monitor(local);
    int completes = 0, errors = 0;
    count(m.get(), &FTPDirectoryMonitor::sync_complete, completes);
    count(m.get(), &FTPDirectoryMonitor::sync_error, errors);
    m->start();
    ASSERT_TRUE(wait_until([&] { return fs::exists(local + "/x.txt"); }));
    fs::remove_all(server.path("m"));
    ASSERT_TRUE(wait_until([&] { return errors >= 2; }));
    EXPECT_TRUE(fs::exists(local + "/x.txt"));
    EXPECT_FALSE(server.exists("m"));  // and the cycle does not make it again
    m->stop();
}

TEST_F(Monitor, ReconnectsAfterServerRestart)
{
    const std::string local = tmp / "l";
    auto m = monitor(local);
    int completes = 0, errors = 0;
    count(m.get(), &FTPDirectoryMonitor::sync_complete, completes);
    count(m.get(), &FTPDirectoryMonitor::sync_error, errors);
    m->start();
    ASSERT_TRUE(wait_until([&] { return completes > 0; }));
    server.stop();
    ASSERT_TRUE(wait_until([&] { return errors > 0; }));
    ASSERT_TRUE(server.restart());
    server.write_file("m/after.txt", "back");
    ASSERT_TRUE(wait_until([&] { return fs::exists(local + "/after.txt"); }, 20000));
    EXPECT_EQ(read_file(local + "/after.txt"), "back");
    m->stop();
    EXPECT_FALSE(m->isRunning());
}

// A download that fails keeps the earlier copy and leaves no partial file behind.
TEST_F(Monitor, FailedDownloadKeepsTheEarlierCopy)
{
    server.write_file("m/k.txt", "old");
    const std::string local = tmp / "l";
    auto m = monitor(local);
    int completes = 0;
    count(m.get(), &FTPDirectoryMonitor::sync_complete, completes);
    m->start();
    ASSERT_TRUE(wait_until([&] { return fs::exists(local + "/k.txt") && completes > 0; }));
    server.write_file("m/k.txt", "new and longer");
    ::chmod(server.path("m/k.txt").c_str(), 0600);  // the server may no longer read it out
    int seen = completes;
    ASSERT_TRUE(wait_until([&] { return completes >= seen + 3; }));
    EXPECT_EQ(read_file(local + "/k.txt"), "old");
    EXPECT_TRUE(no_part_files(local));
    m->stop();
}

TEST_F(Monitor, StartFailuresAndIdleStops)
{
    auto idle = monitor(tmp / "idle");
    int idle_signals = 0;
    count(idle.get(), &FTPDirectoryMonitor::sync_complete, idle_signals);
    count(idle.get(), &FTPDirectoryMonitor::sync_error, idle_signals);
    idle->stop();  // never started: returns at once, having done nothing
    EXPECT_FALSE(idle->isRunning());
    EXPECT_FALSE(idle->running);
    EXPECT_FALSE(fs::exists(tmp / "idle"));
    SyncConfig c;
    c.local_folder = q(tmp / "l");
    c.remote_folder = "/m";
    FTPDirectoryMonitor bad(c, q(server.host()), "not-a-port", "anonymous", q(server.password()));
    int errors = 0;
    std::vector<std::string> texts;
    count(&bad, &FTPDirectoryMonitor::sync_error, errors, &texts);
    bad.start();
    ASSERT_TRUE(wait_until([&] { return errors == 1; }));
    EXPECT_TRUE(bad.wait(5000));
    EXPECT_NE(texts[0].find("invalid port"), std::string::npos);

    // Two monitors of one downloader report their errors one by one.
    MultiDirectoryFTPDownloader dl;
    dl.init(q(server.host()), q(server.port_text()), "anonymous", "wrong");
    int dl_errors = 0;
    count(&dl, &MultiDirectoryFTPDownloader::sync_error, dl_errors);
    dl.add_sync_config("/m", q(tmp / "a"), AUTO_DOWNLOAD, false);
    dl.add_sync_config("/m2", q(tmp / "b"), AUTO_DOWNLOAD, true);
    dl.change_state_sync_config("/m", q(tmp / "a"), true);
    ASSERT_TRUE(wait_until([&] { return dl_errors == 2; }));
    dl.stop();
    EXPECT_EQ(idle_signals, 0);
}

TEST(ListParsing, ServerListingLinesGiveFilesAndFolders)
{
    // The parser is reached through a real listing: names with spaces, links, dot entries.
    FtpsServer server;
    ASSERT_TRUE(server.start());
    server.write_file("m/with  two spaces.txt", "1");
    server.write_file("m/d/inner.txt", "2");
    fs::create_symlink("inner.txt", server.path("m/d/link"));
    TempDir tmp;
    FtpsUploader up(nullptr, QString::fromStdString(tmp / "db"));
    SyncConfig c;
    c.local_folder = QString::fromStdString(tmp / "l");
    c.remote_folder = "/m";
    FTPDirectoryMonitor m(c, QString::fromStdString(server.host()), QString::fromStdString(server.port_text()),
                          "anonymous", QString::fromStdString(server.password()));
    m.running = true;
    m.connect_to_ftp();
    auto files = m.list_ftp_files("/m");
    std::set<std::string> got(files.begin(), files.end());
    EXPECT_EQ(got, (std::set<std::string>{"with  two spaces.txt", "d/inner.txt", "d/link -> inner.txt"}));
    EXPECT_EQ(m.get_ftp_file_size("d/inner.txt"), std::optional<std::int64_t>(1));
}

namespace {

std::string test_ca(const std::string& name)
{
    return std::string(CRV_TEST_CA_DIR) + "/" + name;
}

// Collects the FTP log's warning lines from every thread.
struct Warnings {
    static inline std::mutex m;
    static inline std::vector<std::string> lines;
    static inline std::vector<std::chrono::steady_clock::time_point> line_times;  // when each was logged
    static inline std::vector<std::string> critical_lines;
    QtMessageHandler previous;
    Warnings()
    {
        std::lock_guard l(m);
        lines.clear();
        line_times.clear();
        critical_lines.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
            const auto now = std::chrono::steady_clock::now();
            std::fprintf(stderr, "%s\n", qPrintable(msg));
            if (type == QtWarningMsg || type == QtCriticalMsg) {
                std::lock_guard l(m);
                (type == QtWarningMsg ? lines : critical_lines).push_back(msg.toStdString());
                if (type == QtWarningMsg)
                    line_times.push_back(now);
            }
        });
    }
    // When each warning holding `needle` was logged, by the thread that logged it.
    std::vector<std::chrono::steady_clock::time_point> times(const std::string& needle)
    {
        std::lock_guard l(m);
        std::vector<std::chrono::steady_clock::time_point> out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(needle) != std::string::npos)
                out.push_back(line_times[i]);
        return out;
    }
    ~Warnings() { qInstallMessageHandler(previous); }
    static int criticals(const std::string& needle)
    {
        std::lock_guard l(m);
        return static_cast<int>(std::count_if(critical_lines.begin(), critical_lines.end(), [&](const std::string& s) {
            return s.find(needle) != std::string::npos;
        }));
    }
    int count(const std::string& needle)
    {
        std::lock_guard l(m);
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& s) { return s.find(needle) != std::string::npos; }));
    }
};

// A monitor against a scripted server tree, with its signals counted on the test thread.
struct ScriptedMonitor {
    ScriptedTree tree;
    FakeFtps* self = nullptr;
    std::unique_ptr<FakeFtps> fake;
    TempDir tmp;
    FtpsUploader up{nullptr, QString::fromStdString(tmp / "syncfiles.db")};  // the index the monitor records into
    QObject ctx;
    std::unique_ptr<FTPDirectoryMonitor> mon;
    std::atomic<int> completes{0};
    std::vector<std::string> errors;  // touched on the test thread only
    std::vector<qint64> error_ms;     // when each error arrived
    QElapsedTimer clock;

    explicit ScriptedMonitor(std::function<std::optional<std::vector<std::string>>(const std::string&)> listing)
    {
        tree.listing = std::move(listing);
        fake = std::make_unique<FakeFtps>(test_ca("server.pem"), test_ca("server.key"), TLS1_2_VERSION, TLS1_2_VERSION,
                                          "220 scripted\r\n", tree.handler(self));
        self = fake.get();
        SyncConfig c;
        c.local_folder = QString::fromStdString(local());
        c.remote_folder = "/m";
        mon = std::make_unique<FTPDirectoryMonitor>(c, "127.0.0.1", QString::number(fake->port()), "u", "p");
        mon->client_timeout = 5;
        mon->retry_pause = 0.2;
        QObject::connect(mon.get(), &FTPDirectoryMonitor::sync_complete, &ctx, [this] { ++completes; });
        QObject::connect(mon.get(), &FTPDirectoryMonitor::sync_error, &ctx, [this](const QString& e) {
            errors.push_back(e.toStdString());
            error_ms.push_back(clock.elapsed());
        });
        clock.start();
    }
    ~ScriptedMonitor() { mon->stop(); }
    std::string local() const { return tmp / "l"; }
};

}  // namespace

// Names no local file can have (too long, line breaks, "..", a path) are skipped with one warning
// each, however many cycles list them; a folder's own "." and ".." entries pass quietly, and the
// rest of the folder still arrives.
TEST(MonitorHostile, BadServerNamesAreSkippedOnce)
{
    const std::string long_name(300, 'n');
    ScriptedMonitor s([&](const std::string& folder) -> std::optional<std::vector<std::string>> {
        if (folder == "/" || folder == "/m")
            return std::vector<std::string>{ScriptedTree::folder_line("."),
                                            ScriptedTree::folder_line(".."),
                                            ScriptedTree::file_line(long_name, 1),
                                            ScriptedTree::file_line("cr\rname.txt", 1),
                                            ScriptedTree::folder_line("bad\rdir"),
                                            ScriptedTree::file_line("..", 1),
                                            ScriptedTree::file_line("/etc/passwd", 1),
                                            ScriptedTree::folder_line("/abs"),
                                            ScriptedTree::file_line("a\\b", 1),
                                            ScriptedTree::file_line("good.txt", 4),
                                            ScriptedTree::folder_line("sub")};
        if (folder == "/m/sub")
            return std::vector<std::string>{ScriptedTree::file_line("x.txt", 1)};
        return std::nullopt;
    });
    s.tree.set_files({{"/m/good.txt", "good"}, {"/m/sub/x.txt", "x"}, {"/m/" + long_name, "1"}});
    Warnings warnings;
    s.mon->start();
    ASSERT_TRUE(wait_until([&] { return s.completes >= 3; }));
    EXPECT_EQ(read_file(s.local() + "/good.txt"), "good");
    EXPECT_EQ(read_file(s.local() + "/sub/x.txt"), "x");
    EXPECT_TRUE(s.errors.empty()) << s.errors.front();
    EXPECT_EQ(warnings.count("Skipping "), 7);
    EXPECT_EQ(warnings.count("Skipping /m/..: not a plain name"), 1);
    EXPECT_FALSE(fs::exists(s.tmp / "etc"));
}

// A link below the local folder never takes a download, a deletion or a size test outside it.
TEST(MonitorHostile, LinksInTheLocalFolderAreNotFollowed)
{
    ScriptedMonitor s([](const std::string& folder) -> std::optional<std::vector<std::string>> {
        if (folder == "/" || folder == "/m")
            return std::vector<std::string>{ScriptedTree::folder_line("sub"), ScriptedTree::file_line("top.txt", 3),
                                            ScriptedTree::file_line("linked.txt", 3)};
        if (folder == "/m/sub")
            return std::vector<std::string>{ScriptedTree::file_line("x.txt", 1)};
        return std::nullopt;
    });
    s.tree.set_files({{"/m/top.txt", "top"}, {"/m/sub/x.txt", "x"}, {"/m/linked.txt", "new"}});
    const std::string outside = s.tmp / "outside";
    write_file(outside + "/kept.txt", "outside file");
    fs::create_directories(s.local());
    fs::create_directory_symlink("../outside", s.local() + "/sub");
    fs::create_symlink("../outside/kept.txt", s.local() + "/linked.txt");
    Warnings warnings;
    s.mon->start();
    ASSERT_TRUE(wait_until([&] { return s.completes >= 3; }));
    EXPECT_EQ(read_file(s.local() + "/top.txt"), "top");
    EXPECT_FALSE(fs::exists(outside + "/x.txt"));
    EXPECT_EQ(read_file(outside + "/kept.txt"), "outside file");
    EXPECT_TRUE(fs::is_symlink(s.local() + "/sub"));
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(warnings.count("Skipping "), 2);

    // The server drops the file behind the link: the file outside stays.
    write_file(outside + "/x.txt", "not ours");
    s.tree.set_listing([](const std::string& folder) -> std::optional<std::vector<std::string>> {
        if (folder == "/" || folder == "/m")
            return std::vector<std::string>{ScriptedTree::folder_line("sub"), ScriptedTree::file_line("top.txt", 3)};
        if (folder == "/m/sub")
            return std::vector<std::string>{};
        return std::nullopt;
    });
    const int seen = s.completes;
    ASSERT_TRUE(wait_until([&] { return s.completes >= seen + 2; }));
    EXPECT_EQ(read_file(outside + "/x.txt"), "not ours");
    EXPECT_EQ(read_file(outside + "/kept.txt"), "outside file");
}

// Trees without end: too deep, or too many entries. The walk stops with a clear error.
TEST(MonitorHostile, EndlessServerTreesFailWithAClearError)
{
    struct Case {
        const char* name;
        std::function<std::optional<std::vector<std::string>>(const std::string&)> listing;
        const char* error;
    };
    const Case cases[] = {
        {"every folder has a sub-folder",
         [](const std::string&) { return std::vector<std::string>{ScriptedTree::folder_line("deeper")}; },
         "levels deep"},
        {"a folder without end",
         [](const std::string&) {
             std::vector<std::string> lines;
             for (int i = 0; i < 120; ++i)
                 lines.push_back(ScriptedTree::file_line(std::to_string(i) + ".txt", 1));
             return lines;
         },
         "lists more than 100 entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMonitor s(c.listing);
        s.mon->max_listing_entries = 100;
        s.mon->start();
        ASSERT_TRUE(wait_until([&] { return !s.errors.empty(); }));
        EXPECT_NE(s.errors[0].find(c.error), std::string::npos) << s.errors[0];
        EXPECT_TRUE(s.mon->wait(5000));
    }
}

// A server folder that can no longer be listed fails every cycle; the cycles come ever more slowly.
TEST(MonitorHostile, FailingCyclesBackOff)
{
    ScriptedMonitor s([](const std::string& folder) -> std::optional<std::vector<std::string>> {
        if (folder == "/" || folder == "/m")
            return std::vector<std::string>{ScriptedTree::file_line("a.txt", 1)};
        return std::nullopt;
    });
    s.tree.set_files({{"/m/a.txt", "a"}});
    s.mon->start();
    ASSERT_TRUE(wait_until([&] { return s.completes >= 1; }));
    s.tree.set_listing([](const std::string&) -> std::optional<std::vector<std::string>> { return std::nullopt; });
    s.mon->retry_pause = 0.25;
    s.mon->max_retry_pause = 1;
    s.mon->start();
    ASSERT_TRUE(wait_until([&] { return s.errors.size() >= 5; }, 30000));
    // Pauses of 0, 0.25, 0.5 and 1 s lie between the first and the fifth failure; without
    // them a failing cycle comes back at once.
    EXPECT_GE(s.error_ms[4] - s.error_ms[0], 1600);
    QElapsedTimer t;
    t.start();
    s.mon->stop();  // the pause does not hold up the stop
    EXPECT_LT(t.elapsed(), 3000);
}

// A new file the server refuses (550) is skipped with one warning and tried again after a
// pause that doubles; the folder's other new files arrive meanwhile, and it comes once allowed.
TEST_F(Monitor, ARefusedNewFileHoldsUpNoOtherFile)
{
    server.write_file("m/a.txt", "a");
    server.write_file("m/b.txt", "refused");
    server.write_file("m/c.txt", "c");
    ::chmod(server.path("m/b.txt").c_str(), 0600);  // the server cannot read it out: 550 on RETR
    const std::string local = tmp / "l";
    auto m = monitor(local);
    m->retry_pause = 1.5;
    m->max_retry_pause = 3;
    int completes = 0, errors = 0;
    count(m.get(), &FTPDirectoryMonitor::sync_complete, completes);
    count(m.get(), &FTPDirectoryMonitor::sync_error, errors);
    Warnings warnings;
    std::vector<qint64> tries;  // when each refusal was warned about
    QElapsedTimer clock;
    clock.start();
    auto track = [&] {
        while (static_cast<int>(tries.size()) < warnings.count("Skipping b.txt: the server refused it"))
            tries.push_back(clock.elapsed());
    };
    m->start();
    ASSERT_TRUE(wait_until([&] {
        track();
        return fs::exists(local + "/a.txt") && fs::exists(local + "/c.txt") && tries.size() >= 1;
    }));
    server.write_file("m/d.txt", "later");
    ASSERT_TRUE(wait_until([&] {
        track();
        return fs::exists(local + "/d.txt") && tries.size() >= 3;
    }));
    EXPECT_FALSE(fs::exists(local + "/b.txt"));
    EXPECT_GE(tries[1] - tries[0], 1400);  // cycles come every second; the refused file waits longer
    EXPECT_GE(tries[2] - tries[1], 2900);
    EXPECT_EQ(errors, 0);
    EXPECT_GT(completes, 3);

    ::chmod(server.path("m/b.txt").c_str(), 0644);
    ASSERT_TRUE(wait_until([&] { return fs::exists(local + "/b.txt"); }));
    EXPECT_EQ(read_file(local + "/b.txt"), "refused");
    EXPECT_TRUE(no_part_files(local));
    m->stop();
}

// A new file whose transfer drops the connection every time (the server goes away in the middle
// of it) fails a few cycles, then is skipped with one warning and tried again on its own doubling
// pause: the files after it arrive, the ones before it are fetched once, and it comes once the
// server sends it whole.
TEST_F(Monitor, ABreakingTransferHoldsUpNoOtherFile)
{
    server.write_file("m/a.txt", "a");
    server.write_file("m/b.bin", std::string(64 * 1024, 'b'));
    server.write_file("m/c.txt", "c");
    server.drop_transfers_of({"m/b.bin"});
    ASSERT_TRUE(server.restart());
    const std::string local = tmp / "l";
    auto m = monitor(local);
    m->retry_pause = 1.5;
    m->max_retry_pause = 3;
    int errors = 0;
    count(m.get(), &FTPDirectoryMonitor::sync_error, errors);
    Warnings warnings;
    const std::string skipped = "Skipping b.bin: its transfer broke off";
    m->start();
    ASSERT_TRUE(wait_until([&] { return fs::exists(local + "/c.txt") && warnings.count(skipped) >= 2; }, 60000));
    EXPECT_EQ(read_file(local + "/a.txt"), "a");
    EXPECT_EQ(errors, FTPDirectoryMonitor::BREAKS_BEFORE_SKIP - 1);  // none once it waits its turn
    // Stamped where the monitor logs them: the second try comes only after the whole pause.
    const auto tries = warnings.times(skipped);
    EXPECT_GE(tries[1] - tries[0], std::chrono::milliseconds(1500));
    EXPECT_FALSE(fs::exists(local + "/b.bin"));
    EXPECT_TRUE(no_part_files(local));
    const std::string log = server.log();
    EXPECT_EQ(count_of(log, "\"RETR a.txt\""), 1) << "a file that arrived is not fetched again";
    EXPECT_EQ(count_of(log, "\"RETR c.txt\""), 1);

    server.drop_transfers_of({});
    ASSERT_TRUE(server.restart());
    ASSERT_TRUE(wait_until([&] { return fs::exists(local + "/b.bin"); }, 60000));
    EXPECT_EQ(read_file(local + "/b.bin"), std::string(64 * 1024, 'b'));
    m->stop();
}

// A refused new file is no error of the cycle that compares sizes: one warning per pause, and
// no "Error processing file" line while it has no local copy.
TEST_F(Monitor, ARefusedNewFileIsNoSizeError)
{
    server.write_file("m/r.txt", "refused");
    ::chmod(server.path("m/r.txt").c_str(), 0600);
    const std::string local = tmp / "l";
    auto m = monitor(local);
    m->retry_pause = 60;
    int completes = 0;
    count(m.get(), &FTPDirectoryMonitor::sync_complete, completes);
    Warnings warnings;
    m->start();
    ASSERT_TRUE(wait_until([&] { return completes >= 4; }));
    EXPECT_EQ(warnings.count("Skipping r.txt: the server refused it"), 1);
    EXPECT_EQ(Warnings::criticals("Error processing file"), 0);
    m->stop();
}
