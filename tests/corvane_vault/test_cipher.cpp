/*
 * Runs the streaming file cipher, its whole-file and copy wrappers, and the error types against
 * results from the openssl command. Plain bytes come from pattern, pass through the library,
 * mostly under kKey, and the ciphertext, digest or recovered bytes are compared with what openssl
 * gives for the same input. An encryptor or decryptor serves one stream: update calls first, then
 * a single finish whose bytes belong at the end of the output. Tests of failures look at the
 * folder as well as at the exception, since a failed run must leave no partial file. One test
 * lowers a limit of the whole process and restores it at its end.
 */
#include "helpers.h"

#include "corvane_vault/cipher.h"
#include "corvane_vault/errors.h"
#include "corvane_vault/keys.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>

using namespace corvane_vault;
using namespace vt;

namespace {

// Sixteen bytes, the one length the cipher takes. It is fixed so that openssl can be handed the
// same key and the two ciphertexts can be compared byte for byte.
const Bytes kKey = unhex("000102030405060708090a0b0c0d0e0f");

// Joins what update and finish return for slices of piece bytes, checking sizes on the way. piece
// must not be 0, or the loop would not advance. For an empty plain the loop is skipped and finish
// alone makes the output.
Bytes encrypt_in_pieces(const Bytes& plain, std::size_t piece, std::string* md5 = nullptr)
{
    FileEncryptor enc(nullptr, kKey);
    Bytes out;
    for (std::size_t pos = 0; pos < plain.size(); pos += piece) {
        Bytes part = enc.update(ByteView(plain).subspan(pos, std::min(piece, plain.size() - pos)));
        // Only whole blocks may come out, the rest waits inside the encryptor. With pieces of 15
        // the first call can return nothing; after the second, 30 bytes are in, 16 are out and 14
        // wait for more input or for finish.
        EXPECT_EQ(part.size() % 16, 0u);
        out.insert(out.end(), part.begin(), part.end());
        enc.update({});  // empty pieces change nothing
    }
    // PKCS#7 adds 1 to 16 bytes, so exactly one block is left for finish, even when the plain size
    // is a multiple of 16 and the block is all padding.
    Bytes last = enc.finish();
    EXPECT_EQ(last.size(), 16u);
    out.insert(out.end(), last.begin(), last.end());
    EXPECT_EQ(enc.plain_size(), static_cast<std::int64_t>(plain.size()));
    EXPECT_EQ(enc.encrypted_size(), static_cast<std::int64_t>(out.size()));
    // Read after finish, so that the digest covers the last block too and can be compared with one
    // taken over the complete file.
    if (md5)
        *md5 = enc.md5_hex();
    return out;
}

// The reverse of encrypt_in_pieces. The bytes from finish must be appended, because the decryptor
// keeps the last block until then; a DamagedFileError from finish goes on to the calling test.
Bytes decrypt_in_pieces(const Bytes& cipher, std::size_t piece)
{
    FileDecryptor dec(kKey);
    Bytes out;
    for (std::size_t pos = 0; pos < cipher.size(); pos += piece) {
        Bytes part = dec.update(ByteView(cipher).subspan(pos, std::min(piece, cipher.size() - pos)));
        out.insert(out.end(), part.begin(), part.end());
    }
    Bytes last = dec.finish();
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

std::string openssl_md5(const std::filesystem::path& p)
{
    // With -r the digest comes first on the line and the file name after it, so the first 32
    // characters are the 16 bytes of MD5 in hex.
    std::string out = run("openssl dgst -md5 -r " + p.string());
    return out.substr(0, 32);
}

}  // namespace

TEST(Cipher, EncryptedSizeTable)
{
    // The rule is (plain / 16 + 1) * 16: 15 gives 16, but 16 gives 32 because a full block of
    // padding is added. The last pair is above 32 bits and would show a size cut down to an int.
    for (auto [plain, enc] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {1048576, 1048592}, {5368709120, 5368709136}})
        EXPECT_EQ(encrypted_size(plain), enc) << plain;
    try {
        encrypted_size(-1);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "plain_size must not be negative");
    }
}

