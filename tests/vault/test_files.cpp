/*
 * Runs the Vault's file work against a scripted API and an in-memory byte server: temp files, file
 * keys, share links, folder listings and decryption to disk. Tests that need keys start from an
 * unlocked Vault and often lock it part-way, because the order of the checks decides which problem
 * the user sees. Wrapped keys made for this account or for another one drive the key paths. The
 * byte server records where each read starts and can cut a stream short, which shows how a
 * download resumes. The last test needs root, since it hands folders to another user.
 */
#include "fixture.h"

#include "support/vault_core_access.h"
#include "vault/uploader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace vtest;
namespace fs = std::filesystem;

namespace {

// Sixteen bytes, the AES-128 size the Vault opens; a 32-byte key is refused further down.
const Bytes kFileKey = vt::unhex("00112233445566778899aabbccddeeff");

// The destructor runs before the base class is torn down, so the Vault still exists when it is
// locked. Tests that have already locked it lock it a second time here.
struct Unlocked : VaultSetup {
    Unlocked() { vault->unlock(kV1Key); }
    ~Unlocked() { vault->lock(); }
};

// A range source over bytes in memory with scripted faults per call.
struct Server {
    Bytes data;
    // The start offset of each read, in order. Its length before a new entry is added is the call
    // number given to `cut`, so clearing it also restarts the numbering.
    std::vector<std::int64_t> firsts;
    // For call i: how many bytes to send before the stream breaks (-1: all).
    std::function<std::int64_t(int call)> cut = [](int) { return -1; };
    // Decides how a shortened stream ends: with a TransientError, like a dropped connection, or
    // quietly, as if the file were over.
    bool transient_break = false;
    std::size_t chunk = 256;
    std::int64_t extra = 0;  // bytes sent past the end of the file

    cor_vault::RangeSource source()
    {
        // The second argument, the end of the range, is ignored: a stream runs to the end of the
        // data plus `extra`, and the reader has to stop by itself. The lambda holds `this`, so the
        // Server must outlive the source.
        return [this](std::int64_t first, std::optional<std::int64_t>) -> std::unique_ptr<cor_vault::ByteStream> {
            struct S : cor_vault::ByteStream {
                Bytes bytes;
                std::size_t at = 0, chunk = 0;
                bool fail_at_end = false;
                std::optional<Bytes> next_chunk() override
                {
                    // The bytes before a break are handed out first and the error comes on the
                    // call after them, so the reader has real progress to resume from.
                    if (at >= bytes.size()) {
                        if (fail_at_end)
                            throw cor_vault::TransientError("reset");
                        return std::nullopt;
                    }
                    std::size_t n = std::min(chunk, bytes.size() - at);
                    Bytes out(bytes.begin() + at, bytes.begin() + at + n);
                    at += n;
                    return out;
                }
            };
            int call = static_cast<int>(firsts.size());
            firsts.push_back(first);
            auto s = std::make_unique<S>();
            s->chunk = chunk;
            s->bytes.assign(data.begin() + first, data.end());
            s->bytes.insert(s->bytes.end(), extra, 0x55);
            std::int64_t n = cut(call);
            // `n` counts from the start of this read, not of the file, and after the extra bytes
            // were added. With 4096 + 100 bytes and a cut of 1000, the stream gives 1000 bytes and
            // then breaks. A cut at or past the end changes nothing and raises no error.
            if (n >= 0 && n < static_cast<std::int64_t>(s->bytes.size())) {
                s->bytes.resize(n);
                s->fail_at_end = transient_break;
            }
            return s;
        };
    }
};

}  // namespace

