/*
 * Takes the uploader from plan to finished file: choosing a mode, encrypting the source into a
 * temporary copy, sending that copy in parts, completing, and reading the stored key back.
 * UploadSetup plays both remote ends, a service that answers JSON operations and a file server
 * that receives the parts, and links them through sent_key and joined. Tests call upload_file for
 * the whole path, or encrypt_file_to_temp followed by upload_encrypted_multipart, in which case
 * the test itself has to discard the copy.
 */
#include "file_server.h"
#include "fixture.h"

#include "vault/folders.h"
#include "vault/uploader.h"

using namespace vtest;
using cor_vault::CorVaultUploader;
using cor_vault::EncryptedFile;
using crvtest::HttpRequest;
using crvtest::HttpResponse;
namespace fs = std::filesystem;

namespace {

// Destruction runs up first, then files, then the base with its vault, so the uploader does not
// outlive the vault pointer it was given. Answers queued with files.then are used before fallback,
// one request each.
struct UploadSetup : VaultSetup {
    FileServer files;
    std::unique_ptr<CorVaultUploader> up;
    std::string sent_key;  // X-File-Key of the last completing call
    std::string joined;    // bytes of the parts
    Json stored_key;       // what the listing shows as file_key; null: the sent key
    std::string server_path = "/up?x=1";
    std::vector<Json> rows;  // rows the listing had before
    UploadSetup() : VaultSetup(fast(), device_keys())
    {
        // The 32 is the part size in bytes: 112 encrypted bytes go up as 32, 32, 32 and 16, while
        // 32 bytes go up as one part.
        up = std::make_unique<CorVaultUploader>(vault.get(), root.path().string(), 0.01, 32, 0.01);
        files.fallback = [this](const HttpRequest& r) {
            if (r.method == "PUT") {
                joined += r.body;
                return HttpResponse::text("", 200);
            }
            // Whatever is not a PUT counts as the completing call. Keeping its key here is what
            // makes the new row appear in folder/list, and 202 is an answer the uploader takes as
            // success.
            sent_key = r.header("X-File-Key");
            return HttpResponse::text("", 202);
        };
        api.handler = [this](const std::string& op, const Params& p) -> std::optional<Json> {
            if (op == "vault/keys")
                return ok(device_keys());
            // The id has a space and the server path already has a query, so the part address must
            // be joined with & and encoded: x=1&partNumber=1&uploadId=up+1.
            if (op == "multipart/init")
                return ok(Json{{"upload_id", "up 1"}, {"server", files.url(server_path)}, {"sess_id", "S"}});
            if (op == "folder/list") {
                Json list = Json::array();
                for (auto& r : rows)
                    list.push_back(r);
                // Until the completing call the listing holds only rows. The new row then says
                // NOTE.txt although the upload was named note.txt, so finding new1 cannot rest on
                // an exact match of the name.
                if (!sent_key.empty())
                    list.push_back(Json{{"file_code", "new1"},
                                        {"name", p.size() ? "NOTE.txt" : ""},
                                        {"file_key", stored_key.is_null() ? Json(sent_key) : stored_key},
                                        {"size", std::to_string(joined.size())}});
                return ok(Json{{"files", list}});
            }
            if (op == "file/remove")
                return std::nullopt;
            return std::nullopt;
        };
    }
    // Static because its result is an argument to the base constructor, which runs before the
    // members of this struct exist.
    static CorVaultOptions fast()
    {
        CorVaultOptions o;
        o.retry_delay = 0.01;
        return o;
    }
    // Writes the same note.txt each time, replacing the one before. Encryption rounds n up to the
    // next multiple of 16 above it, so 10 gives 16, 20 gives 32 and 100 gives 112.
    fs::path source(std::size_t n)
    {
        fs::path p = root / "note.txt";
        vt::write_file(p, vt::pattern(n));
        return p;
    }
    fs::path upload_root() { return root / ("corvane_vault_upload_" + cor_vault::_user_suffix()); }
    std::size_t leftovers()
    {
        std::size_t n = 0;
        if (fs::exists(upload_root()))
            for ([[maybe_unused]] auto& e : fs::directory_iterator(upload_root()))
                ++n;
        return n;
    }
};

}  // namespace

