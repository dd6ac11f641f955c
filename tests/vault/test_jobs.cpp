// The Vault job router against the fake service: its decision table, the
// answer cache, pause, offline backoff, and whole runs on an rclone thread.
#include "fixture.h"
#include "service_api.h"

#include "support/vault_jobs_access.h"
#include "vault/vault_jobs.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

using namespace vtest;
using cor_vault_jobs::SyncConfig;
using cor_vault_jobs::VaultJobs;
namespace fs = std::filesystem;

namespace {

struct Record {
    QString what, key, state, message;
    bool vault = false;
};

struct Router {
    int argc = 0;
    QCoreApplication app{argc, nullptr};
    crvtest::FakeService service;
    crvtest::FakeVault store{service, keys()};
    vt::TempDir root;
    std::unique_ptr<cor_vault::CorVault> vault;
    double now = 1000.0;
    std::mutex m;
    std::vector<Record> seen;
    std::atomic<bool> paused{false};
    std::atomic<bool> cancel{false};
    GuiHandOvers hand_overs;  // outlives the router, which counts in it
    std::unique_ptr<VaultJobs> jobs;

    static Json keys()
    {
        Json r = v1_result();
        r["device_upload"] = true;
        return r;
    }
    Router()
    {
        store.add_folder("V", true);
        store.add_folder("V/in");
        store.add_folder("P");
        cor_vault::CorVaultOptions o;
        o.temp_root = (root / "tmp").string();
        o.retry_delay = 0.01;
        vault = std::make_unique<cor_vault::CorVault>(service_api(service), o);
        cor_vault_jobs::JobsController ctl;
        ctl.vault = [this] { return vault.get(); };
        ctl.gui = [this](std::function<void()> fn) {
            QMetaObject::invokeMethod(&app, std::move(fn), Qt::QueuedConnection);
        };
        ctl.state_dir = QString::fromStdString((root / "state").string());
        jobs = std::make_unique<VaultJobs>(ctl, [this] { return now; });
        VaultJobsTestAccess::count_hand_overs(*jobs, hand_overs);
    }
    void note(Record r)
    {
        std::lock_guard g(m);
        seen.push_back(std::move(r));
    }
    // An engine that notes what the router tells it; a paused sync skips every request.
    struct Engine : cor_vault_jobs::JobsEngine {
        explicit Engine(Router& r) : r(r) {}
        bool take(const QString& l, const QString& remote, int) override
        {
            if (!r.paused.load())
                return true;
            r.note({"skipped", l + "\n" + remote, "", "", false});
            return false;
        }
        void request_checked(const SyncConfig& c, const QString&, bool v) override
        {
            r.note({"queued", job_key(c), "", "", v});
        }
        void set_job_state(const QString& key, const QString& state, const QString& msg, const QString&,
                           const QString&) override
        {
            r.note({"state", key, state, msg, false});
        }
        void emit_jobs() override {}
        std::optional<SyncConfig> current(const SyncConfig& asked) override { return asked; }
        Router& r;
    };
    std::unique_ptr<cor_vault_jobs::JobsEngine> engine() { return std::make_unique<Engine>(*this); }
    // The wrapper's side: its cancel flag, and runs the test scripts.
    struct Rclone : cor_vault_jobs::JobsRclone {
        explicit Rclone(Router& r) : r(r) {}
        std::atomic<bool>& cancel_flag() override { return r.cancel; }
        QStringList exclude_patterns() override { return {}; }
        QStringList base_args() override { return args ? args() : QStringList(); }
        QString remote(const QString& path) override { return address ? address(path) : path; }
        bool run_transfer(const QString& title, const QStringList& a) override
        {
            return transfer && transfer(title, a);
        }
        Router& r;
        std::function<QStringList()> args;
        std::function<QString(const QString&)> address;
        std::function<bool(const QString&, const QStringList&)> transfer;
    };
    std::unique_ptr<Rclone> rclone() { return std::make_unique<Rclone>(*this); }
    // The record the job got, once the check's answer came back.
    // Bounded by time, not by passes: a pass can be instant on a quiet machine.
    template <class Done>
    bool wait_until(Done done)
    {
        const QDeadlineTimer bound(20000);
        while (!done()) {
            if (bound.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    Record wait_for(const QString& key)
    {
        Record out;
        wait_until([&] {
            std::lock_guard g(m);
            for (auto it = seen.rbegin(); it != seen.rend(); ++it)
                if (it->key == key) {
                    out = *it;
                    return true;
                }
            return false;
        });
        return out;
    }
    void clear()
    {
        std::lock_guard g(m);
        seen.clear();
    }
};

SyncConfig job(const std::string& remote, int type)
{
    SyncConfig c;
    c.local_folder = QStringLiteral("/tmp/local") + QString::number(type);
    c.remote_folder = QString::fromStdString(remote);
    c.backup_type = type;
    c.is_running = true;
    return c;
}

}  // namespace

TEST(VaultJobs, DecisionTable)
{
    Router r;
    r.jobs->attach(r.engine(), r.rclone(), nullptr);
    const QString refused = QString::fromStdString(cor_vault::T_JOB_REFUSED);
    struct Case {
        std::string remote;
        int type;
        QString what, state, message;
        bool vault;
    };
    const std::vector<Case> cases = {
        {"V", 0, "queued", "", "", true},  // backup into a Vault, locked or not
        {"V/in", 3, "state", "locked", "Your Vault is locked", false},
        {"V", 1, "state", "error", refused, false},     // mirror
        {"V/in", 2, "state", "error", refused, false},  // two-way
        {"V", 7, "state", "error", refused, false},     // any other type
        {"P", 1, "queued", "", "", false},              // not a Vault: an ordinary job
        {"P", 3, "queued", "", "", false},
    };
    for (const auto& c : cases) {
        const SyncConfig cfg = job(c.remote, c.type);
        EXPECT_TRUE(r.jobs->route(cfg, "manual"));
        EXPECT_TRUE(r.jobs->route(cfg, "change"));  // asked once, reason replaced
        const Record got = r.wait_for(job_key(cfg));
        EXPECT_EQ(got.what.toStdString(), c.what.toStdString()) << c.remote << " " << c.type;
        EXPECT_EQ(got.state.toStdString(), c.state.toStdString()) << c.remote << " " << c.type;
        EXPECT_EQ(got.message.toStdString(), c.message.toStdString()) << c.remote << " " << c.type;
        EXPECT_EQ(got.vault, c.vault) << c.remote << " " << c.type;
    }
    // Fresh answers: no new check; a plain folder goes straight back to the caller.
    const std::size_t lists = r.service.count("folder/list");
    EXPECT_FALSE(r.jobs->route(job("P", 1)));
    r.vault->unlock(kV1Key);
    r.clear();
    EXPECT_TRUE(r.jobs->route(job("V/in", 3)));
    EXPECT_TRUE(r.wait_for(job_key(job("V/in", 3))).vault);  // unlocked now: queued as a Vault run
    EXPECT_EQ(r.service.count("folder/list"), lists);

    // The job list's fields.
    EXPECT_EQ(r.jobs->info(job("V", 0)).value("note").toString(), "Encrypted on this computer");
    EXPECT_EQ(r.jobs->info(job("V/in", 3)).value("note").toString(), "Vault");
    EXPECT_EQ(r.jobs->info(job("P", 1)).value("vault"), QVariant(false));
    EXPECT_FALSE(r.jobs->info(job("X", 5)).value("vault").isValid());  // local mirror: never asked

    // 600 s on, the answer is stale: asked again.
    r.now += 600.0;
    EXPECT_TRUE(r.jobs->route(job("P", 1)));
    r.wait_for(job_key(job("P", 1)));
    EXPECT_GT(r.service.count("folder/list"), lists);
    r.jobs->forget(std::nullopt);
    EXPECT_TRUE(r.jobs->route(job("P", 1)));

    // Paused: a Vault run that was already requested does not start, and the engine is told.
    int started = 0;
    QObject::connect(r.jobs.get(), &VaultJobs::jobStarted, [&started] { ++started; });
    const QString missing = QString::fromStdString((r.root / "missing").string());
    r.paused = true;
    r.jobs->run_job(missing, "V", 0);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(r.wait_for(missing + "\nV").what.toStdString(), "skipped");
    r.paused = false;
    r.jobs->run_job(missing, "V", 0);
    EXPECT_EQ(started, 1);
    r.vault->lock();
}

TEST(VaultJobs, OfflineChecksFailAndBackOff)
{
    Router r;
    r.jobs->attach(r.engine(), r.rclone(), nullptr);
    r.service.stop();
    const SyncConfig cfg = job("V", 0);
    EXPECT_TRUE(r.jobs->route(cfg));
    const Record got = r.wait_for(job_key(cfg));
    EXPECT_EQ(got.state.toStdString(), "error");
    EXPECT_EQ(got.message.toStdString(), "Check your connection and try again.");
    // The job list does not ask again at every update while offline.
    r.clear();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(r.jobs->info(cfg).value("vault").isValid());
    QCoreApplication::processEvents();
    r.now += 16.0;
    const int before = r.hand_overs.done;
    r.jobs->info(cfg);  // the wait is over: one quiet check, which shows nothing
    ASSERT_TRUE(r.wait_until([&] { return r.hand_overs.done > before; })) << "the check answers";
    std::lock_guard g(r.m);
    EXPECT_TRUE(r.seen.empty());
}

// Whole runs on their own thread, as on the engine's rclone thread.
TEST(VaultJobs, BackupAndRestoreRunsOnTheRcloneThread)
{
    Router r;
    QThread thread;
    thread.start();
    r.jobs->attach(r.engine(), r.rclone(), &thread);
    struct Finished {
        bool ok;
        QString message;
    };
    std::vector<Finished> jobs_done;
    std::vector<QString> rows;
    std::mutex m;
    QObject::connect(
        r.jobs.get(), &VaultJobs::jobFinished, r.jobs.get(),
        [&](const QString&, const QString&, bool ok, const QString& msg) {
            std::lock_guard g(m);
            jobs_done.push_back({ok, msg});
        },
        Qt::DirectConnection);
    QObject::connect(
        r.jobs.get(), &VaultJobs::transferFinished, r.jobs.get(),
        [&](const QString& title, bool ok, const QString& msg) {
            std::lock_guard g(m);
            rows.push_back(title + "|" + (ok ? "ok" : "no") + "|" + msg);
        },
        Qt::DirectConnection);
    auto run = [&](const fs::path& local, const QString& remote, int type) {
        std::size_t before;
        {
            std::lock_guard g(m);
            before = jobs_done.size();
        }
        emit r.jobs->runRequested(QString::fromStdString(local.string()), remote, type);
        for (int i = 0; i < 3000; ++i) {
            {
                std::lock_guard g(m);
                if (jobs_done.size() > before)
                    return std::make_pair(jobs_done.back(), rows.back());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::make_pair(Finished{false, "timeout"}, QString());
    };
    const fs::path local = r.root / "Docs";
    fs::create_directories(local / "sub");
    vt::write_file(local / "a.txt", vt::pattern(100, 1));
    vt::write_file(local / "sub" / "b.txt", vt::pattern(5000, 2));

    auto [b1, row1] = run(local, "V/Docs", 0);
    EXPECT_TRUE(b1.ok) << b1.message.toStdString();
    EXPECT_EQ(row1.toStdString(), "Backup Docs|ok|Encrypted on this computer");
    EXPECT_EQ(r.store.files(), (std::vector<std::string>{"V/Docs/a.txt", "V/Docs/sub/b.txt"}));
    auto [b2, row2] = run(local, "V/Docs", 0);
    EXPECT_EQ(row2.toStdString(), "Backup Docs|ok|Already in Corvane");
    auto [b3, row3] = run(r.root / "missing", "V/Docs", 0);
    EXPECT_EQ(b3.message.toStdString(), "That file can't be read.");

    const fs::path back = r.root / "Back";
    auto [l1, lrow] = run(back, "V/Docs", 3);
    EXPECT_FALSE(l1.ok);
    EXPECT_EQ(l1.message.toStdString(), "Your Vault is locked");
    r.vault->unlock(kV1Key);
    auto [d1, drow1] = run(back, "V/Docs", 3);
    EXPECT_TRUE(d1.ok);
    EXPECT_EQ(drow1.toStdString(), "Download Back|ok|Saved as a decrypted copy");
    EXPECT_EQ(vt::read_file(back / "sub" / "b.txt"), vt::pattern(5000, 2));
    const std::size_t lists = r.service.count("folder/list");
    auto [d2, drow2] = run(back, "V/Docs", 3);
    EXPECT_EQ(drow2.toStdString(), "Download Back|ok|Up to date");
    EXPECT_EQ(r.service.count("folder/list"), lists);  // the tree of the last 600 s

    // A cancel while a restore runs: "Cancelled", what was saved stays, the flag ends clear.
    // Enough files that the batch outlasts its first progress report, however fast the link.
    constexpr int kBig = 30;
    for (int i = 0; i < kBig; ++i) {
        const Bytes key = vt::pattern(16, static_cast<unsigned>(i + 50));
        const Bytes enc = encrypt(vt::pattern(300000, static_cast<unsigned>(i)), key);
        r.store.add_file("V/Big/f" + std::to_string(i), std::string(enc.begin(), enc.end()), wrap_for_account(key));
    }
    QObject::connect(
        r.jobs.get(), &VaultJobs::transferProgress, r.jobs.get(),
        [&](const QString& title, double, int done, int, const QString&) {
            if (title == "Download Big" && done >= 1)
                r.cancel = true;
        },
        Qt::DirectConnection);
    auto [c1, crow] = run(r.root / "Big", "V/Big", 3);
    EXPECT_FALSE(c1.ok);
    EXPECT_EQ(c1.message.toStdString(), "Cancelled");
    EXPECT_EQ(crow.toStdString(), "Download Big|no|Cancelled");
    EXPECT_FALSE(r.cancel.load());
    int saved = 0;
    for (auto& e : fs::directory_iterator(r.root / "Big")) {
        EXPECT_NE(e.path().extension(), ".part");
        ++saved;
    }
    EXPECT_GE(saved, 1);
    EXPECT_LT(saved, kBig);
    r.vault->lock();
    thread.quit();
    thread.wait();
}

// One server-encrypted file by rclone copyto: its row title, its address, and
// the cancel flag as it was, or raised when a cancel came during the transfer.
TEST(VaultJobs, ServerUploadByCopyto)
{
    Router r;
    EXPECT_FALSE(VaultJobsTestAccess::_server_upload(*r.jobs, "/x/a.txt", "V"));  // no wrapper yet
    std::vector<QString> labels;
    VaultJobsTestAccess::ctl(*r.jobs).add_server_label = [&](const QString& t) { labels.push_back(t); };
    QStringList args;
    QString title;
    bool cancel_during = false;
    auto rc = r.rclone();
    rc->args = [] { return QStringList{"--config", "c.conf"}; };
    rc->address = [](const QString& p) { return "corvane_sync_me:" + p; };
    rc->transfer = [&](const QString& t, const QStringList& a) {
        title = t;
        args = a;
        r.cancel = cancel_during;  // a cancel that comes during the transfer
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r.cancel = false;  // the transfer clears the flag when it ends
        return !cancel_during;
    };
    r.jobs->attach(r.engine(), std::move(rc), nullptr);
    EXPECT_TRUE(VaultJobsTestAccess::_server_upload(*r.jobs, "/x/a.txt", "V//d/"));
    EXPECT_EQ(title.toStdString(), "Upload a.txt");
    EXPECT_EQ(args.join(' ').toStdString(), "--config c.conf copyto /x/a.txt corvane_sync_me:V/d/a.txt");
    EXPECT_EQ(labels, std::vector<QString>{"Upload a.txt"});
    EXPECT_FALSE(r.cancel.load());
    r.cancel = true;  // set before: put back afterwards
    EXPECT_TRUE(VaultJobsTestAccess::_server_upload(*r.jobs, "/x/a.txt", "V"));
    EXPECT_TRUE(r.cancel.load());
    r.cancel = false;
    cancel_during = true;
    EXPECT_FALSE(VaultJobsTestAccess::_server_upload(*r.jobs, "/x/a.txt", "V"));
    EXPECT_TRUE(r.cancel.load());  // never lost
}

TEST(VaultJobs, RowTitlesUseTheLastFolder)
{
    EXPECT_EQ(cor_vault_jobs::display_name("/home/me/Docs/").toStdString(), "Docs");
    EXPECT_EQ(cor_vault_jobs::display_name("/home/me/Docs").toStdString(), "Docs");
    EXPECT_EQ(cor_vault_jobs::display_name("/").toStdString(), "/");
    EXPECT_EQ(cor_vault_jobs::display_name("Docs\\").toStdString(), "Docs");
}