TEST(TempFiles, PathsFoldersAndDeletion)
{
    VaultSetup s;
    auto a = s.vault->new_temp_file("a/b:c?.mp4");
    auto b = s.vault->new_temp_file("a/b:c?.mp4");
    // The same name twice must not collide: each file gets a folder of its own, so the name itself
    // can stay readable for the user.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.filename(), "a_b_c_.mp4");
    EXPECT_EQ(a.parent_path().parent_path(), s.vault->temp_dir());
    EXPECT_EQ(a.parent_path().filename().string()[0], 'v');
    // Only the folder is made; creating the file is left to the caller.
    EXPECT_TRUE(fs::is_empty(a.parent_path()));
    struct stat st {};
    ::stat(s.vault->temp_dir().c_str(), &st);
    // The mask drops the file type bits that stat returns along with the permissions. Both levels
    // are open to the owner alone, since decrypted content ends up here.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::stat(a.parent_path().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(s.vault->new_temp_file("   ").filename(), "file");

    std::ofstream(a) << "x";
    // Deleting a temp file takes its whole folder, so a half-written ".part" beside it goes too.
    std::ofstream(a.string() + ".part") << "y";
    s.vault->delete_temp(a);
    EXPECT_FALSE(fs::exists(a.parent_path()));
    s.vault->delete_temp(a);  // again: harmless
    // Three files were handed out (`a`, `b` and the unnamed one) and one was deleted. The repeated
    // deletion must not lower the count again.
    EXPECT_EQ(s.vault->open_count(), 2u);

    // A leftover of a killed run goes when the next Vault object is made.
    fs::path left = s.vault->new_temp_file("left");
    std::ofstream(left) << "z";
    CorVaultOptions o;
    o.temp_root = s.root.path().string();
    // Sharing the temp root is what makes this Vault find the leftovers. It clears the folder
    // although `s` is still alive, so `s` has no temp files to rely on afterwards.
    CorVault again(s.api.fn(), o);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(s.vault->temp_dir()));
}

TEST(FileKeys, UnwrapAndTranslateFailures)
{
    VaultSetup locked;
    // The lock is checked before the text is parsed; an unlocked Vault would answer "update_app"
    // for text that is not hex.
    EXPECT_EQ(problem_of([&] { locked.vault->file_key_plain("not hex"); }), "locked");

    Unlocked s;
    std::string wrapped = wrap_for_account(kFileKey);
    EXPECT_EQ(s.vault->file_key_plain(wrapped), kFileKey);
    std::string lower = wrapped;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Hex is accepted in either case and with blanks or a newline around it.
    EXPECT_EQ(s.vault->file_key_plain("  " + lower + "\n"), kFileKey);

    for (std::string other : {wrap_for_other(kFileKey), std::string()}) {
        auto e = error_of([&] { s.vault->file_key_plain(other); });
        EXPECT_EQ(e.problem(), "shared");
        EXPECT_EQ(e.detail(), "key does not fit this Vault");
    }
    auto e = error_of([&] { s.vault->file_key_plain("zz"); });
    EXPECT_EQ(e.problem(), "update_app");
    EXPECT_EQ(e.detail(), "file_key is not hex");
    // The wrapping opens with this account's key, so the failure is about the 32 bytes inside.
    // That is why it is "update_app" and not "shared".
    e = error_of([&] { s.vault->file_key_plain(wrap_raw_for_account(vt::pattern(32))); });
    EXPECT_EQ(e.problem(), "update_app");
    EXPECT_EQ(e.detail(), "unsupported file key size 32 (this SDK opens AES-128 files)");
}

TEST(FileKeys, UnwrapMany)
{
    Unlocked s;
    std::vector<double> seen;
    auto progress = [&](double f) { seen.push_back(f); };
    EXPECT_TRUE(s.vault->unwrap_many({}, progress).empty());
    EXPECT_TRUE(seen.empty());

    Bytes k3 = vt::pattern(16, 3);
    // A key that doesn't open keeps its place as an empty entry, so results line up with the
    // inputs by index. It counts as progress too: 1/3, 2/3, 1.
    auto out =
        s.vault->unwrap_many({wrap_for_account(kFileKey), wrap_for_other(kFileKey), wrap_for_account(k3)}, progress);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], kFileKey);
    EXPECT_FALSE(out[1]);
    EXPECT_EQ(out[2], k3);
    EXPECT_EQ(seen, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));

    int unwraps = 0;
    EXPECT_EQ(problem_of([&] { s.vault->unwrap_many({wrap_for_account(kFileKey)}, nullptr, [&] { return true; }); }),
              "cancelled");
    // A lock part-way fails the whole call with "locked".
    EXPECT_EQ(problem_of([&] {
                  // The progress callback locks the Vault after the first key, so the second one
                  // meets a locked Vault. This must throw: an empty entry would pass it off as a
                  // key of another account.
                  s.vault->unwrap_many({wrap_for_account(kFileKey), wrap_for_account(k3)}, [&](double) {
                      if (++unwraps == 1)
                          s.vault->lock();
                  });
              }),
              "locked");
}

