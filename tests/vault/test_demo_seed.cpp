// The demo account of scripts/run --demo: its Vault opens with the key the script
// prints, and its stored Vault files are encrypted for that account.
#include "support/fake_service/fake_demo.h"
#include "support/file_bytes.h"

#include "corvane_vault/errors.h"
#include "corvane_vault/keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

namespace {

namespace fs = std::filesystem;

struct Storage {
    fs::path path = fs::temp_directory_path() / ("crv-demo-seed-" + std::to_string(std::random_device{}()));
    ~Storage()
    {
        std::error_code ec;
        for (const char* beside : {"", ".trash", ".uploads"})
            fs::remove_all(path.string() + beside, ec);
    }
};

// The demo account on a stand-in of its own, signed in, and one call of its API.
struct SignedInDemo {
    Storage storage;
    crvtest::FakeService service;
    std::optional<crvtest::FakeDemo> demo;
    std::string sid;
    SignedInDemo()
    {
        service.add_user("demo", "pw");
        demo.emplace(service, storage.path);
        sid = service.open_session("demo");
    }
    crvtest::Json call(const std::string& op, crvtest::Params params)
    {
        crvtest::RecordedRequest r;
        r.op = op;
        r.params = std::move(params);
        r.params.emplace_back("sess_id", sid);
        return crvtest::Json::parse(service.handler(op)(service, r).body);
    }
};

std::string read_all(const fs::path& p)
{
    return crvtest::read_bytes(p.string());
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

// An edit saved from the file page uploads beside the file through rclone, then removes the
// old copy and renames the upload through the API: both roads meet in the storage folder.
TEST(DemoSeed, UploadsShowInListingsAndRenamesAndDeletionsReachTheStorage)
{
    SignedInDemo d;
    Storage& storage = d.storage;
    auto call = [&](const std::string& op, crvtest::Params params) { return d.call(op, std::move(params)); };
    auto files_named = [&](const std::string& name) {
        std::vector<crvtest::Json> out;
        const crvtest::Json listing = call("folder/list", {{"folder_path", "Documents"}});
        for (const auto& f : listing["result"]["files"])
            if (f.value("name", "") == name)
                out.push_back(f);
        return out;
    };
    const auto old = files_named("Plan.txt");
    ASSERT_EQ(old.size(), 1u);

    crvtest::write_bytes((storage.path / "Documents/Plan.txt.saving-0a1b2c").string(), "edited\n");
    const auto upload = files_named("Plan.txt.saving-0a1b2c");
    ASSERT_EQ(upload.size(), 1u) << "what rclone wrote is listed";
    EXPECT_EQ(upload[0].value("size", ""), "7");
    EXPECT_EQ(files_named("Plan.txt.saving-0a1b2c").size(), 1u) << "and listed once";

    EXPECT_EQ(call("file/delete", {{"file_code", old[0].value("file_code", "")}, {"remove", "0"}})["status"], 200);
    EXPECT_FALSE(fs::exists(storage.path / "Documents/Plan.txt"));
    EXPECT_TRUE(files_named("Plan.txt").empty()) << "a deleted file is not listed again from the storage";

    EXPECT_EQ(call("file/rename", {{"file_path", "Documents/Plan.txt.saving-0a1b2c"}, {"name", "Plan.txt"}})["status"],
              200);
    EXPECT_EQ(read_all(storage.path / "Documents/Plan.txt"), "edited\n");
    const auto now = files_named("Plan.txt");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].value("file_code", ""), upload[0].value("file_code", ""));
    EXPECT_TRUE(files_named("Plan.txt.saving-0a1b2c").empty());
}

