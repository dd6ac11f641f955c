// The demo account of scripts/run --demo: its Vault opens with the key the script
// prints, and its stored Vault files are encrypted for that account.
#include "support/fake_service/fake_demo.h"

#include "corvane_vault/errors.h"
#include "corvane_vault/keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

namespace fs = std::filesystem;

struct Storage {
    fs::path path = fs::temp_directory_path() / ("crv-demo-seed-" + std::to_string(std::random_device{}()));
    ~Storage()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(DemoSeed, TheVaultOpensWithThePrintedKeyAndItsFilesDecrypt)
{
    Storage storage;
    crvtest::FakeService service;
    crvtest::FakeDemo demo(service, storage.path);

    const auto keys = corvane_vault::VaultKeys::from_api(demo.keys());
    EXPECT_THROW(keys.unlock("AAAA-AAAA-AAAA-AAAA-AAAA-AAAA"), corvane_vault::WrongMasterKeyError);
    const auto unlocked = keys.unlock(demo.vault_key());

    const std::string path = "Vault/Secret notes.txt";
    const std::string stored = demo.vault().bytes(path).value_or("");
    // What the service stores is what the rclone stand-in sees in the storage folder.
    EXPECT_EQ(read_all(storage.path / path), stored);
    EXPECT_EQ(stored.find("notes"), std::string::npos);
    auto decryptor = unlocked.decryptor(demo.vault().file_key(path));
    const auto* p = reinterpret_cast<const std::uint8_t*>(stored.data());
    corvane_vault::Bytes plain = decryptor.update(corvane_vault::ByteView(p, stored.size()));
    const corvane_vault::Bytes last = decryptor.finish();
    plain.insert(plain.end(), last.begin(), last.end());
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "Only this account can read these notes.\n");

    // Plain files are kept as they are, without a key.
    EXPECT_EQ(demo.vault().bytes("Documents/Plan.txt").value_or(""), read_all(storage.path / "Documents/Plan.txt"));
    EXPECT_EQ(demo.vault().file_key("Documents/Plan.txt"), "");
}
