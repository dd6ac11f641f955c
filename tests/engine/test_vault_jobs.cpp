// GCC 12 reports a false -Wrestrict on "literal" + std::string.
#pragma GCC diagnostic ignored "-Wrestrict"

// Sync jobs into a Vault folder through the engine's job queue: a backup
// sends its files encrypted, a restore brings them back decrypted.
#include "engine_fixture.h"
#include "files_fixture.h"

#include "support/fake_service/fake_vault.h"
#include "vault/fixture.h"

#include <QFile>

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
    e.vault_ui->unlock(QString::fromStdString(vtest::kV1Key));
    ASSERT_TRUE(wait_until([&] { return e.vault_ui->unlocked() && !e.vault_ui->unlocking(); }, 30000));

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
