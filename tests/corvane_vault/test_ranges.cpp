/*
 * Checks how a byte range of plain text becomes a fetch of encrypted blocks and comes back
 * decrypted. Plain and encrypted offsets line up, the encrypted data being longer only by its pad,
 * so a span is the wanted blocks plus the one before them, which serves as IV. The pure functions
 * are checked against tables and a whole-file comparison. RangeReader then runs over an in-memory
 * server whose log shows the spans it asked for: first the file's end to learn the readable size,
 * then the blocks of each read.
 */
#include "helpers.h"

#include "corvane_vault/errors.h"
#include "corvane_vault/ranges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace corvane_vault;
using namespace vt;

namespace {

const Bytes kRangeKey = unhex("8899aabbccddeeff0011223344556677");
using Span = std::pair<std::int64_t, std::int64_t>;

Bytes encrypt(const Bytes& plain)
{
    // The last block with its pad comes only from finish(), so both parts are joined: 4080 plain
    // bytes give 4096, and an empty input still gives 16.
    FileEncryptor enc(nullptr, kRangeKey);
    Bytes out = enc.update(plain);
    Bytes last = enc.finish();
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

// An in-memory "file server" that records every fetch.
struct FakeServer {
    Bytes data;
    std::mutex m;
    std::vector<std::pair<std::int64_t, std::int64_t>> fetches;
    std::atomic<int> failures_left{0};
    std::optional<std::size_t> short_by;

    Fetch fetch()
    {
        // The function holds a pointer to this server, so the server must outlive any reader given
        // it. The lock covers only the log, because readers may fetch from several threads.
        return [this](std::int64_t first, std::int64_t last) {
            {
                std::lock_guard lk(m);
                fetches.emplace_back(first, last);
            }
            // The fetch is logged before it can fail, so tests that count requests see failed ones
            // too.
            if (failures_left > 0) {
                --failures_left;
                throw std::runtime_error("connection reset");
            }
            // Both ends are inclusive, as in an HTTP range, hence the + 1.
            Bytes out(data.begin() + first, data.begin() + last + 1);
            if (short_by)
                out.resize(out.size() - *short_by);
            return out;
        };
    }
};

}  // namespace

TEST(Ranges, CipherSpanTable)
{
    struct Row {
        std::int64_t size, start, end, from, to;
    };
    // For 100..200 the first block starts at 96, one block back gives 80, and the block holding
    // 200 ends at 207. A start in the first block has no block before it, so the span begins at 0.
    // An end past the file is cut to its last byte.
    for (Row r : std::vector<Row>{{4096, 0, 9, 0, 15},
                                  {4096, 16, 31, 0, 31},
                                  {4096, 20, 35, 0, 47},
                                  {4096, 100, 200, 80, 207},
                                  {4096, 4080, 4095, 4064, 4095},
                                  {4096, 4000, 5000, 3984, 4095},
                                  {48, 40, 100, 16, 47}}) {
        EXPECT_EQ(cipher_span(r.size, r.start, r.end), std::make_pair(r.from, r.to)) << r.start << ".." << r.end;
    }
    for (auto [s, e] : std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 2}, {-1, 3}}) {
        try {
            cipher_span(4096, s, e);
            ADD_FAILURE();
        } catch (const std::invalid_argument& err) {
            EXPECT_STREQ(err.what(), "bad range");
        }
    }
}

// Every start and end of a small file against the whole plain text.
TEST(Ranges, DecryptSpanAgreesWithWholeFileEverywhere)
{
    const Bytes plain = pattern(70, 11);
    const Bytes cipher = encrypt(plain);
    for (std::int64_t start = 0; start < 70; ++start) {
        for (std::int64_t end = start; end < 70; ++end) {
            // 70 plain bytes encrypt to 80. Starts below 16 have no earlier block in their span,
            // while from 16 on the first 16 bytes passed are only the IV, so decrypt_span must
            // tell the cases apart by start.
            auto [from, to] = cipher_span(static_cast<std::int64_t>(cipher.size()), start, end);
            Bytes got = decrypt_span(ByteView(cipher).subspan(from, to - from + 1), kRangeKey, start, end);
            ASSERT_EQ(got, Bytes(plain.begin() + start, plain.begin() + end + 1)) << start << ".." << end;
        }
    }
    try {
        decrypt_span(Bytes(40), kRangeKey, 20, 30);  // 24 bytes after the IV block
        ADD_FAILURE();
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "the encrypted part is not a whole number of blocks");
    }
    EXPECT_THROW(decrypt_span(Bytes(8), kRangeKey, 20, 30), FormatError);  // no IV block at all
}

