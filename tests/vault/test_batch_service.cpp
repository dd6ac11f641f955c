// Restores, selections and backups of Vault folders against the fake service
// over HTTPS, with files encrypted by the project's own library.
#include "fixture.h"
#include "service_api.h"

#include "vault/batch.h"

#include <condition_variable>
#include <mutex>
#include <set>

using namespace vtest;
using namespace cor_vault;
namespace fs = std::filesystem;

namespace {

std::string text(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

struct VaultService {
    crvtest::FakeService service;
    crvtest::FakeVault store{service, device_keys()};
    vt::TempDir root;
    std::unique_ptr<CorVault> vault;
    VaultService()
    {
        CorVaultOptions o;
        o.temp_root = (root / "tmp").string();
        o.retry_delay = 0.01;
        vault = std::make_unique<CorVault>(service_api(service), o);
    }
    // An encrypted file of the account under a fresh key; returns the plain bytes.
    Bytes put(const std::string& path, std::size_t n, unsigned seed, bool other = false)
    {
        const Bytes key = vt::pattern(16, seed + 100);
        const Bytes plain = vt::pattern(n, seed);
        store.add_file(path, text(encrypt(plain, key)), other ? wrap_for_other(key) : wrap_for_account(key));
        return plain;
    }
    // Every file under dir, relative path -> bytes.
    static std::map<std::string, Bytes> tree(const fs::path& dir)
    {
        std::map<std::string, Bytes> out;
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file())
                out[e.path().lexically_relative(dir).string()] = vt::read_file(e.path());
        return out;
    }
};

}  // namespace

// A nested Vault tree read page by page, names that clash after folding or are
// too long, a file for another account and a plain one: what lands on disk and
// the report's record, then a second run that finds everything there.
TEST(VaultBatch, RestoresANestedTreeOverSeveralPages)
{
    VaultService s;
    s.store.page_size = 2;
    s.store.add_folder("V", true);
    std::map<std::string, Bytes> want;
    want["Photo.jpg"] = s.put("V/Photo.jpg", 1000, 1);
    want["photo (2).JPG"] = s.put("V/photo.JPG", 30, 2);
    want["A/one.txt"] = s.put("V/A/one.txt", 70000, 3);
    want["A/B/two.txt"] = s.put("V/A/B/two.txt", 0, 4);
    want["A/B/C/three.txt"] = s.put("V/A/B/C/three.txt", 17, 5);
    const std::string long_remote = std::string(250, 'L') + ".txt";
    want["A/" + std::string(236, 'L') + ".txt"] = s.put("V/A/" + long_remote, 5, 6);
    s.put("V/A/theirs.bin", 40, 7, true);
    s.store.add_folder("V/A/Empty");
    s.store.add_file("V/plain.txt", "not encrypted");
    want["plain.txt"] = vt::bytes("not encrypted");
    s.vault->unlock(kV1Key);

    const fs::path dest = s.root / "out";
    std::atomic<int> calls{0};
    DownloadPlan plan = plan_download(*s.vault, {}, nullptr, RETRY_WAITS, nullptr, std::string("V"));
    DownloadBatch batch(*s.vault, dest, plan.dirs, plan.entries, WORKERS, nullptr,
                        [&](int, int, double f, const std::string&) {
                            EXPECT_LE(f, 1.0);
                            ++calls;
                        });
    const BatchReport& r = batch.run();
    EXPECT_EQ(VaultService::tree(dest), want);
    EXPECT_TRUE(fs::is_directory(dest / "A" / "Empty"));
    EXPECT_EQ(as_dict(r).dump(), "{\"total\":8,\"saved\":7,\"existing\":0,\"shared\":1,\"failed\":0,\"notStarted\":0,"
                                 "\"notSaved\":0,\"cancelled\":false,\"locked\":false,\"reasons\":[],\"folders\":4}");
    EXPECT_TRUE(ended_well(r));
    EXPECT_GE(calls, 2);
    EXPECT_GT(s.service.requests_for("folder/list").size(), 5u);  // more than one page per folder

    // Again: every saved file counts as there and is not fetched; only the
    // other account's file is looked at again (its size, then its key).
    const std::size_t files_before = s.service.requests_for("/vfile").size();
    DownloadBatch again(*s.vault, dest, plan.dirs, plan.entries);
    const BatchReport& r2 = again.run();
    EXPECT_EQ(r2.existing, 7);
    EXPECT_EQ(r2.shared, 1);
    EXPECT_EQ(r2.saved, 0);
    EXPECT_EQ(s.service.requests_for("/vfile").size(), files_before + 1);
    s.vault->lock();
}