TEST(Uploader, Plans)
{
    UploadSetup s;
    auto plain = s.up->plan_upload(std::nullopt, false);
    EXPECT_EQ(plain.decision, "plain");
    EXPECT_FALSE(upload_mode(plain));
    EXPECT_FALSE(upload_problem(plain));
    EXPECT_EQ(s.api.calls.size(), 0u);
    EXPECT_EQ(upload_mode(s.up->plan_upload(std::nullopt, true)).value_or(""), "device");
    EXPECT_EQ(s.api.count("vault/keys"), 1u);
    auto server_keys = corvane_vault::VaultKeys::from_api(device_keys(false));
    EXPECT_EQ(upload_mode(s.up->plan_upload(server_keys, true)).value_or(""), "server");
    Json old = device_keys();
    old["file_cipher"] = "AES-256-GCM";
    auto upd = s.up->plan_upload(corvane_vault::VaultKeys::from_api(old), true);
    EXPECT_EQ(upload_problem(upd)->problem(), "update_app");
    EXPECT_EQ(upload_problem(upd)->message(), "Update the app to upload to your Vault.");

    // The stop stays with this uploader and later plans see it. It blocks the device plan, while
    // the same call with server_keys still plans server.
    s.up->server_cannot_take_encrypted_uploads("x");
    auto stopped = s.up->plan_upload(std::nullopt, true);
    EXPECT_EQ(stopped.decision, "stopped");
    EXPECT_EQ(upload_problem(stopped)->problem(), "server_cannot_take");
    EXPECT_EQ(upload_mode(s.up->plan_upload(server_keys, true)).value_or(""), "server");
    // Encrypting is refused after the stop even with server_keys. The stop is checked before the
    // source is read, or the missing file would give the answer for an unreadable one.
    EXPECT_EQ(problem_of([&] { s.up->encrypt_file_to_temp(s.root / "missing", server_keys); }), "server_cannot_take");
}

TEST(Uploader, EncryptedCopy)
{
    UploadSetup s;
    auto keys = corvane_vault::VaultKeys::from_api(device_keys());
    std::vector<double> calls;
    // Padding adds a full block when the input ends on a block boundary, so 0 plain bytes give 16
    // encrypted ones. Progress is still reported once, as 1.0, with nothing to read.
    EncryptedFile e = s.up->encrypt_file_to_temp(s.source(0), keys, [&](double f) { calls.push_back(f); });
    EXPECT_EQ(e.encrypted_size, 16);
    EXPECT_EQ(fs::file_size(e.path), 16u);
    EXPECT_EQ(calls, std::vector<double>{1.0});
    EXPECT_EQ(to_string(e), "EncryptedFile(plain_size=0, encrypted_size=16)");
    EXPECT_EQ((fs::status(e.folder).permissions() & fs::perms::all), fs::perms::owner_all);
    EXPECT_FALSE(source_changed(e));
    vt::write_file(e.source_path, vt::pattern(5));
    EXPECT_TRUE(source_changed(e));
    CorVaultUploader::discard(&e);
    CorVaultUploader::discard(&e);
    EXPECT_FALSE(e.file_key);
    EXPECT_FALSE(fs::exists(e.folder));

    // The copy needs its own size plus 16 MiB to spare: 1008 + 16777216 = 16778224 bytes free.
    // Exactly that much passes, and one byte less ends in no space.
    const std::int64_t need = corvane_vault::encrypted_size(1000) + 16777216;
    s.up->set_free_space([&](const fs::path&) { return std::optional<std::int64_t>(need); });
    EncryptedFile ok_copy = s.up->encrypt_file_to_temp(s.source(1000), keys);
    EXPECT_EQ(ok_copy.encrypted_size, 1008);
    CorVaultUploader::discard(&ok_copy);
    s.up->set_free_space([&](const fs::path&) { return std::optional<std::int64_t>(need - 1); });
    auto err = error_of([&] { s.up->encrypt_file_to_temp(s.source(1000), keys); });
    EXPECT_EQ(err.detail().value_or(""), "no space");
    // With no figure for free space, the calls below end as cancelled and unreadable, not as no
    // space.
    s.up->set_free_space([](const fs::path&) { return std::nullopt; });
    EXPECT_EQ(problem_of([&] { s.up->encrypt_file_to_temp(s.source(10), keys, nullptr, [] { return true; }); }),
              "cancelled");
    auto unreadable = error_of([&] { s.up->encrypt_file_to_temp(s.root / "missing", keys); });
    EXPECT_EQ(unreadable.message(), "That file can't be read.");
    EXPECT_EQ(s.leftovers(), 0u);
}

