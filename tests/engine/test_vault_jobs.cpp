// Sync jobs into a Vault folder through the engine's job queue: a backup
// sends its files encrypted, a restore brings them back decrypted.
#include "engine_fixture.h"
#include "files_fixture.h"

#include "support/fake_service/fake_vault.h"
#include "support/vault_jobs_access.h"
#include "vault/fixture.h"

#include <QFile>

#include <condition_variable>

using namespace enginetest;

namespace {

class VaultJobsTest : public EngineTest {
protected:
    static crvtest::Json keys()
    {
        crvtest::Json r = vtest::v1_result();
        r["device_upload"] = true;
        return r;
    }
    crvtest::FakeVault store{fake, keys()};
    QString job_state(int i)
    {
        const auto j = crvtest::Json::parse(engine->get_sync_jobs_json().toStdString()).at(i);
        return QString::fromStdString(j["lastResult"].get<std::string>());
    }
};

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST_F(VaultJobsTest, BackupSendsEncryptedAndRestoreBringsItBack)
{
    store.add_folder("V", true);
    FTPEngine& e = make_engine();
    e.account().set_credentials("alice", QString());
    e.account().set_session_id(QString::fromStdString(fake.open_session("alice")));
    e.vault_ui()->unlock(QString::fromStdString(vtest::kV1Key));
    ASSERT_TRUE(wait_until([&] { return e.vault_ui()->unlocked() && !e.vault_ui()->unlocking(); }, 30000));

    const QString local = dir.filePath("photos");
    const QByteArray a = "first file, plain words", b(70000, 'b');
    write(local + "/a.txt", a);
    write(local + "/sub/b.bin", b);
    e.submit_task(local, "V/Backup", 0, true, "manual");
    e.run_job_now(0);
    ASSERT_TRUE(wait_until([&] { return job_state(0) == "ok" || job_state(0) == "error"; }, 30000))
        << e.get_sync_jobs_json().toStdString();
    EXPECT_EQ(job_state(0), "ok") << e.get_sync_jobs_json().toStdString();
    // On the wire and at rest the files are ciphertext under a wrapped key.
    ASSERT_TRUE(store.bytes("V/Backup/a.txt"));
    ASSERT_TRUE(store.bytes("V/Backup/sub/b.bin"));
    EXPECT_EQ(store.bytes("V/Backup/a.txt")->find("plain words"), std::string::npos);
    EXPECT_FALSE(store.file_key("V/Backup/sub/b.bin").empty());

    const QString back = dir.filePath("restored");
    e.submit_task(back, "V/Backup", 3, true, "manual");
    e.run_job_now(1);
    ASSERT_TRUE(wait_until([&] { return job_state(1) == "ok" || job_state(1) == "error"; }, 30000))
        << e.get_sync_jobs_json().toStdString();
    EXPECT_EQ(job_state(1), "ok") << e.get_sync_jobs_json().toStdString();
    EXPECT_EQ(read(back + "/a.txt"), a);
    EXPECT_EQ(read(back + "/sub/b.bin"), b);
}

namespace {

// Holds every folder listing of the service until released, so the router's
// check of a job's folder stays under way while the test changes the job.
class HeldListings {
public:
    explicit HeldListings(crvtest::FakeService& fake) : _fake(fake), _inner(fake.handler("folder/list"))
    {
        fake.on("folder/list", [this, inner = _inner](crvtest::FakeService& s, const crvtest::RecordedRequest& r) {
            {
                std::unique_lock lock(_m);
                ++_entered;
                _cv.wait_for(lock, std::chrono::seconds(20), [this] { return _open; });
            }
            auto answer = inner(s, r);
            std::lock_guard lock(_m);
            ++_left;
            return answer;
        });
    }
    int entered()
    {
        std::lock_guard lock(_m);
        return _entered;
    }
    void release()
    {
        std::lock_guard lock(_m);
        _open = true;
        _cv.notify_all();
    }
    bool drained()
    {
        std::lock_guard lock(_m);
        return _left == _entered;
    }