TEST(Ranges, ParseHttpRangeTable)
{
    using K = HttpRange::Kind;
    // The kind none means the header is to be ignored, while unsatisfiable means a well-formed
    // range that selects no byte.
    const HttpRange none{}, unsat{K::unsatisfiable};
    auto r = [](std::int64_t a, std::int64_t b) { return HttpRange{K::range, a, b}; };
    struct Row {
        std::optional<std::string> header;
        HttpRange want;
    };
    // All rows use a size of 10. A suffix counts from the end, so -3 gives 7..9 and -30 is cut to
    // the whole file. Numbers too long for 64 bits act as very large ones: beyond the end as a
    // start, cut to 9 as an end, the whole file as a suffix. Spaces are dropped around the header
    // but not inside it.
    for (const Row& row : std::vector<Row>{{std::nullopt, none},
                                           {"", none},
                                           {"bytes=0-", r(0, 9)},
                                           {"bytes=0-0", r(0, 0)},
                                           {"bytes=2-5", r(2, 5)},
                                           {"bytes=2-100", r(2, 9)},
                                           {"bytes=9-", r(9, 9)},
                                           {"bytes=10-", unsat},
                                           {"bytes=5-2", unsat},
                                           {"bytes=-3", r(7, 9)},
                                           {"bytes=-30", r(0, 9)},
                                           {"bytes=-0", unsat},
                                           {"bytes=-", none},
                                           {"bytes=0-1,5-6", none},
                                           {"Bytes=0-5", none},
                                           {"bytes= 0-5", none},
                                           {" bytes=0-5 ", r(0, 5)},
                                           {"bytes=007-008", r(7, 8)},
                                           {"items=0-5", none},
                                           {"bytes=a-b", none},
                                           {"bytes=99999999999999999999999-", unsat},
                                           {"bytes=2-99999999999999999999999", r(2, 9)},
                                           {"bytes=-99999999999999999999999", r(0, 9)}}) {
        std::optional<std::string_view> h;
        if (row.header)
            h = *row.header;
        EXPECT_EQ(parse_http_range(h, 10), row.want) << (row.header ? *row.header : "(absent)");
    }
    // With no bytes to give, even the open form starting at 0 and the suffix form select nothing.
    for (const char* h : {"bytes=0-", "bytes=0-0", "bytes=-5"})
        EXPECT_EQ(parse_http_range(std::string_view(h), 0).kind, HttpRange::Kind::unsatisfiable) << h;
    // Found by fuzzing: a negative size overflowed the suffix form.
    for (const char* h : {"bytes=-1888888888888888888", "bytes=0-"})
        EXPECT_EQ(parse_http_range(std::string_view(h), std::numeric_limits<std::int64_t>::min() + 5).kind,
                  HttpRange::Kind::unsatisfiable)
            << h;
    // Syntax is judged before size: a malformed header stays none even for an empty file.
    EXPECT_EQ(parse_http_range(std::string_view("bytes=x"), 0).kind, HttpRange::Kind::none);
    EXPECT_EQ(UNSATISFIABLE, "unsatisfiable");
}