// A source that grows while its copy is made is told as changed, and no copy is left.
TEST(Uploader, ASourceThatChangesDuringTheCopyLeavesNoCopy)
{
    UploadSetup s;
    auto keys = corvane_vault::VaultKeys::from_api(device_keys());
    const fs::path src = s.root / "growing.bin";
    vt::write_file(src, vt::pattern(1572864));
    bool grown = false;
    const auto grow = [&](double) {
        // Progress can be reported more than once, but the source must grow once. Appending from
        // inside the callback makes the change land while encrypt_file_to_temp is still running.
        if (grown)
            return;
        grown = true;
        std::FILE* f = std::fopen(src.c_str(), "ab");
        ASSERT_TRUE(f);
        std::fputs("more", f);
        std::fclose(f);
    };
    EXPECT_EQ(problem_of([&] { s.up->encrypt_file_to_temp(src, keys, grow); }), "source_changed");
    EXPECT_TRUE(grown);
    EXPECT_EQ(s.leftovers(), 0u);
}

TEST(Uploader, UploadWithReadBack)
{
    UploadSetup s;
    // An older file of the same name is already in the listing. The read-back has to settle on
    // new1 and not on this row.
    s.rows = {Json{{"file_code", "old1"}, {"name", "note.txt"}, {"file_key", ""}}};
    std::vector<std::string> phases;
    CorVaultUploader::UploadOptions o;
    o.on_phase = [&](const std::string& p) { phases.push_back(p); };
    auto r = s.up->upload_file(s.source(100), "/Vault//Docs/", "", true, o);
    EXPECT_EQ(phases, (std::vector<std::string>{"encrypting", "uploading", "checking"}));
    EXPECT_EQ(r.mode, "device");
    EXPECT_TRUE(r.uploaded);
    EXPECT_EQ(r.self_check.value_or(""), "ok");
    EXPECT_EQ(r.file_code.value_or(""), "new1");
    EXPECT_EQ(r.object_path, "Vault/Docs/note.txt");
    EXPECT_EQ(s.joined.size(), 112u);  // four parts of 32, 32, 32 and 16 bytes
    auto put = s.files.request(0);
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.query, "x=1&partNumber=1&uploadId=up+1");
    EXPECT_EQ(put.header("X-Rc-Part-No"), "1");
    EXPECT_EQ(put.header("X-Object-Path"), "Vault/Docs/note.txt");
    EXPECT_EQ(put.header("User-Agent"), "CorvaneSyncDesktop/Vault");
    EXPECT_EQ(s.files.request(3).header("X-Rc-Part-No"), "4");
    EXPECT_EQ(s.files.request(4).method, "POST");
    EXPECT_EQ(s.sent_key.size(), 512u);
    EXPECT_EQ(s.leftovers(), 0u);

    // Once a read-back has passed, the next upload through the same uploader goes without one, so
    // there is no checking phase and self_check and file_code stay unset.
    phases.clear();
    r = s.up->upload_file(s.source(10), "Vault", "b.txt", true, o);
    EXPECT_EQ(phases, (std::vector<std::string>{"encrypting", "uploading"}));
    EXPECT_FALSE(r.self_check);
    EXPECT_FALSE(r.file_code);
}

