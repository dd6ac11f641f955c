// After a sign-in, a Vault unlock and the opening of Vault files, none of the secrets that
// passed through the engine (the password, the session id, the Vault's master key, its
// private key, the files' keys) is in a log line or in any file the engine wrote: its stores,
// caches, rclone's configuration, private and temporary folders.
#include "engine_fixture.h"
#include "files_fixture.h"

#include "base/platform.h"
#include "vault_ui/cor_vault_controller.h"
#include "support/fake_service/fake_vault.h"
#include "vault/fixture.h"
#include "corvane_vault/helpers.h"

#include <QDirIterator>
#include <QLoggingCategory>

#include <openssl/rand.h>

using namespace enginetest;

namespace {

struct Secret {
    std::string what;
    QByteArray bytes;
};

QByteArray random_key()
{
    QByteArray key(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size()));
    return key;
}

corvane_vault::Bytes bytes_of(const QByteArray& b)
{
    return corvane_vault::Bytes(b.begin(), b.end());
}

std::string text_of(const corvane_vault::Bytes& b)
{
    return std::string(b.begin(), b.end());
}

crvtest::Json parse(const QVariant& v)
{
    return crvtest::Json::parse(v.toString().toStdString());
}

class SecretsTest : public EngineTest {
protected:
    void SetUp() override
    {
        // Everything the engine writes, wherever it writes it, lands below the test's folder.
        _saved_tmp = qgetenv("TMPDIR");
        _saved_home = qgetenv("HOME");
        ASSERT_TRUE(QDir().mkpath(dir.filePath("tmp")) && QDir().mkpath(dir.filePath("home")));
        qputenv("TMPDIR", dir.filePath("tmp").toUtf8());
        qputenv("HOME", dir.filePath("home").toUtf8());
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\n*.info=true"));
        EngineTest::SetUp();
    }
    void TearDown() override
    {
        EngineTest::TearDown();
        QLoggingCategory::setFilterRules(QString());
        crv::platform::reset_hooks();
        qputenv("TMPDIR", _saved_tmp);
        qputenv("HOME", _saved_home);
    }

    // "<secret> in <file>" for every file below the test's folder that holds one.
    std::vector<std::string> found_in_files(const std::vector<Secret>& secrets)
    {
        std::vector<std::string> found;
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (QFileInfo(path).isSymLink() || !f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray content = f.readAll();
            for (const auto& s : secrets)
                if (content.contains(s.bytes))
                    found.push_back(s.what + " in " + path.toStdString());
        }
        return found;
    }

    SignalLog rec;
    QByteArray _saved_tmp, _saved_home;
};

}  // namespace

TEST_F(SecretsTest, NoSecretReachesALogAStoreOrATemporaryFile)
{
    LogCapture log;
    crvtest::FakeVault store(fake, vtest::v1_result());
    const QByteArray text_key = random_key(), picture_key = random_key();
    store.add_folder("V", true);
    store.add_file("V/notes.txt", text_of(vtest::encrypt(bytes_of(QByteArray("private words")), bytes_of(text_key))),
                   vtest::wrap_for_account(bytes_of(text_key)));
    store.add_file("V/photo.png", text_of(vtest::encrypt(vt::pattern(4000, 9), bytes_of(picture_key))),
                   vtest::wrap_for_account(bytes_of(picture_key)));
    QStringList opened;
    crv::platform::hooks().open = [&](const QString& target, const QString&) {
        opened << target;
        return true;
    };

    // Sign in as the person does: the check, rclone's configuration, the stored account.
    FTPEngine& e = make_engine();
    bool connected = false;
    QObject::connect(&e, &FTPEngine::qmlUserAuthState,
                     [&](const QString&, const QString&, bool c, const QString&) { connected = c; });
    e.try_connect("alice", "s3cret-Pa55");
    ASSERT_TRUE(wait_until([&] { return connected; }, 30000)) << LogCapture::joined();
    const QString session = e.account().session_id();
    ASSERT_FALSE(session.isEmpty());

    e.vault_ui()->unlock(QString::fromStdString(vtest::kV1Key));
    ASSERT_TRUE(wait_until([&] { return e.vault_ui()->unlocked() && !e.vault_ui()->unlocking(); }, 30000));

    // The Vault folder as the file page lists it, and two of its files opened.
    auto& pages = rec.record(&e, &FTPEngine::qmlRemoteFilesPageReadyForPath);
    auto& texts = rec.record(&e, &FTPEngine::qmlTextPreviewReady);
    auto& previews = rec.record(e.vault_ui(), &cor_vault_qt::CorVaultController::previewReady);
    e.list_remote_files_page("V", 1, 200);
    ASSERT_TRUE(wait_until([&] { return !pages.empty(); }, 15000));
    const crvtest::Json rows = parse(pages.back()[1]);
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    for (const auto& row : rows)
        e.vault_ui()->open_file(QString::fromStdString(row.dump()));
    ASSERT_TRUE(wait_until([&] { return !texts.empty() && !previews.empty(); }, 30000)) << LogCapture::joined();
    EXPECT_EQ(texts[0][2].toString(), "private words");

    const crvtest::Json& jwk = vt::account_2048().private_jwk;
    const QByteArray d = QByteArray::fromStdString(jwk["d"].get<std::string>());
    const std::vector<Secret> secrets = {
        {"the password", "s3cret-Pa55"},
        {"the session id", session.toUtf8()},
        {"the Vault's master key", QByteArray::fromStdString(vtest::kV1Key)},
        {"the private key (text)", d},
        {"the private key (bytes)", QByteArray::fromBase64(d, QByteArray::Base64UrlEncoding)},
        {"a file key (bytes)", text_key},
        {"a file key (hex)", text_key.toHex()},
        {"a file key (HEX)", text_key.toHex().toUpper()},
        {"another file key (bytes)", picture_key},
        {"another file key (hex)", picture_key.toHex()},
    };
    const auto check = [&](const char* when) {
        for (const auto& s : secrets)
            EXPECT_EQ(LogCapture::joined().find(s.bytes.toStdString()), std::string::npos)
                << s.what << " logged " << when;
        for (const auto& hit : found_in_files(secrets))
            ADD_FAILURE() << hit << " " << when;
    };
    // The look went over the stores, rclone's configuration and the decrypted copy of the
    // picture too, and the stores are the person's alone.
    const QString temp = previews[0][4].toString();
    EXPECT_TRUE(QFileInfo(temp).isFile() && temp.startsWith(dir.path())) << temp.toStdString();
    const auto others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    for (const char* name : {"data.db", "syncfiles.db", "rcfscor.conf"}) {
        const QFileInfo store_file(dir.filePath(name));
        EXPECT_TRUE(store_file.isFile()) << name;
        EXPECT_EQ(store_file.permissions() & others, 0) << name;
    }
    check("while signed in and unlocked");

    // What the quit path writes on its way out is looked at as well.
    engine.reset();
    check("after the engine ended");
}