TEST(Ranges, ReaderFetchesOnlyTheBlocksItNeeds)
{
    FakeServer server;
    Bytes plain = pattern(4080, 2);  // encrypted size 4096
    server.data = encrypt(plain);
    RangeReader reader(kRangeKey, 4096, server.fetch());
    EXPECT_TRUE(server.fetches.empty());  // construction makes no request

    EXPECT_EQ(reader.read(100, 200), Bytes(plain.begin() + 100, plain.begin() + 201));
    ASSERT_EQ(server.fetches.size(), 2u);
    // The last two blocks, 4096 - 32 = 4064 onwards, are enough to decrypt the pad and learn the
    // readable size of 4080.
    EXPECT_EQ(server.fetches[0], Span(4064, 4095));  // the size, once
    EXPECT_EQ(server.fetches[1], Span(80, 207));

    // The end is cut to the readable size, so no pad byte ever comes back.
    EXPECT_EQ(reader.read(4000, 99999), Bytes(plain.begin() + 4000, plain.end()));
    // A start at the readable size and a reversed range both give empty results without a fetch,
    // so the count stays at three. cipher_span throws for the reversed range instead; here only
    // the negative start does.
    EXPECT_TRUE(reader.read(4080, 5000).empty());
    EXPECT_TRUE(reader.read(5, 2).empty());
    EXPECT_EQ(server.fetches.size(), 3u);
    try {
        reader.read(-1, 3);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "bad range");
    }

    // Readable size 40 in 48 encrypted bytes.
    FakeServer small;
    Bytes forty = pattern(40, 3);
    small.data = encrypt(forty);
    RangeReader r40(kRangeKey, 48, small.fetch());
    // The last block holds plain bytes 32 to 39 and 8 pad bytes. Byte 30 lies in the block at 16,
    // so the fetch starts one block earlier, at 0.
    EXPECT_EQ(r40.read(30, 100), Bytes(forty.begin() + 30, forty.end()));
    EXPECT_EQ(small.fetches.back(), Span(0, 47));
}

TEST(Ranges, ReaderOnOneBlockFiles)
{
    for (std::size_t n : {0, 1}) {
        FakeServer server;
        Bytes plain = pattern(n);
        server.data = encrypt(plain);
        RangeReader reader(kRangeKey, 16, server.fetch());
        EXPECT_EQ(reader.size(), static_cast<std::int64_t>(n));
        EXPECT_EQ(reader.read(0, 0), plain);
        // With a single block there is none before it, so the size request shrinks from 32 bytes
        // to 16.
        EXPECT_EQ(server.fetches.front(), Span(0, 15));
        EXPECT_EQ(server.fetches.size(), n == 0 ? 1u : 2u);  // an empty file fetches nothing more
    }
}

TEST(Ranges, ReaderLearnsTheSizeOnceAndRetriesAfterAFailure)
{
    FakeServer server;
    server.data = encrypt(pattern(1000));
    RangeReader reader(kRangeKey, static_cast<std::int64_t>(server.data.size()), server.fetch());
    server.failures_left = 1;
    // A failed size request must not be remembered, or the threads below would never get an
    // answer.
    EXPECT_THROW(reader.size(), std::runtime_error);  // the fetch's own error, unchanged
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    // Eight threads ask at once while the size is still unknown; they must share one fetch rather
    // than send one each.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { right += reader.size() == 1000; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(right, 8);
    EXPECT_EQ(server.fetches.size(), 2u);  // the failed one and exactly one more

    FakeServer wrong_key;
    wrong_key.data = encrypt(pattern(1000));
    RangeReader bad(unhex("00000000000000000000000000000000"), 1008, wrong_key.fetch());
    EXPECT_THROW(bad.read(0, 10), DamagedFileError);
}

TEST(Ranges, ReaderRefusesBadInputAndShortAnswers)
{
    FakeServer server;
    server.data = encrypt(pattern(4080));
    server.short_by = 1;
    RangeReader reader(kRangeKey, 4096, server.fetch());
    try {
        reader.size();
        ADD_FAILURE();
    } catch (const DamagedFileError& e) {
        EXPECT_STREQ(e.what(), "the file server sent 31 bytes instead of 32");
    }
    // The size has to be learned from a full answer first. Otherwise the read would stop at the
    // size request again and its own 128-byte fetch, 80..207, would go unchecked.
    server.short_by.reset();
    reader.size();
    server.short_by = 1;
    try {
        reader.read(100, 200);
        ADD_FAILURE();
    } catch (const DamagedFileError& e) {
        EXPECT_STREQ(e.what(), "the file server sent 127 bytes instead of 128");
    }
    EXPECT_THROW(RangeReader(Bytes(15), 4096, server.fetch()), FormatError);
    // An encrypted file has at least one whole 16-byte block. The constructor refuses 0, 8 and 40
    // itself, before any read.
    for (std::int64_t size : {0, 8, 40}) {
        try {
            RangeReader(kRangeKey, size, server.fetch());
            ADD_FAILURE();
        } catch (const FormatError& e) {
            EXPECT_EQ(e.what(), "not an encrypted Vault file (size " + std::to_string(size) + ")");
        }
    }
}