// Failures count with their sentence, a locked Vault stops the batch, a
// download never replaces what appears under its name meanwhile.
TEST(VaultBatch, FailuresLockAndTakenNames)
{
    VaultService s;
    s.store.add_folder("V", true);
    s.put("V/good.txt", 10, 1);
    s.store.add_file("V/damaged.txt", std::string(15, 'x'), wrap_for_account(vt::pattern(16, 9)));
    s.vault->unlock(kV1Key);
    const fs::path dest = s.root / "out";
    fs::create_directories(dest / "V" / "good.txt.part");  // a folder in the way of the part file
    auto report = download_selection(*s.vault, {Json{{"Name", "V"}, {"IsDir", true}, {"FullPath", "V"}}}, dest);
    EXPECT_EQ(report.failed, 2);
    ASSERT_EQ(report.reasons.size(), 2u);
    std::set<std::string> texts{report.reasons[0].second, report.reasons[1].second};
    EXPECT_EQ(texts, (std::set<std::string>{T_DISK, "The file didn't decrypt cleanly. Nothing was saved."}));
    EXPECT_FALSE(fs::exists(dest / "V" / "damaged.txt"));
    fs::remove(dest / "V" / "good.txt.part");

    // Locked: nothing starts, every file counts as not started.
    s.vault->lock();
    auto locked =
        download_selection(*s.vault, {Json{{"Name", "V"}, {"IsDir", true}, {"FullPath", "V"}}}, s.root / "o2");
    EXPECT_TRUE(locked.locked);
    EXPECT_EQ(locked.not_started, 2);
    EXPECT_EQ(first_reason(locked), "Your Vault is locked");

    // A plain download whose name is taken while it runs: refused, the file stays.
    s.store.add_file("big.bin", std::string(300000, 'b'));
    const fs::path target = s.root / "big.bin";
    const Json row{{"file_code", ""}, {"name", "big.bin"}, {"FullPath", "big.bin"}};
    bool once = false;
    EXPECT_THROW(download_plain(s.vault.get(), row, std::nullopt, target,
                                [&](double) {
                                    if (!once)
                                        vt::write_file(target, vt::bytes("mine"));
                                    once = true;
                                }),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(vt::read_file(target), vt::bytes("mine"));
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
    // A part file that is a link to someone's file: the link goes, the file is untouched.
    fs::remove(target);
    vt::write_file(s.root / "precious", vt::bytes("keep"));
    fs::create_symlink(s.root / "precious", target.string() + ".part");
    download_plain(s.vault.get(), row, std::nullopt, target);
    EXPECT_EQ(vt::read_file(s.root / "precious"), vt::bytes("keep"));
    EXPECT_EQ(fs::file_size(target), 300000u);
}

// A cancel in the middle of a batch: what was saved stays, the rest is not
// started, no part file is left, and the report says "Cancelled".
TEST(VaultBatch, CancelMidBatch)
{
    VaultService s;
    s.store.add_folder("V", true);
    for (int i = 0; i < 8; ++i)
        s.put("V/f" + std::to_string(i) + ".bin", 200000, static_cast<unsigned>(i + 1));
    s.vault->unlock(kV1Key);
    // Two files go through; every other one is held until the cancel is set, so the
    // workers cannot finish the batch before they read it. The cancel is set once both
    // are saved, asked by the batch itself between files.
    std::mutex m;
    std::condition_variable cv;
    bool cancel = false;
    std::set<std::string> let_through;
    const auto serve = s.service.handler("/vfile");
    s.service.on("/vfile", [&](crvtest::FakeService& svc, const crvtest::RecordedRequest& r) {
        {
            std::unique_lock g(m);
            if (let_through.size() < 2)
                let_through.insert(r.param("code"));
            if (!let_through.count(r.param("code")))
                cv.wait_for(g, std::chrono::seconds(60), [&] { return cancel; });
        }
        return serve(svc, r);
    });
    const fs::path dest = s.root / "out";
    const auto saved_now = [&] {
        int n = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dest, ec), end; !ec && it != end; it.increment(ec))
            n += it->is_regular_file() && it->path().extension() != ".part";
        return n;
    };
    auto report = download_selection(
        *s.vault, {Json{{"Name", "V"}, {"IsDir", true}, {"FullPath", "V"}}}, dest,
        [&] {
            std::lock_guard g(m);
            if (!cancel && saved_now() >= 2) {
                cancel = true;
                cv.notify_all();
            }
            return cancel;
        },
        [](int, int, double, const std::string&) {});
    s.service.on("/vfile", serve);  // the held ones are answered; nothing reaches this test's locals later
    EXPECT_TRUE(report.cancelled);
    EXPECT_FALSE(ended_well(report));
    EXPECT_EQ(first_reason(report), "Cancelled");
    EXPECT_GE(report.saved, 2);
    EXPECT_GT(report.not_started, 0);
    EXPECT_EQ(report.saved + report.not_started, 8);
    int on_disk = 0;
    for (auto& e : fs::recursive_directory_iterator(dest)) {
        EXPECT_NE(e.path().extension(), ".part");
        on_disk += e.is_regular_file();
    }
    EXPECT_EQ(on_disk, report.saved);
    s.vault->lock();
}