TEST(ShareLinks, File)
{
    Unlocked s;
    std::string wrapped = wrap_for_account(kFileKey);
    const std::string key_hex = "00112233445566778899AABBCCDDEEFF";
    // Blanks around the link and its old fragment are dropped before the key is added. Browsers
    // don't send the fragment to the server, so the key stays out of requests.
    EXPECT_EQ(s.vault->share_link_for_file(Json{{"file_key", wrapped}, {"link", " https://x/abc#old "}}),
              "https://x/abc#" + key_hex);
    EXPECT_EQ(s.vault->share_link_for_file(Json{{"file_key", wrapped}, {"filecode", "abcdefabcdef"}}),
              "https://site.test/abcdefabcdef#" + key_hex);
    EXPECT_EQ(error_of([&] { s.vault->share_link_for_file(Json{{"file_key", wrapped}}); }).detail(), "no page link");
    EXPECT_EQ(error_of([&] { s.vault->share_link_for_file(Json{{"link", "x"}}); }).detail(), "no file_key");
    EXPECT_EQ(problem_of([&] {
                  s.vault->share_link_for_file(Json{{"file_key", wrapped}, {"only_me", 1}});
              }),
              "private_file");
    s.vault->lock();
    EXPECT_EQ(problem_of([&] { s.vault->share_link_for_file(Json{{"file_key", wrapped}, {"link", "x"}}); }), "locked");
    // For a file the private check comes before the lock check, so this row gets the same answer
    // from a locked Vault. Folders do it the other way round, see the end of the next test.
    EXPECT_EQ(problem_of([&] {
                  s.vault->share_link_for_file(Json{{"file_key", wrapped}, {"public", 1}});
              }),
              "private_file");
}

TEST(ShareLinks, FolderWalkLimitsAndPayload)
{
    Unlocked s;
    auto file = [&](const std::string& code, Bytes key, Json extra = Json::object()) {
        Json row{{"file_code", code}, {"file_key", wrap_for_account(key)}};
        row.update(extra);
        return row;
    };
    const Bytes kA = vt::pattern(16, 1), kB = vt::pattern(16, 2), kB1 = vt::pattern(16, 3);
    // Each row tests one rule of the walk. Subfolders come with a full path, or with a name to be
    // joined to the parent, and "/R//B/" is R/B again in another spelling. Files without a key,
    // set to "only_me" or with the code "short" don't qualify. AAAAAAAAAAAA appears twice with
    // different keys.
    std::map<std::string, Json> tree = {
        {"R", Json{{"folders", {{{"path", "R/A"}}, {{"name", "B"}}}},
                   {"files", {Json{{"file_code", "plainplain12"}}, file("ONLYME000000", kA, {{"only_me", 1}})}}}},
        {"R/A", Json{{"folders", {{{"path", "/R//B/"}}}}, {"files", {file("AAAAAAAAAAAA", kA), file("short", kA)}}}},
        {"R/B", Json{{"folders", {{{"name", "B1"}}}},
                     {"files",
                      {file("BBBBBBBBBBBB", kB), file("AAAAAAAAAAAA", kB),
                       file("XXXXXXXXXXXX", kA, {{"file_key", wrap_for_other(kA)}})}}}},
        {"R/B/B1", Json{{"files", {file("B1B1B1B1B1B1", kB1)}}}},
    };
    std::vector<std::string> listed;
    auto lister = [&](const std::string& p) {
        listed.push_back(p);
        return tree.count(p) ? tree[p] : Json::object();
    };
    Json folder{{"fld_token", " tok "}, {"path", "/R/"}, {"fld_public", 1}};
    std::vector<double> progress;
    auto r = s.vault->share_link_for_folder(folder, lister, [&](double f) { progress.push_back(f); });
    // The subfolder listed last is walked first, and its children before its siblings: R adds A
    // and B, B is taken, then B1, then A. R/A points back to R/B, which is not listed again;
    // without that check a loop of folders would never end.
    EXPECT_EQ(listed, (std::vector<std::string>{"R", "R/B", "R/B/B1", "R/A"}));
    // BBBBBBBBBBBB, AAAAAAAAAAAA and B1B1B1B1B1B1. The key of XXXXXXXXXXXX belongs to another
    // account and is left out without failing the link.
    EXPECT_EQ(r.files, 3);
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(to_string(r), "ShareLinkResult(files=3, truncated=False)");
    ASSERT_EQ(r.link.rfind("https://site.test/f/tok#vk=", 0), 0u);
    auto keys = cor_vault::parse_vk(r.link);
    EXPECT_EQ(keys.size(), 3u);
    // Operator [] would add an empty entry for a missing code, so the size is checked first. The
    // 16-byte key gives 32 hex digits, hence the lambda runs and puts them in upper case, the form
    // parse_vk returns.
    EXPECT_EQ(keys["BBBBBBBBBBBB"], vt::hex(kB).size() == 32 ? [&] {
        std::string h = vt::hex(kB);
        for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return h;
    }() : "");
    EXPECT_EQ(keys.count("AAAAAAAAAAAA"), 1u);  // first met wins: the one from R/B
    // Three entries of a 12-character code and a 16-byte key are 84 bytes, which base64 turns into
    // 112 characters without padding.
    EXPECT_EQ(r.link.substr(r.link.find("vk=") + 3).size(), 112u);
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    // Limits: files and folders.
    auto two = s.vault->share_link_for_folder(folder, lister, nullptr, nullptr, 2);
    // The walk meets B and A in R/B, and the next qualifying file exceeds the limit of 2. Reaching
    // a limit exactly, as with 4 below, is not a cut.
    EXPECT_EQ(two.files, 2);
    EXPECT_TRUE(two.truncated);
    // Four files qualify (a key of another account is only dropped when it fails to open).
    auto exact = s.vault->share_link_for_folder(folder, lister, nullptr, nullptr, 4);
    EXPECT_FALSE(exact.truncated);
    // The walk has four different folders, so a limit of 3 leaves one out and 4 is enough; the
    // second mention of R/B uses up nothing.
    auto folders = s.vault->share_link_for_folder(folder, lister, nullptr, nullptr, 2000, 3);
    EXPECT_TRUE(folders.truncated);
    EXPECT_FALSE(s.vault->share_link_for_folder(folder, lister, nullptr, nullptr, 2000, 4).truncated);

    // Nothing to carry: the bare page link.
    auto bare = s.vault->share_link_for_folder(Json{{"token", "t"}, {"FullPath", "empty"}, {"public", 1}}, lister);
    EXPECT_EQ(bare.link, "https://site.test/f/t");
    EXPECT_EQ(bare.files, 0);

    EXPECT_EQ(problem_of([&] { s.vault->share_link_for_folder(Json{{"path", "R"}}, lister); }), "private_folder");
    EXPECT_EQ(error_of([&] {
                  s.vault->share_link_for_folder(Json{{"path", "R"}, {"public", 1}}, lister);
              }).detail(),
              "folder row without token or path");
    EXPECT_EQ(problem_of([&] { s.vault->share_link_for_folder(folder, lister, nullptr, [] { return true; }); }),
              "cancelled");
    s.vault->lock();
    // Unlocked, the same row gives "private_folder" above, so for folders the lock is checked
    // first.
    EXPECT_EQ(problem_of([&] { s.vault->share_link_for_folder(Json{{"path", "R"}}, lister); }), "locked");
}