// Every size that matters, cut into pieces of every awkward length, against the
// openssl command's ciphertext and MD5.
TEST(Cipher, RoundTripsMatchOpensslAtEverySize)
{
    TempDir dir;
    const std::size_t mib = 1048576;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}, mib - 1,
                             mib, mib + 1, 5 * mib + 3}) {
        SCOPED_TRACE(size);
        Bytes plain = pattern(size, static_cast<unsigned>(size));
        // openssl_cbc leaves its result in the folder as openssl-out, which the digest below
        // reads. The next call overwrites it, so the digest has to be taken before then.
        Bytes expected = openssl_cbc(plain, kKey, false, dir);
        ASSERT_EQ(static_cast<std::int64_t>(expected.size()), encrypted_size(static_cast<std::int64_t>(size)));
        std::string expected_md5 = openssl_md5(dir / "openssl-out");

        // 15, 16 and 17 end just before, on and just after a block boundary; 4099 is 256 blocks
        // and 3 bytes, so its boundary drifts with each piece. The last entry passes the whole
        // input in one call. Single bytes are added for small inputs only, as 5 MiB would need
        // over five million calls.
        std::vector<std::size_t> pieces = {15, 16, 17, 4099, std::max<std::size_t>(size, 1)};
        if (size <= 17)
            pieces.push_back(1);
        for (std::size_t piece : pieces) {
            SCOPED_TRACE(piece);
            std::string md5;
            ASSERT_EQ(encrypt_in_pieces(plain, piece, &md5), expected);
            EXPECT_EQ(md5, expected_md5);
            // Decrypts openssl's ciphertext and not the library's own, so a mistake made alike in
            // both directions cannot cancel itself out.
            ASSERT_EQ(decrypt_in_pieces(expected, piece), plain);
        }
    }
}

TEST(Cipher, DecryptorHoldsBackTheLastBlock)
{
    TempDir dir;
    Bytes plain = pattern(40);
    Bytes cipher = openssl_cbc(plain, kKey, false, dir);  // 48 bytes
    FileDecryptor one(kKey);
    // The decryptor cannot tell whether a block is the last, and so holds padding, until more data
    // or finish arrives. After 16 bytes it returns nothing; after 32 it releases the first 16 and
    // holds the second block. One call with all 32 must give the same.
    EXPECT_TRUE(one.update(ByteView(cipher).first(16)).empty());
    EXPECT_EQ(one.update(ByteView(cipher).subspan(16, 16)), Bytes(plain.begin(), plain.begin() + 16));
    FileDecryptor two(kKey);
    EXPECT_EQ(two.update(ByteView(cipher).first(32)), Bytes(plain.begin(), plain.begin() + 16));

    // An empty file is one block of padding; md5_hex may be read before finish too.
    FileEncryptor enc(nullptr, kKey);
    // Nothing is encrypted yet, so this is the MD5 of zero bytes. After finish the same call must
    // give the digest of the padding block.
    EXPECT_EQ(enc.md5_hex(), "d41d8cd98f00b204e9800998ecf8427e");
    Bytes block = enc.finish();
    EXPECT_EQ(block, openssl_cbc({}, kKey, false, dir));
    EXPECT_EQ(enc.md5_hex(), openssl_md5(dir / "openssl-out"));
    FileDecryptor empty(kKey);
    // The only block is held back by update, and finish then finds 16 bytes of padding and no
    // content, which is a valid empty file and not an error.
    EXPECT_TRUE(empty.update(block).empty());
    EXPECT_TRUE(empty.finish().empty());
}