    ~HeldListings()
    {
        release();
        _fake.on("folder/list", _inner);
    }

private:
    crvtest::FakeService& _fake;
    crvtest::FakeService::Handler _inner;
    std::mutex _m;
    std::condition_variable _cv;
    bool _open = false;
    int _entered = 0;
    int _left = 0;
};

}  // namespace

// A job taken back while its folder is being checked never reaches the rclone
// thread: not when it was deleted, switched off, or when its account signed
// out (and another signed in with a job of the same folders).
TEST_F(VaultJobsTest, JobTakenBackDuringHeldCheckNeverRuns)
{
    store.add_folder("V", true);
    store.add_folder("P");
    crv::engine::api_timeouts().call_ms = 10000 * crvtest::time_scale();
    fake.add_user("bob", "other-Pa55");
    const std::vector<std::string> ways = {"kept", "deleted", "switched off", "signed out"};
    for (const char* remote : {"P/docs", "V/docs"}) {
        for (const std::string& way : ways) {
            SCOPED_TRACE(std::string(remote) + ", " + way);
            HeldListings held(fake);
            FTPEngine& e = make_engine();
            e.account().set_credentials("alice", QString());
            e.account().set_session_id(QString::fromStdString(fake.open_session("alice")));
            QSignalSpy plain(&e, &FTPEngine::rclone_request_sync);
            QSignalSpy vault(e.vault_ui()->jobs(), &cor_vault_jobs::VaultJobs::runRequested);
            // Each check hands its answer to this thread once; counted as handed and as carried out.
            GuiHandOvers answers;
            VaultJobsTestAccess::count_hand_overs(*e.vault_ui()->jobs(), answers);
            const QString local = dir.filePath(QString::fromStdString("job " + way + remote[0]));
            QDir().mkpath(local);
            e.submit_task(local, remote, 0, true, "manual");
            e.run_job_now(0);
            ASSERT_TRUE(wait_until([&] { return held.entered() > 0; }, 10000));

            if (way == "deleted") {
                e.delete_task(0);
            } else if (way == "switched off") {
                e.update_task_status(false, 0);
            } else if (way == "signed out") {
                e.try_disconnect();
                e.account().set_credentials("bob", QString());
                e.account().set_session_id(QString::fromStdString(fake.open_session("bob")));
                e.submit_task(local, remote, 0, true, "manual");
            }
            held.release();
            ASSERT_TRUE(wait_until([&] { return held.drained(); }, 10000));
            // Every check has ended and its answer was carried out here; a run it starts is asked
            // for while the answer is carried out, so the spies hold it by now.
            ASSERT_TRUE(wait_until(
                [&] {
                    return VaultJobsTestAccess::checks_running(*e.vault_ui()->jobs()) == 0 && answers.handed > 0 &&
                           answers.settled();
                },
                10000))
                << answers.done << " of " << answers.handed << " answers carried out";
            const bool is_vault = remote[0] == 'V';
            if (way == "kept") {
                EXPECT_EQ(plain.count(), is_vault ? 0 : 1);
                EXPECT_EQ(vault.count(), is_vault ? 1 : 0);
            } else {
                EXPECT_EQ(plain.count() + vault.count(), 0) << e.get_sync_jobs_json().toStdString();
                EXPECT_TRUE(e.job_runner().queue().pending().isEmpty());
            }
            engine.reset();
        }
    }
}

// The drive is mounted read-only for an account with a Vault, and when the app
// could not read whether it has one; only an account known to have none gets
// a writable mount.
TEST_F(VaultJobsTest, DriveMountIsReadOnlyUnlessTheAccountHasNoVault)
{
    crvtest::Json none = keys();
    none["enabled"] = false;
    none["master_key_public"] = "";
    struct Case {
        const char* what;
        std::optional<crvtest::HttpResponse> answer;  // none: the Vault's own keys
        bool read_only;
    };
    const std::vector<Case> cases = {
        {"has a Vault", std::nullopt, true},
        {"has no Vault", crvtest::FakeService::api(200, "OK", none), false},
        {"keys unreadable", crvtest::FakeService::html_500(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.clear_scripts();
        if (c.answer)
            fake.answer_always("vault/keys", *c.answer);
        FTPEngine& e = make_engine();
        e.account().set_credentials("alice", QString());
        e.account().set_session_id(QString::fromStdString(fake.open_session("alice")));
        e.rclone()->parts().drive.set_read_only(!c.read_only);  // the engine must set it either way
        std::optional<bool> at_request;
        QObject::connect(
            &e, &FTPEngine::rclone_request_mount, &e, [&] { at_request = e.rclone()->parts().drive.read_only(); },
            Qt::DirectConnection);
        e.mount_webdav(true);
        ASSERT_TRUE(wait_until([&] { return at_request.has_value(); }, 10000));
        EXPECT_EQ(*at_request, c.read_only);
        engine.reset();
    }
    fake.clear_scripts();
}