// A backup sends new and changed files, skips unchanged ones and names the
// remote path would change, and what it sent reads back equal.
TEST(VaultBatch, BackupSendsNewAndChangedThenReadsBackEqual)
{
    VaultService s;
    s.store.add_folder("V", true);
    const fs::path local = s.root / "local";
    fs::create_directories(local / "sub" / "deeper");
    fs::create_directories(local / "empty");
    vt::write_file(local / "a.txt", vt::pattern(1000, 1));
    vt::write_file(local / "sub" / "b.bin", vt::pattern(70000, 2));
    vt::write_file(local / "sub" / "deeper" / "c.txt", vt::pattern(0, 3));
    vt::write_file(local / "bad\\..\\name.txt", vt::pattern(5, 4));
    vt::write_file(local / "skip.tmp", vt::pattern(5, 5));
    SentLedger ledger(s.root / "state" / "ledger.json");

    std::vector<std::string> phases;
    auto r1 = run_upload_job(
        *s.vault, local, "V", {"*.tmp"}, [&](int, int, double, const std::string& m) { phases.push_back(m); }, nullptr,
        nullptr, &ledger);
    EXPECT_EQ(r1.uploaded, 3);
    EXPECT_EQ(r1.failed, 1);
    ASSERT_EQ(r1.reasons.size(), 1u);
    EXPECT_EQ(r1.reasons[0], (std::pair<std::string, std::string>{"bad\\..\\name.txt", T_BAD_NAME}));
    EXPECT_EQ(r1.mode, "device");
    EXPECT_EQ(s.store.folders(), (std::vector<std::string>{"V", "V/empty", "V/sub", "V/sub/deeper"}));
    EXPECT_EQ(s.store.files(), (std::vector<std::string>{"V/a.txt", "V/sub/b.bin", "V/sub/deeper/c.txt"}));
    EXPECT_FALSE(s.store.file_key("V/a.txt").empty());
    EXPECT_NE(*s.store.bytes("V/a.txt"), text(vt::pattern(1000, 1)));  // encrypted on the wire
    EXPECT_EQ(phases.back(), "");
    EXPECT_NE(std::find(phases.begin(), phases.end(), "Uploading"), phases.end());

    // Unchanged files are never sent again; a changed one is.
    SentLedger again(s.root / "state" / "ledger.json");
    auto r2 = run_upload_job(*s.vault, local, "V", {"*.tmp"}, nullptr, nullptr, nullptr, &again);
    EXPECT_EQ(r2.uploaded, 0);
    EXPECT_EQ(r2.existing, 3);
    vt::write_file(local / "sub" / "b.bin", vt::pattern(70001, 9));
    SentLedger third(s.root / "state" / "ledger.json");
    auto r3 = run_upload_job(*s.vault, local, "V", {"*.tmp"}, nullptr, nullptr, nullptr, &third);
    EXPECT_EQ(r3.uploaded, 1);
    EXPECT_EQ(r3.existing, 2);
    EXPECT_EQ(s.store.uploads(), 4);

    // Read back through a restore: equal to the local files.
    s.vault->unlock(kV1Key);
    s.store.page_size = 2;
    auto plan = plan_download(*s.vault, {}, nullptr, RETRY_WAITS, nullptr, std::string("V"));
    DownloadBatch restore(*s.vault, s.root / "back", plan.dirs, plan.entries);
    EXPECT_TRUE(ended_well(restore.run()));
    auto back = VaultService::tree(s.root / "back");
    auto mine = VaultService::tree(local);
    mine.erase("bad\\..\\name.txt");
    mine.erase("skip.tmp");
    EXPECT_EQ(back, mine);
    s.vault->lock();
}