TEST(Cipher, DamagedStreamsFailOnlyInFinish)
{
    TempDir dir;
    Bytes plain = pattern(100, 7);
    Bytes cipher = openssl_cbc(plain, kKey, false, dir);
    // update stands outside the try block on purpose: an exception from it would escape and fail
    // the test. That is how the test proves that damage is reported by finish alone.
    auto fails = [](const Bytes& data, const Bytes& key) {
        FileDecryptor dec(key);
        dec.update(data);
        try {
            dec.finish();
        } catch (const DamagedFileError& e) {
            EXPECT_STREQ(e.what(), "the file is damaged, cut short, or the key is wrong (bad padding)");
            return true;
        }
        return false;
    };
    Bytes flipped = cipher;
    // One changed bit in the last cipher block scrambles the whole plain block it decrypts to,
    // padding included. The input is fixed, so the outcome does not vary between runs.
    flipped.back() ^= 0x01;
    EXPECT_TRUE(fails(flipped, kKey)) << "flipped last byte";
    // 100 plain bytes make 112 cipher bytes. Without the last 16 the stream still has whole
    // blocks, but the final one now ends in content where padding should be. The next case leaves
    // 111 bytes, which is no whole number of blocks.
    EXPECT_TRUE(fails(Bytes(cipher.begin(), cipher.end() - 16), kKey)) << "cut at a block";
    EXPECT_TRUE(fails(Bytes(cipher.begin(), cipher.end() - 1), kKey)) << "cut inside a block";
    EXPECT_TRUE(fails(cipher, unhex("0f0e0d0c0b0a09080706050403020100"))) << "wrong key";
    EXPECT_TRUE(fails({}, kKey)) << "0 bytes";
    EXPECT_TRUE(fails(Bytes(15, 1), kKey)) << "15 bytes";
    Bytes longer = cipher;
    longer.resize(33);
    EXPECT_TRUE(fails(longer, kKey)) << "33 bytes";

    // Last blocks with bad padding, made without padding by openssl.
    for (std::string last : {"00", "11", "01fe03"}) {
        // The last byte gives the padding length and must be 1 to 16. 00 is below that range and
        // 11 is 17, above it. 01fe03 claims three bytes of padding, but the two before the last
        // are not 03, so checking only the last byte would let it pass.
        SCOPED_TRACE(last);
        // Filler brings the block to exactly 16 bytes, 15 and 1 for "00" or 13 and 3 for "01fe03",
        // because openssl refuses partial blocks under -nopad.
        Bytes block = pattern(16 - last.size() / 2, 3);
        Bytes tail = unhex(last);
        block.insert(block.end(), tail.begin(), tail.end());
        write_file(dir / "raw", block);
        run("openssl enc -aes-128-cbc -nopad -K " + hex(kKey) + " -iv " + hex(Bytes(FILE_IV.begin(), FILE_IV.end())) +
            " -in " + (dir / "raw").string() + " -out " + (dir / "raw.enc").string());
        EXPECT_TRUE(fails(read_file(dir / "raw.enc"), kKey));
    }
}

TEST(Cipher, MisuseIsAUsageErrorNotAVaultError)
{
    // Handlers are tried in order, so VaultError has to stand first: an error that was both kinds
    // would otherwise pass as plain misuse. Another exception type escapes and fails the test.
    auto usage = [](auto&& call, const char* message) {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const VaultError&) {
            ADD_FAILURE() << "a VaultError";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), message);
        }
    };
    FileEncryptor enc(nullptr, kKey);
    enc.finish();
    usage([&] { enc.update(bytes("x")); }, "finish() was already called");
    usage([&] { enc.finish(); }, "finish() was already called");
    usage([] { FileEncryptor(nullptr, Bytes(15)); }, "a file key is 16 bytes");

    FileDecryptor dec(kKey);
    // A finish that throws still counts as called: the two calls below get the usage error and not
    // a second DamagedFileError.
    EXPECT_THROW(dec.finish(), DamagedFileError);  // nothing arrived
    usage([&] { dec.update(Bytes(16)); }, "finish() was already called");
    usage([&] { dec.finish(); }, "finish() was already called");

    for (std::size_t len : {15, 17}) {
        try {
            // Braces are needed here. With round brackets the line would declare a function taking
            // a parameter named len, and no decryptor would be built.
            FileDecryptor bad{Bytes(len)};
            ADD_FAILURE();
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), "a file key is 16 bytes");
        }
    }
}

TEST(Cipher, ReadableSizeFromTheLastTwoBlocks)
{
    TempDir dir;
    for (std::size_t size : {0, 1, 15, 16, 17, 31, 32, 40}) {
        Bytes cipher = openssl_cbc(pattern(size), kKey, false, dir);
        // A file of one block has only 16 bytes to give, longer ones must give exactly 32. The
        // last block holds the padding length and the one before it is needed to decrypt it under
        // CBC. For 40 plain bytes the file has 48, the padding is 8, and 48 - 8 gives 40.
        std::size_t need = std::min<std::size_t>(32, cipher.size());
        EXPECT_EQ(readable_size(static_cast<std::int64_t>(cipher.size()), ByteView(cipher).last(need), kKey),
                  static_cast<std::int64_t>(size));
    }
    for (std::int64_t bad : {0, 8, 24}) {
        try {
            readable_size(bad, Bytes(16), kKey);
            ADD_FAILURE();
        } catch (const FormatError& e) {
            EXPECT_EQ(e.what(), "not an encrypted Vault file (size " + std::to_string(bad) + ")");
        }
    }
    try {
        readable_size(48, Bytes(16), kKey);
        ADD_FAILURE();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "need exactly the last 32 bytes");
    }
    Bytes cipher = openssl_cbc(pattern(20), kKey, false, dir);
    try {
        // 20 plain bytes encrypt to 32, so the whole file is also its last two blocks and only the
        // key is wrong here.
        readable_size(32, cipher, unhex("ffeeddccbbaa99887766554433221100"));
        ADD_FAILURE();
    } catch (const DamagedFileError& e) {
        EXPECT_STREQ(e.what(), "wrong key or damaged file (bad padding)");
    }
}