// Copy, move and drag and drop of the file page, and an upload into the Vault: the stand-in does
// what it answers, on the disk and in its listings, so the demo shows the app as it is.
TEST(DemoSeed, CopiesMovesAndVaultUploadsDoWhatTheyAnswer)
{
    Storage storage;
    crvtest::FakeService service;
    service.add_user("demo", "pw");
    crvtest::FakeDemo demo(service, storage.path);
    const std::string sid = service.open_session("demo");
    auto send = [&](const std::string& op, crvtest::Params params, const std::string& method = "GET",
                    crvtest::Headers headers = {}, const std::string& body = "") {
        crvtest::RecordedRequest r;
        r.method = method;
        r.op = op;
        r.params = std::move(params);
        r.params.emplace_back("sess_id", sid);
        r.headers = std::move(headers);
        r.body = body;
        return service.handler(op)(service, r);
    };
    auto call = [&](const std::string& op, crvtest::Params params) {
        return crvtest::Json::parse(send(op, std::move(params)).body);
    };
    auto listed = [&](const std::string& folder) {
        std::map<std::string, crvtest::Json> out;
        const crvtest::Json listing = call("folder/list", {{"folder_path", folder}, {"per_page", "500"}});
        for (const char* kind : {"folders", "files"})
            for (const auto& e : listing["result"][kind])
                out[e.value("name", "")] = e;
        return out;
    };
    const auto docs = listed("Documents");
    ASSERT_TRUE(docs.count("Welcome.txt") && docs.count("Guide.pdf"));

    // A copy is a file of its own, beside the one it came from.
    const std::string welcome = docs.at("Welcome.txt").value("file_code", "");
    EXPECT_EQ(call("file/clone", {{"file_code", welcome},
                                  {"file_path", "Documents/Welcome.txt"},
                                  {"destination_folder_path", "Projects"}})["status"],
              200);
    const auto projects = listed("Projects");
    ASSERT_TRUE(projects.count("Welcome.txt"));
    const std::string copy = projects.at("Welcome.txt").value("file_code", "");
    EXPECT_NE(copy, welcome);
    EXPECT_EQ(read_all(storage.path / "Projects/Welcome.txt"), read_all(storage.path / "Documents/Welcome.txt"));
    EXPECT_TRUE(listed("Documents").count("Welcome.txt"));
    EXPECT_EQ(call("file/direct_link", {{"file_code", copy}})["status"], 200) << "the copy reads its own bytes";

    // A move takes it out of its folder, on the disk too; the same name is refused where it is.
    const std::string guide = docs.at("Guide.pdf").value("file_code", "");
    EXPECT_EQ(
        call("file/set_folder",
             {{"file_code", guide}, {"file_path", "Documents/Guide.pdf"}, {"destination_folder_path", ""}})["status"],
        200);
    EXPECT_FALSE(listed("Documents").count("Guide.pdf"));
    EXPECT_TRUE(listed("").count("Guide.pdf"));
    EXPECT_FALSE(fs::exists(storage.path / "Documents/Guide.pdf"));
    EXPECT_TRUE(fs::exists(storage.path / "Guide.pdf"));
    EXPECT_NE(call("file/clone", {{"file_code", copy}, {"destination_folder_path", "Projects"}})["status"], 200);

    // A folder dragged onto another goes through rclone, which moves it on the disk.
    ASSERT_TRUE(listed("Projects").count("Website"));
    fs::rename(storage.path / "Projects/Website", storage.path / "Archive/Website");
    EXPECT_FALSE(listed("Projects").count("Website"));
    EXPECT_TRUE(listed("Archive").count("Website"));
    EXPECT_TRUE(listed("Archive/Website").count("README.txt"));

    // A Vault upload: its parts wait on the disk, then the file is listed with its key.
    const crvtest::Json init = call("multipart/init", {{"folder_path", "Vault"}, {"filename", "new.bin"}});
    const std::string id = init["result"].value("upload_id", "");
    ASSERT_FALSE(id.empty());
    for (const char* part : {"0123456789abcdef", "fedcba9876543210"})
        EXPECT_EQ(send("/vupload", {}, "PUT", {{"X-Rc-Upload-Id", id}}, part).status, 200);
    EXPECT_FALSE(listed("Vault").count("new.bin")) << "not before it is completed";
    EXPECT_EQ(send("/vupload", {}, "POST", {{"X-Rc-Upload-Id", id}, {"X-File-Key", "wrapped"}}).status, 200);
    const auto vault = listed("Vault");
    ASSERT_TRUE(vault.count("new.bin"));
    EXPECT_EQ(vault.at("new.bin").value("file_key", ""), "wrapped");
    EXPECT_EQ(vault.at("new.bin").value("size", ""), "32");
    EXPECT_EQ(read_all(storage.path / "Vault/new.bin"), "0123456789abcdeffedcba9876543210");
    EXPECT_TRUE(fs::is_empty(fs::path(storage.path.string() + ".uploads"))) << "no part is left behind";
    EXPECT_EQ(demo.vault().uploads(), 1);
}

// The demo file with older versions: what the older versions take is their sizes added up, and
// after a restore the listing gives the restored version's size.
TEST(DemoSeed, ARestoredVersionIsWhatTheListingAndHistoryTell)
{
    SignedInDemo d;
    auto call = [&](const std::string& op, crvtest::Params params) { return d.call(op, std::move(params)); };
    auto plan_size = [&] {
        const crvtest::Json listing = call("folder/list", {{"folder_path", "Documents"}});
        for (const auto& f : listing["result"]["files"])
            if (f.value("name", "") == "Plan.txt")
                return f.value("size", "");
        return std::string("absent");
    };
    auto history = [&] { return call("file/versions", {{"file_path", "Documents/Plan.txt"}})["result"]; };
    auto older_sum = [](const crvtest::Json& h) {
        long long sum = 0;
        for (const auto& v : h["versions"])
            sum += v.value("size", 0LL);
        return sum;
    };

    const std::string before = plan_size();
    crvtest::Json h = history();
    ASSERT_EQ(h["versions"].size(), 3u);
    EXPECT_EQ(h["used_bytes"].get<long long>(), older_sum(h));
    const crvtest::Json first = h["versions"][0];
    ASSERT_EQ(first.value("version", 0), 1);

    ASSERT_EQ(call("file/version_restore", {{"version_code", first.value("code", "")}})["status"], 200);
    EXPECT_EQ(plan_size(), std::to_string(first.value("size", 0LL)));
    EXPECT_NE(plan_size(), before);
    h = history();
    EXPECT_EQ(h["current"].value("version", 0), 1);
    EXPECT_EQ(h["used_bytes"].get<long long>(), older_sum(h));
}