// The listing stage: a folder missing on the server is made before any file,
// an unreachable service ends the run, a cancel before the folders returns at once.
TEST(VaultBatch, BackupFoldersCancelAndOffline)
{
    VaultService s;
    s.store.add_folder("V", true);
    const fs::path local = s.root / "local";
    fs::create_directories(local / "new");
    vt::write_file(local / "new" / "x.txt", vt::pattern(3, 1));
    int asked = 0;
    auto cancelled_early = run_upload_job(*s.vault, local, "V/backup", {}, nullptr, [&] { return ++asked > 2; });
    EXPECT_TRUE(cancelled_early.cancelled);
    EXPECT_EQ(cancelled_early.total_new, 1);
    EXPECT_EQ(s.store.folders(), std::vector<std::string>{"V"});

    s.service.stop();
    EXPECT_EQ(problem_of([&] { run_upload_job(*s.vault, local, "V"); }), "offline");
}

// When the server encrypts, each new file goes up through the caller's own
// upload; without one, every file fails with the "failed" sentence.
TEST(VaultBatch, BackupWhenTheServerEncrypts)
{
    VaultService s;
    Json keys = v1_result();
    keys["device_upload"] = false;
    s.service.on("vault/keys", [keys](crvtest::FakeService&, const crvtest::RecordedRequest&) {
        return crvtest::FakeService::api(200, "OK", keys);
    });
    s.store.add_folder("V", true);
    const fs::path local = s.root / "local";
    fs::create_directories(local / "d");
    vt::write_file(local / "a.txt", vt::pattern(10, 1));
    vt::write_file(local / "d" / "b.txt", vt::pattern(10, 2));
    std::vector<std::pair<std::string, std::string>> sent;
    auto r =
        run_upload_job(*s.vault, local, "/V/", {}, nullptr, nullptr, [&](const std::string& p, const std::string& d) {
            sent.emplace_back(fs::path(p).filename().string(), d);
            return true;
        });
    EXPECT_EQ(r.mode, "server");
    EXPECT_EQ(r.uploaded, 2);
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"a.txt", "V"}, {"b.txt", "V/d"}}));
    EXPECT_EQ(s.store.uploads(), 0);  // nothing went through the Vault's own upload

    auto none = run_upload_job(*s.vault, local, "V");
    EXPECT_EQ(none.failed, 2);
    EXPECT_EQ(first_reason(none), "Something went wrong. Try again.");
}