TEST(Cipher, EncryptFileOutputOpensWithOpenssl)
{
    TempDir dir;
    Bytes plain = pattern(300000, 5);
    write_file(dir / "plain", plain);
    PublicKey pk(account_2048().public_jwk);
    // 300000 is a multiple of 16, so a full padding block follows and the result has 300016 bytes.
    // The wrapped key is as long as the 2048-bit modulus: 256 bytes, 512 hex characters.
    EncryptResult r = encrypt_file(dir / "plain", dir / "enc", &pk, 65536);
    EXPECT_EQ(r.plain_size, 300000);
    EXPECT_EQ(r.encrypted_size, encrypted_size(300000));
    EXPECT_EQ(r.md5_hex, openssl_md5(dir / "enc"));
    ASSERT_TRUE(r.wrapped_key_hex);
    EXPECT_EQ(r.wrapped_key_hex->size(), 512u);
    EXPECT_EQ(openssl_cbc(read_file(dir / "enc"), r.file_key, true, dir), plain);

    std::string text = to_string(r);
    EXPECT_EQ(text, "EncryptResult(plain_size=300000, encrypted_size=300016, md5=" + r.md5_hex +
                        ", wrapped_key=512 hex chars)");
    EncryptResult bare = encrypt_file(dir / "plain", dir / "enc2");
    EXPECT_FALSE(bare.wrapped_key_hex);
    EXPECT_NE(bare.file_key, r.file_key);  // a new key for every content
    EXPECT_NE(to_string(bare).find("wrapped_key=0 hex chars"), std::string::npos);
    // The text form is likely to end up in logs, so it may give the length of the wrapped key but
    // must not contain the file key.
    EXPECT_EQ(to_string(bare).find(hex(bare.file_key)), std::string::npos);

    decrypt_file(dir / "enc", dir / "back", r.file_key, 4096);
    EXPECT_EQ(read_file(dir / "back"), plain);
    EXPECT_FALSE(std::filesystem::exists(dir / "back.part"));
}

// One thread and the three-thread pipeline write the same file and digest: pieces that end inside
// a block, slices of a piece that end inside one, empty files and files of whole blocks.
TEST(Cipher, EncryptFileOnOneThreadOrThreeWritesTheSameFile)
{
    using detail::EncryptThreads;
    TempDir dir;
    const struct {
        std::size_t size, chunk;
    } cases[] = {{0, 1048576}, {16, 1048576}, {1000, 7}, {300001, 1000}, {1048577, 1048576}, {2621450, 1048573}};
    for (const auto& c : cases) {
        const Bytes plain = pattern(c.size, 3);
        write_file(dir / "plain", plain);
        // Both runs are given kKey. Left to themselves they would each make a new key and the two
        // files could not be compared.
        const EncryptResult one =
            detail::encrypt_file_with(EncryptThreads::one, dir / "plain", dir / "one", nullptr, c.chunk, kKey);
        const EncryptResult three =
            detail::encrypt_file_with(EncryptThreads::three, dir / "plain", dir / "three", nullptr, c.chunk, kKey);
        const Bytes written = read_file(dir / "one");
        EXPECT_EQ(written, read_file(dir / "three")) << c.size << " in pieces of " << c.chunk;
        EXPECT_EQ(one.md5_hex, three.md5_hex) << c.size;
        EXPECT_EQ(one.md5_hex, openssl_md5(dir / "one")) << c.size;
        EXPECT_EQ(one.encrypted_size, static_cast<std::int64_t>(written.size())) << c.size;
        EXPECT_EQ(openssl_cbc(written, kKey, true, dir), plain) << c.size;
    }
}