// The copy's MD5 (the stored file's ETag) is taken from the parts as they go up: each accepted
// byte once, a part sent again after a refusal not twice.
TEST(Uploader, TheCopysMd5IsThatOfTheBytesTheServerKept)
{
    UploadSetup s;
    EncryptedFile enc = s.up->encrypt_file_to_temp(s.source(100), corvane_vault::VaultKeys::from_api(device_keys()));
    EXPECT_EQ(enc.md5_hex, "");
    const std::string copy_md5 = vt::run("openssl dgst -md5 -r " + enc.path).substr(0, 32);
    // This queued answer stands in for fallback, so it has to add the body to joined itself.
    // Without that, joined would hold 80 of the 112 bytes.
    s.files.then([&](const HttpRequest& r) {
        s.joined += r.body;
        return HttpResponse::text("", 200);
    });
    // The refused body is not added to joined, so part 2 counts there once, when it is sent again:
    // 32 + 32 + 32 + 16 = 112.
    s.files.then_status(503);  // part 2 the first time
    const auto r = s.up->upload_encrypted_multipart(enc, "V", "n");
    EXPECT_TRUE(r.uploaded);
    EXPECT_EQ(s.files.count(), 6u);  // four parts, one of them twice, and the completing call
    EXPECT_EQ(s.joined.size(), 112u);
    EXPECT_EQ(enc.md5_hex, copy_md5);
    CorVaultUploader::discard(&enc);
}

TEST(Uploader, ServerDropsTheKey)
{
    UploadSetup s;
    // A value that is not null replaces the sent key in the listing, and with this one the
    // read-back finds no key.
    s.stored_key = "";
    auto e = error_of([&] { s.up->upload_file(s.source(20), "V", "", true, {}); });
    EXPECT_EQ(e.problem(), "server_cannot_take");
    EXPECT_EQ(e.detail().value_or(""), "self-check: key_missing");
    EXPECT_EQ(e.title(), "Not kept");
    // The failed read-back has the uploaded file removed from the service, deletes the local copy
    // and leaves the uploader stopped, so the next upload is refused too.
    EXPECT_TRUE(s.up->stopped());
    EXPECT_EQ(s.api.count("file/remove"), 1u);
    EXPECT_EQ(s.leftovers(), 0u);
    EXPECT_EQ(problem_of([&] { s.up->upload_file(s.source(20), "V", "", true, {}); }), "server_cannot_take");
}

TEST(Uploader, RefusalsAndFailures)
{
    {  // a plain http upload server is refused before any part
        UploadSetup s;
        s.api.handler = [](const std::string& op, const Params&) -> std::optional<Json> {
            if (op == "multipart/init")
                return ok(Json{{"upload_id", "u"}, {"server", "http://files.example/up"}});
            return ok(Json{{"files", Json::array()}});
        };
        CorVaultUploader::UploadOptions o;
        o.keys = corvane_vault::VaultKeys::from_api(device_keys());
        auto e = error_of([&] { s.up->upload_file(s.source(20), "V", "", true, o); });
        EXPECT_EQ(e.problem(), "insecure");
        EXPECT_EQ(s.files.count(), 0u);
        EXPECT_EQ(s.leftovers(), 0u);
    }
    {  // a part refused with 201 fails at once; a completing call refused with a page
        UploadSetup s;
        s.files.then([](const HttpRequest&) { return HttpResponse::text("", 201); });
        auto keys = corvane_vault::VaultKeys::from_api(device_keys());
        // One copy serves all four attempts in this block: a failed upload_encrypted_multipart
        // leaves it on disk, and the caller discards it at the end.
        EncryptedFile enc = s.up->encrypt_file_to_temp(s.source(20), keys);
        auto e = error_of([&] { s.up->upload_encrypted_multipart(enc, "V", "n"); });
        EXPECT_EQ(e.message(), "The server did not accept part 1 of the upload (HTTP 201).");
        EXPECT_EQ(s.files.count(), 1u);
        s.files.then([](const HttpRequest&) { return HttpResponse::text("", 200); });  // the one part of 32 bytes
        s.files.then([](const HttpRequest&) {
            return HttpResponse::text("<html><body><h1>Bad\n\n  key</h1></body></html>", 400, "text/html");
        });
        e = error_of([&] { s.up->upload_encrypted_multipart(enc, "V", "n"); });
        EXPECT_EQ(e.message(), "The server did not accept the upload: Bad key");
        EXPECT_EQ(e.detail().value_or(""), "complete: HTTP 400");
        EXPECT_EQ(s.api.count("multipart/init"), 2u);  // the public key did not change: no resend
        // 503 four times: retried, then refused
        for (int i = 0; i < 4; ++i)
            s.files.then([](const HttpRequest&) { return HttpResponse::text("", 503); });
        // Part 1 uses up the four queued answers. A fifth try would reach fallback, get 200 and
        // let the upload succeed.
        e = error_of([&] { s.up->upload_encrypted_multipart(enc, "V", "n"); });
        EXPECT_EQ(e.message(), "The server did not accept part 1 of the upload (HTTP 503).");
        // a copy shorter than its size
        fs::resize_file(enc.path, 16);
        e = error_of([&] { s.up->upload_encrypted_multipart(enc, "V", "n"); });
        EXPECT_EQ(e.detail().value_or(""), "the encrypted copy changed on disk");
        CorVaultUploader::discard(&enc);
    }
    {
        UploadSetup s;
        s.api.handler = [](const std::string&, const Params&) -> std::optional<Json> {
            return Json{{"status", 404}, {"msg", "whatever"}};
        };
        EncryptedFile enc = s.up->encrypt_file_to_temp(s.source(20), corvane_vault::VaultKeys::from_api(device_keys()));
        EXPECT_EQ(error_of([&] { s.up->upload_encrypted_multipart(enc, "V", "n"); }).message(),
                  "The destination folder was not found.");
        CorVaultUploader::discard(&enc);
    }
}