TEST(ShareLinks, ListFolderPagesAndDirectLinks)
{
    Unlocked s;
    s.api.handler = [](const std::string& op, const Params& p) -> std::optional<Json> {
        if (op != "folder/list")
            return std::nullopt;
        // Reads the page by position, so it depends on the parameter order that the check of the
        // last call below pins down.
        int page = std::stoi(p[1].second);
        Json result{{"folders", {{{"name", "f" + std::to_string(page)}}}},
                    {"files", {{{"name", "p" + std::to_string(page)}}}},
                    {"has_more", page < 3 ? 1 : 0}};
        return ok(result);
    };
    // Every page counts, folders too; a folder longer than the page limit is
    // an error rather than a listing read in part.
    Json all = s.vault->list_folder("\\a//b/");
    EXPECT_EQ(all["folders"].size(), 3u);
    EXPECT_EQ(all["files"].size(), 3u);
    EXPECT_EQ(s.api.calls.back().second, (Params{{"folder_path", "a/b"}, {"page", "3"}, {"per_page", "1000"}}));
    // Page 2 still reports more, so the limit of 2 is an error. A share link built from part of a
    // listing would silently lack files.
    EXPECT_EQ(error_of([&] { s.vault->list_folder("a", 10, 2); }).detail(), "folder/list: more than 2 pages");
    s.api.handler = [](const std::string&, const Params&) { return Json{{"status", 404}, {"msg", "gone"}}; };
    EXPECT_EQ(error_of([&] { s.vault->list_folder("a"); }).detail(), "folder/list: 404 gone");

    EXPECT_FALSE(CorVault::can_copy_direct_link(Json{{"file_key", "AB"}}));
    EXPECT_FALSE(CorVault::can_copy_direct_link(Json{{"fld_vault", 1}}));
    EXPECT_TRUE(CorVault::can_copy_direct_link(Json{{"name", "plain.txt"}}));

    // The parts of a ranged reader, with the default renewal.
    Json row{{"file_key", "AB"}, {"file_code", ""}, {"filecode", "c0de"}, {"direct_link", ""}};
    // Empty fields count as absent: the code comes from "filecode", the name falls back to that
    // code, and there is no first link, so one has to be fetched by renew_link.
    auto req = s.vault->link_request_for(row);
    EXPECT_EQ(req.file_code, "c0de");
    EXPECT_EQ(req.name, "c0de");
    EXPECT_FALSE(req.first_url);
    s.api.handler = [](const std::string&, const Params& p) {
        return ok(Json{{"url", p[0].first == "file_code" ? "https://fs/" + p[0].second : std::string()}});
    };
    EXPECT_EQ(req.renew_link(), "https://fs/c0de");
    auto by_path = s.vault->link_request_for(Json{{"file_key", "AB"}, {"FullPath", "/x//y.mp4"}, {"Name", "y.mp4"}});
    EXPECT_EQ(by_path.name, "y.mp4");
    // Without a code the request goes by the cleaned path, and the handler answers that with an
    // empty address. An empty address is a failure, not a link to try.
    EXPECT_EQ(error_of([&] { by_path.renew_link(); }).detail(), "no new link");
    EXPECT_EQ(s.api.calls.back().second, (Params{{"file_path", "x/y.mp4"}}));
    EXPECT_EQ(problem_of([&] { s.vault->link_request_for(Json("x")); }), "failed");
    s.vault->lock();
    // A row without a key is refused before the lock is looked at; a row with one gets "locked".
    EXPECT_EQ(problem_of([&] { s.vault->link_request_for(Json{{"name", "n"}}); }), "shared");
    EXPECT_EQ(problem_of([&] { s.vault->link_request_for(row); }), "locked");
}