// The uploader's copy: the watch hears every piece on the calling thread and may stop the run at
// any point; what was made is then gone, and a name already taken is neither written nor removed.
TEST(Cipher, EncryptIntoNewFileStopsWhereItsWatchThrowsAndLeavesNothing)
{
    TempDir dir;
    const Bytes plain = pattern(5000, 9);
    write_file(dir / "plain", plain);
    const struct {
        const char* name;
        // Compared with the number of calls heard so far, so 2 throws before the third read, after
        // 2048 bytes. -1 equals no count and lets the run go on.
        int stop_at_piece;  // the piece before whose read the watch throws; -1: none
        bool at_source_end;
    } cases[] = {
        {"runs-through", -1, false}, {"first-piece", 0, false}, {"middle-piece", 2, false}, {"source-read", -1, true}};
    for (const auto& c : cases) {
        FileEncryptor enc(nullptr, kKey);
        std::vector<std::int64_t> seen;
        int source_fd = -1;
        EncryptWatch watch;
        watch.before_read = [&](std::int64_t read) {
            if (static_cast<int>(seen.size()) == c.stop_at_piece)
                throw std::runtime_error("stop");
            seen.push_back(read);
        };
        watch.source_read = [&](int fd) {
            // Stored before the throw, so that the check after the failed run can tell whether
            // this callback was reached at all.
            source_fd = fd;
            if (c.at_source_end)
                throw std::runtime_error("stop");
        };
        const auto dst = dir / c.name;
        if (c.stop_at_piece < 0 && !c.at_source_end) {
            encrypt_into_new_file(enc, dir / "plain", dst, watch, 1024);
            // 5000 bytes in pieces of 1024 are four full reads and one of 904. The sixth call, at
            // 5000, comes before the read that finds the end of the file.
            EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1024, 2048, 3072, 4096, 5000})) << c.name;
            EXPECT_GE(source_fd, 0);
            EXPECT_EQ(enc.md5_hex(), openssl_md5(dst));
            EXPECT_EQ(openssl_cbc(read_file(dst), kKey, true, dir), plain);
            // The copy must be readable and writable by its owner alone, whatever the mode of the
            // source.
            EXPECT_EQ(std::filesystem::status(dst).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            continue;
        }
        EXPECT_THROW(encrypt_into_new_file(enc, dir / "plain", dst, watch, 1024), std::runtime_error) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dst)) << c.name;
        EXPECT_EQ(source_fd >= 0, c.at_source_end) << c.name;
    }

    write_file(dir / "taken", bytes("someone's"));
    FileEncryptor enc(nullptr, kKey);
    try {
        encrypt_into_new_file(enc, dir / "plain", dir / "taken");
        ADD_FAILURE() << "a taken name was written";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_exists);
    }
    EXPECT_EQ(read_file(dir / "taken"), bytes("someone's"));
    // A source that cannot be opened must not leave an empty destination behind either.
    EXPECT_THROW(encrypt_into_new_file(enc, dir / "missing", dir / "new"), std::filesystem::filesystem_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

// The uploader's copy leaves its MD5 to the upload that reads it back: the bytes are the same, and
// the encryptor never offers a digest of only part of them.
TEST(Cipher, ACopyCanLeaveItsDigestToItsReader)
{
    TempDir dir;
    write_file(dir / "plain", pattern(300001, 4));
    // The same key for both, so the two copies can be equal byte for byte although only one of
    // them is digested while it is written.
    FileEncryptor digested(nullptr, kKey), left(nullptr, kKey);
    encrypt_into_new_file(digested, dir / "plain", dir / "digested", {}, 1000);
    encrypt_into_new_file(left, dir / "plain", dir / "left", {}, 1000, CopyDigest::by_the_reader);
    EXPECT_EQ(read_file(dir / "left"), read_file(dir / "digested"));
    EXPECT_EQ(left.encrypted_size(), 300016);
    EXPECT_EQ(digested.md5_hex(), openssl_md5(dir / "digested"));
    // The encryptor has not digested what it wrote, so asking must throw; a returned value would
    // pass for the digest of the whole file.
    EXPECT_THROW(left.md5_hex(), std::logic_error);
}

// A write that fails half way (here past the process's file size limit) stops the cipher and its
// other threads, reaches the caller as the write's own error, and leaves no file behind.
TEST(Cipher, AFailedWriteStopsTheCopyAndLeavesNothing)
{
    TempDir dir;
    write_file(dir / "plain", pattern(3 * 1048576 + 5, 6));
    // By default this signal ends the process at the first write past the limit. Ignored, the
    // write returns an error instead, which the library can report as file_too_large.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    // Only the soft limit is lowered; with the hard limit unchanged, the process may raise it
    // again without privileges. The 3 MiB source has to be written before this takes effect, as
    // the limit holds for all files the process writes.
    small.rlim_cur = 1048576;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (const CopyDigest digest : {CopyDigest::while_writing, CopyDigest::by_the_reader}) {
        FileEncryptor enc(nullptr, kKey);
        const auto dst = dir / (digest == CopyDigest::by_the_reader ? "left" : "digested");
        try {
            encrypt_into_new_file(enc, dir / "plain", dst, {}, 65536, digest);
            ADD_FAILURE() << "a copy past the limit was made";
        } catch (const std::filesystem::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::file_too_large);
        }
        EXPECT_FALSE(std::filesystem::exists(dst));
    }
    for (const auto threads : {detail::EncryptThreads::one, detail::EncryptThreads::three}) {
        EXPECT_THROW(detail::encrypt_file_with(threads, dir / "plain", dir / "whole", nullptr, 65536, kKey),
                     std::filesystem::filesystem_error);
        EXPECT_FALSE(std::filesystem::exists(dir / "whole.part"));
    }
    // The limit belongs to the process, so later tests in the same run would fail on large files
    // without this. The checks above use EXPECT, which lets the test go on to this line after a
    // failed check.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
}