// Public keys the library cannot use: the answer is "failed", never an escaped
// std::invalid_argument (which ends the process on a worker thread).
TEST(Uploader, UnusablePublicKeysAnswerFailed)
{
    vt::TempDir tmp;
    const std::string pem = (tmp / "small.pem").string();
    vt::run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out " + pem + " 2>/dev/null");
    std::string mod = vt::run("openssl rsa -in " + pem + " -noout -modulus");
    // openssl prints a label, an equals sign and then the hex digits. Label and line end must go,
    // or unhex would get characters that are not hex.
    mod = mod.substr(mod.find('=') + 1);
    mod.erase(mod.find_last_not_of("\r\n") + 1);
    const std::string small_n = cor_vault::b64url_nopad(vt::str(vt::unhex(mod)));
    const std::vector<Json> keys = {
        Json{{"kty", "RSA"}, {"n", "@@not*base64@@"}, {"e", "AQAB"}},
        Json{{"kty", "RSA"}, {"n", small_n}, {"e", "AQAB"}},
    };
    for (const Json& pub : keys) {
        UploadSetup s;
        Json r = device_keys();
        r["master_key_public"] = pub.dump();
        s.api.handler = [r](const std::string& op, const Params&) -> std::optional<Json> {
            return op == "vault/keys" ? std::optional<Json>(ok(r)) : std::nullopt;
        };
        const fs::path src = s.source(10);
        EXPECT_EQ(problem_of([&] { s.up->encrypt_file_to_temp(src, corvane_vault::VaultKeys::from_api(r)); }), "failed")
            << pub.dump();
        // No keys are set here, so upload_file fetches the same unusable key through vault/keys;
        // the call above was handed it directly.
        CorVaultUploader::UploadOptions o;
        EXPECT_EQ(problem_of([&] { s.up->upload_file(src, "V", "", true, o); }), "failed") << pub.dump();
        EXPECT_EQ(s.leftovers(), 0u);
    }
}

// The Vault makes its uploader at start-up, which clears the encrypted copies
// a killed run left; both accessors give one object for the Vault's life.
TEST(Uploader, MadeAtStartClearingLeftovers)
{
    vt::TempDir root;
    const fs::path left = root / ("corvane_vault_upload_" + cor_vault::_user_suffix()) / "u123456";
    fs::create_directories(left);
    vt::write_file(left / "upload.enc", vt::pattern(10));
    // api is declared before vault, so it is still there while the vault, which calls into it, is
    // being destroyed.
    FakeApi api;
    CorVaultOptions o;
    o.temp_root = root.path().string();
    CorVault vault(api.fn(), o);
    // Checked before uploader() is first called, so it is the constructor that clears the folder,
    // not the first use.
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(&vault.uploader(), &vault.uploader());
    EXPECT_EQ(&vault.folders(), &vault.folders());
    EXPECT_EQ(vault.uploader().vault(), &vault);
    EXPECT_TRUE(api.calls.empty());
}