TEST(Decrypt, WholeFileWithBreaksAndExtraBytes)
{
    Unlocked s;
    s.vault->set_retry_delay(0.0);
    Server server;
    Bytes plain = vt::pattern(4080, 7);
    // Padding fills up to the next multiple of 16 and adds a full block when the size already is
    // one: 4080 gives 4096, 100 gives 112 and 0 gives 16.
    server.data = encrypt(plain, kFileKey);  // 4096 bytes
    // 1000 is not a multiple of 16: after 62 blocks 8 bytes are left over. They have to be kept
    // across the reconnect, because the second read starts at 1000 and not at a block boundary.
    server.cut = [](int call) { return call == 0 ? 1000 : -1; };
    server.transient_break = true;
    server.extra = 100;
    vt::TempDir out;
    std::vector<double> progress;
    // The given size of 4096 bounds the read, so the 100 extra bytes never reach the decryptor,
    // where they would spoil the padding. The missing folder "sub" is created on the way.
    s.vault->decrypt_to_file(server.source(), wrap_for_account(kFileKey), 4096, out / "sub" / "f.bin",
                             [&](double f) { progress.push_back(f); });
    EXPECT_EQ(vt::read_file(out / "sub" / "f.bin"), plain);
    EXPECT_EQ(server.firsts, (std::vector<std::int64_t>{0, 1000}));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_FALSE(fs::exists(out / "sub" / "f.bin.part"));
    EXPECT_EQ(s.vault->open_count(), 0u);

    // An empty plain file; an old part file is rewritten; a finished file replaced only on success.
    Server empty;
    empty.data = encrypt({}, kFileKey);
    std::ofstream(out / "e.part") << "old";
    s.vault->decrypt_to_file(empty.source(), wrap_for_account(kFileKey), 16, out / "e");
    EXPECT_EQ(fs::file_size(out / "e"), 0u);
}