TEST(Cipher, WholeFileFailuresLeaveNoPartAndKeepTheTarget)
{
    TempDir dir;
    write_file(dir / "dst", bytes("old content"));
    write_file(dir / "dst.part", bytes("stale"));

    // A missing source: the open error itself, the stale part gone, dst untouched.
    EXPECT_THROW(encrypt_file(dir / "missing", dir / "dst", nullptr), std::filesystem::filesystem_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "dst.part"));
    EXPECT_EQ(read_file(dir / "dst"), bytes("old content"));

    // A readable source: a stale part is truncated and reused, dst replaced when complete.
    write_file(dir / "dst.part", Bytes(5000, 0xAA));
    write_file(dir / "plain", pattern(33));
    // A fixed key, because the decrypting calls further down need it. The 33 bytes become 48; had
    // the stale 5000-byte part not been truncated, the size below would show it.
    EncryptResult r = encrypt_file(dir / "plain", dir / "dst", nullptr, 1048576, kKey);
    EXPECT_EQ(read_file(dir / "dst").size(), 48u);
    EXPECT_FALSE(std::filesystem::exists(dir / "dst.part"));

    // A damaged file or a wrong key: no part, the existing target untouched.
    write_file(dir / "out", bytes("keep me"));
    Bytes damaged = read_file(dir / "dst");
    damaged.back() ^= 0x80;
    write_file(dir / "damaged", damaged);
    // The padding is checked only at the end of the stream, after content has been decrypted.
    // Hence the output goes to a part file first and replaces the target only when finish has
    // succeeded.
    EXPECT_THROW(decrypt_file(dir / "damaged", dir / "out", kKey), DamagedFileError);
    EXPECT_THROW(decrypt_file(dir / "dst", dir / "out", unhex("0f0e0d0c0b0a09080706050403020100")), DamagedFileError);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.part"));
    EXPECT_EQ(read_file(dir / "out"), bytes("keep me"));

    // A folder that cannot be written: a file-system error, not a VaultError.
    try {
        decrypt_file(dir / "dst", dir / "no-such-folder" / "out", kKey);
        ADD_FAILURE();
    } catch (const VaultError&) {
        ADD_FAILURE() << "a VaultError";
    } catch (const std::filesystem::filesystem_error&) {
    }
    EXPECT_THROW(decrypt_file(dir / "dst", dir / "out", Bytes(15)), FormatError);
}

TEST(Errors, KindsAndMessages)
{
    // Throws the concrete type and catches it through the base, which proves both the inheritance
    // and that the message arrives unchanged, even an empty one.
    auto caught_as_vault_error = [](auto error) {
        try {
            throw error;
        } catch (const VaultError& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(caught_as_vault_error(FormatError("a")), "a");
    EXPECT_EQ(caught_as_vault_error(DamagedFileError("b c")), "b c");
    EXPECT_EQ(caught_as_vault_error(WrongMasterKeyError("")), "");
    EXPECT_EQ(caught_as_vault_error(VaultNotSetUpError("d")), "d");
    bool as_format = false;
    try {
        // The inner handler must let FormatError through to the outer one. The flag is needed
        // because a handler that was not reached would otherwise go unnoticed.
        try {
            throw FormatError("x");
        } catch (const DamagedFileError&) {
            ADD_FAILURE() << "a DamagedFileError handler caught a FormatError";
        }
    } catch (const FormatError&) {
        as_format = true;
    }
    EXPECT_TRUE(as_format);
    EXPECT_STREQ(VERSION, "0.1.0");
}