TEST(Decrypt, Refusals)
{
    Unlocked s;
    s.vault->set_retry_delay(0.0);
    vt::TempDir out;
    const std::string wrapped = wrap_for_account(kFileKey);
    Server server;
    server.data = encrypt(vt::pattern(100), kFileKey);  // 112 bytes
    const fs::path target = out / "t";
    // The target exists beforehand, so a refusal that overwrote or removed it would show at the
    // end of the test.
    std::ofstream(target) << "mine";
    auto run = [&](std::int64_t size, std::optional<std::int64_t> max = std::nullopt,
                   cor_vault::Cancelled cancelled = nullptr, const std::string& key = "") {
        return error_of([&] {
            s.vault->decrypt_to_file(server.source(), key.empty() ? wrapped : key, size, target, nullptr, cancelled,
                                     max);
        });
    };
    auto e = run(100);
    EXPECT_EQ(e.problem(), "damaged");
    // 100 is not a multiple of 16, so it can't be the size of a padded file.
    EXPECT_EQ(e.detail(), "size 100 is not an encrypted file");
    EXPECT_EQ(run(112, 111).problem(), "too_large");
    // Zero is a real limit and not "no limit", which is nullopt. A size equal to the limit passes,
    // as the run with 112 and 112 shows below.
    EXPECT_EQ(run(112, 0).problem(), "too_large");
    // The size refusals so far came before a single byte was asked for.
    EXPECT_TRUE(server.firsts.empty());
    EXPECT_EQ(run(112, std::nullopt, nullptr, wrap_for_other(kFileKey)).problem(), "shared");

    int chunks = 0;
    // Small chunks split the 112 bytes into 7, so the cancel callback is asked often enough to act
    // in the middle of the file.
    server.chunk = 16;
    EXPECT_EQ(run(112, 112, [&] { return ++chunks > 3; }).problem(), "cancelled");
    chunks = 0;
    EXPECT_EQ(run(112, std::nullopt,
                  [&] {
                      if (++chunks == 3)
                          s.vault->lock();
                      return chunks > 3;  // cancelled too: the lock wins
                  })
                  .problem(),
              "locked");
    // The case before left the Vault locked, and the next runs would stop at "locked".
    s.vault->unlock(kV1Key);

    // Six reads in a row without a new byte.
    server.firsts.clear();
    // Here the stream ends quietly, as `transient_break` is false. An early end is retried like a
    // break until the sixth read without progress.
    server.cut = [](int) { return 0; };
    e = run(112);
    EXPECT_EQ(e.problem(), "offline");
    EXPECT_EQ(e.detail(), "the connection kept breaking");
    EXPECT_EQ(server.firsts.size(), 6u);
    server.cut = [](int) { return -1; };

    // Bad padding: the whole file is read, then "damaged".
    server.data = encrypt(vt::pattern(100), vt::pattern(16, 9));
    // The size is still a valid 112 and the wrapped key opens, so nothing looks wrong until the
    // padding of the last block. A wrong key and a damaged file can't be told apart there, and the
    // detail names both.
    e = run(112);
    EXPECT_EQ(e.problem(), "damaged");
    EXPECT_EQ(e.detail(), "the file is damaged, cut short, or the key is wrong (bad padding)");

    // The target was never touched and no part file stays.
    EXPECT_EQ(vt::read_file(target), vt::bytes("mine"));
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
    EXPECT_EQ(s.vault->open_count(), 0u);
}

// A folder of the fixed name that another user made first is left alone and
// does not block the Vault: a private folder of this user is used instead.
TEST(TempFiles, AFolderOfAnotherUserNeverBlocks)
{
    // Changing a folder's owner takes root, so the test is skipped for ordinary users.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs to hand a folder to another user";
    VaultSetup s;
    // This is the name the Vault would pick. The folder is made before the first temp file is
    // asked for, so the Vault finds the name taken.
    const fs::path theirs = s.root / ("corvane_vault_" + cor_vault::_user_suffix());
    fs::create_directories(theirs);
    ::chmod(theirs.c_str(), 0755);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    const fs::path mine = s.vault->new_temp_file("x");
    EXPECT_NE(mine.parent_path().parent_path(), theirs);
    EXPECT_EQ(mine.parent_path().parent_path(), s.vault->temp_dir());
    struct stat st {};
    ASSERT_EQ(::stat(s.vault->temp_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    s.vault->lock();
    // Cleaning up has to leave the other user's folder alone as well: its mode and owner are
    // compared afterwards.
    s.vault->clean_leftovers();
    EXPECT_TRUE(fs::is_empty(theirs));  // theirs: never used, never removed
    ::stat(theirs.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(st.st_uid, 65534u);

    // The same for the uploader's folder of encrypted copies.
    const fs::path up_theirs = s.root / ("corvane_vault_upload_" + cor_vault::_user_suffix());
    fs::create_directories(up_theirs);
    ASSERT_EQ(::chown(up_theirs.c_str(), 65534, 65534), 0);
    // The uploader gets a plain pointer to the Vault. It is declared after `s`, so it is destroyed
    // first.
    cor_vault::CorVaultUploader up(s.vault.get(), s.root.path().string());
    EXPECT_NE(CorVaultUploaderTestAccess::_root(up), up_theirs);
    EXPECT_TRUE(fs::exists(up_theirs));
}
