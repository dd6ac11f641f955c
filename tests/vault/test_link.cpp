/*
 * Checks how a vault link turns HTTP answers into bytes, waits, renewals or named errors, using a
 * local file server that is told in advance what to answer. A test queues answers, makes a link
 * through LinkSetup, calls it, and then compares the error, the recorded requests and the number
 * of renewals. Decisions are checked alone through the test access class and again through real
 * requests. The links share one gate that limits open transfers, so a test that takes places from
 * it must give them back. Later tests add decryption, player streams and the locking of the vault.
 */
#include "file_server.h"
#include "fixture.h"

#include "support/silent_server.h"
#include "support/vault_core_access.h"
#include "vault/link.h"
#include "vault/loopback.h"

#include <curl/curl.h>

#include <chrono>
#include <future>
#include <thread>

using namespace vtest;
using cor_vault::CorVaultLink;
using crvtest::HttpRequest;
using crvtest::HttpResponse;
namespace fs = std::filesystem;

namespace {

// Sixteen bytes. The rows carry this key wrapped for the account, while the test with its own
// RangeReader uses it as it is.
const Bytes kFileKey = vt::unhex("00112233445566778899aabbccddeeff");

// A link made here is given a raw pointer to the vault and a callback that captures this object,
// so it must not be used after its setup is gone. As a member, fs is the file server; elsewhere in
// the tests fs names std::filesystem.
struct LinkSetup : VaultSetup {
    FileServer fs;
    // Counts calls of the renew callback, so a test can tell a renewal from a plain retry.
    int renewals = 0;
    // Its path differs from /first, so the recorded path shows which address a request used.
    std::string next_url;
    LinkSetup() : VaultSetup(fast())
    {
        fs.data = vt_text(64);
        next_url = fs.url("/renewed");
    }
    // Static because the base class needs the options before this object's own members exist.
    // Waits double from this delay, so 0.01 keeps tests with several retries short.
    static CorVaultOptions fast()
    {
        CorVaultOptions o;
        o.retry_delay = 0.01;
        return o;
    }
    static std::string vt_text(std::size_t n) { return as_text(vt::pattern(n)); }
    // The word first stands for the server's own /first address, which is known only at run time
    // and so cannot be the default argument itself. With nullopt the link has no address and must
    // renew before it can ask anything. A given size spares the link its size request.
    std::unique_ptr<CorVaultLink> link(std::optional<std::string> url = std::string("first"),
                                       std::optional<std::int64_t> size = std::nullopt)
    {
        if (url && *url == "first")
            url = fs.url("/first");
        return std::make_unique<CorVaultLink>(
            vault.get(), "code1", "f.bin", "",
            [this] {
                ++renewals;
                return next_url;
            },
            url, nullptr, size);
    }
};

// An empty range leaves the Content-Range header out, which a link treats differently from a
// header that is present but wrong.
HttpResponse with_range(int status, std::string body, std::string range)
{
    HttpResponse r = HttpResponse::text(std::move(body), status);
    if (!range.empty())
        r.headers.emplace_back("Content-Range", std::move(range));
    return r;
}

}  // namespace

// The table pins the rule down: https passes with the switch off, http passes just for a loopback
// host with the switch on, and ftp or an empty address is refused even then. The scheme is
// compared without regard to case.
TEST(Link, AddressRule)
{
    LinkSetup s;
    auto l = s.link();
    struct Case {
        std::string url;
        bool loopback_http;
        bool ok;
    } cases[] = {
        {"https://files.example/x", false, true},
        {"HTTPS://files.example/x", false, true},
        {"http://127.0.0.1:8080/x", false, false},
        {"http://127.0.0.1:8080/x", true, true},
        {"HTTP://localhost/x", true, true},
        {"http://[::1]:9/x", true, true},
        {"http://files.example/x", true, false},
        {"ftp://127.0.0.1/x", true, false},
        {"", true, false},
    };
    for (const auto& c : cases) {
        // The check reads the switch from the vault at call time, so one link can serve the whole
        // table.
        s.vault->set_allow_loopback_http(c.loopback_http);
        auto e = problem_of([&] { CorVaultLinkTestAccess::_check_url(*l, c.url); });
        EXPECT_EQ(e, c.ok ? "(none)" : "insecure") << c.url;
    }
    // The same rule must hold on the real path, where fetch refuses the address and says why in
    // the detail.
    s.vault->set_allow_loopback_http(false);
    auto plain = s.link(std::string("http://files.example/x"));
    auto err = error_of([&] { plain->fetch(0, 15); });
    EXPECT_EQ(err.problem(), "insecure");
    EXPECT_EQ(err.detail().value_or(""), "link is not https");
    EXPECT_EQ(s.fs.count(), 0u);
}

// The decision function takes a status, a zero-based attempt number and a renewal record, and
// either returns the wait before the next attempt or throws. Calling it directly checks the waits
// as numbers, with no time spent waiting.
TEST(Link, StatusDecisions)
{
    LinkSetup s;
    auto l = s.link();
    cor_vault::_Renewal r;
    // A first 403 renews the address and asks for the next attempt without a wait. Marking the
    // record done is what limits a request to one renewal.
    EXPECT_EQ(CorVaultLinkTestAccess::_after_status(*l, 403, 0, r), 0.0);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(s.renewals, 1);
    // With the same record a 410 finds the renewal already spent, so it ends as expired and the
    // count stays at 1.
    auto again = error_of([&] { CorVaultLinkTestAccess::_after_status(*l, 410, 1, r); });
    EXPECT_EQ(again.problem(), "expired");
    EXPECT_EQ(again.detail().value_or(""), "HTTP 410");
    EXPECT_EQ(s.renewals, 1);

    // The wait is the base delay doubled per attempt: 0.6 times 1, 2 and 4 gives 0.6, 1.2 and 2.4.
    // 429 and 503 share this path.
    s.vault->set_retry_delay(0.6);
    cor_vault::_Renewal r2;
    EXPECT_DOUBLE_EQ(CorVaultLinkTestAccess::_after_status(*l, 429, 0, r2), 0.6);
    EXPECT_DOUBLE_EQ(CorVaultLinkTestAccess::_after_status(*l, 503, 1, r2), 1.2);
    EXPECT_DOUBLE_EQ(CorVaultLinkTestAccess::_after_status(*l, 429, 2, r2), 2.4);
    // A 429 at attempt 3 has used up its waits and becomes busy; the other rows fail at attempt 0.
    // Note the neighbours: 503 waits but 500 and 504 fail at once, and 403 renews but 401 does
    // not.
    struct Case {
        long status;
        int attempt;
        std::string problem, detail;
    } fails[] = {{429, 3, "busy", "HTTP 429"},   {200, 0, "no_range", "HTTP 200 for a Range request"},
                 {500, 0, "failed", "HTTP 500"}, {416, 0, "failed", "HTTP 416"},
                 {401, 0, "failed", "HTTP 401"}, {504, 0, "failed", "HTTP 504"}};
    for (const auto& c : fails) {
        auto e = error_of([&] { CorVaultLinkTestAccess::_after_status(*l, c.status, c.attempt, r2); });
        EXPECT_EQ(e.problem(), c.problem) << c.status;
        EXPECT_EQ(e.detail().value_or(""), c.detail) << c.status;
    }
}

TEST(Link, RetriesRenewalsAndFailures)
{
    {  // a link without a first address renews before its first request, then keeps it
        LinkSetup s;
        auto l = s.link(std::nullopt);
        EXPECT_EQ(as_text(l->fetch(0, 15)), s.fs.data.substr(0, 16));
        EXPECT_EQ(as_text(l->fetch(16, 31)), s.fs.data.substr(16, 16));
        // One renewal for two fetches shows that the link stores the new address and does not use
        // it for a single request.
        EXPECT_EQ(s.renewals, 1);
        EXPECT_EQ(s.fs.request(1).path, "/renewed");
        EXPECT_EQ(s.fs.request(0).header("Range"), "bytes=0-15");
        EXPECT_EQ(s.fs.request(0).header("User-Agent"), "CorvaneSyncDesktop/Vault");
        // Identity rules out compression, under which the positions in a range would no longer be
        // those of the encrypted file.
        EXPECT_EQ(s.fs.request(0).header("Accept-Encoding"), "identity");
    }
    {  // 403 then 206: one renewal, the new address answers
        LinkSetup s;
        // Queued answers are used up in order; after them the server serves its data again.
        s.fs.then_status(403);
        auto l = s.link();
        EXPECT_EQ(l->fetch(0, 15).size(), 16u);
        EXPECT_EQ(s.renewals, 1);
        EXPECT_EQ(s.fs.request(0).path, "/first");
        EXPECT_EQ(s.fs.request(1).path, "/renewed");
    }
    // Each row gives the statuses sent, the error expected and the exact number of requests and
    // renewals. Two 404s make two requests around one renewal. Three 429s and a 403 still lead to
    // a renewal, but that was the fourth and last request, so the fetch ends offline with the
    // detail None.
    struct Case {
        std::vector<int> statuses;
        std::string problem, detail;
        std::size_t requests;
        int renewals;
    } cases[] = {
        {{404, 404}, "expired", "HTTP 404", 2, 1},
        {{429, 429, 429, 429}, "busy", "HTTP 429", 4, 0},
        {{429, 429, 429, 403}, "offline", "None", 4, 1},
        {{200}, "no_range", "HTTP 200 for a Range request", 1, 0},
        {{500}, "failed", "HTTP 500", 1, 0},
        {{416}, "failed", "HTTP 416", 1, 0},
    };
    for (const auto& c : cases) {
        LinkSetup s;
        for (int st : c.statuses)
            s.fs.then_status(st);
        auto l = s.link();
        auto e = error_of([&] { l->fetch(0, 15); });
        EXPECT_EQ(e.problem(), c.problem) << c.detail;
        EXPECT_EQ(e.detail().value_or(""), c.detail);
        EXPECT_EQ(s.fs.count(), c.requests) << c.detail;
        EXPECT_EQ(s.renewals, c.renewals) << c.detail;
    }
    {  // 503 then 206: one wait, then the bytes
        LinkSetup s;
        s.fs.then_status(503);
        EXPECT_EQ(s.link()->fetch(0, 15).size(), 16u);
    }
    {  // short answers four times, then dropped connections four times
        LinkSetup s;
        // Ten bytes where 16 were asked for count as a failed attempt, and four of them use up the
        // four attempts. Without a Content-Range the length alone gives the shortfall away.
        for (int i = 0; i < 4; ++i)
            s.fs.then([](const HttpRequest&) { return with_range(206, "0123456789", ""); });
        auto e = error_of([&] { s.link()->fetch(0, 15); });
        EXPECT_EQ(e.problem(), "offline");
        EXPECT_EQ(e.detail().value_or(""), "short answer");
        // The queue is empty by now, so the fallback answers each further request by dropping the
        // connection.
        s.fs.fallback = [](const HttpRequest&) {
            HttpResponse r;
            r.drop = true;
            return r;
        };
        e = error_of([&] { s.link()->fetch(0, 15); });
        EXPECT_EQ(e.problem(), "offline");
        // The wording is left open; what matters is that a dropped connection leaves some detail
        // behind.
        EXPECT_NE(e.detail().value_or("None"), "None");
    }
}

TEST(Link, RenewalFailures)
{
    LinkSetup s;
    // No first address is given, so the link has to call renew before it can send anything and the
    // callback's outcome decides the fetch.
    auto make = [&](std::function<std::string()> renew) {
        return std::make_unique<CorVaultLink>(s.vault.get(), "c", "n", "", renew);
    };
    auto e = error_of([&] { make([] { return std::string(); })->fetch(0, 15); });
    EXPECT_EQ(e.problem(), "expired");
    EXPECT_EQ(e.detail().value_or(""), "no new link");
    e = error_of([&] { make([]() -> std::string { throw std::runtime_error("boom"); })->fetch(0, 15); });
    EXPECT_EQ(e.problem(), "expired");
    // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves the
    // appended text open.
    EXPECT_EQ(e.detail().value_or("").rfind("no new link: ", 0), 0u);
    // A CorVaultError passes through unchanged, unlike the runtime_error above, so a renewal that
    // failed offline is not reported as an expired link.
    e = error_of([&] { make([]() -> std::string { throw CorVaultError("offline", "x"); })->fetch(0, 15); });
    EXPECT_EQ(e.problem(), "offline");
    EXPECT_EQ(e.detail().value_or(""), "x");
    EXPECT_EQ(s.fs.count(), 0u);
}

TEST(Link, SizeAndExactRanges)
{
    // The size is the total after the slash in the answer to a one-byte request. 4096 is 256
    // blocks of 16 and passes; 4100 leaves 4 bytes over and 0 has no block at all, so both are
    // damaged. A star or a missing header gives no total, hence no_range.
    struct Case {
        std::string range;
        std::string problem;
        std::int64_t size;
    } cases[] = {{"bytes 0-0/4096", "(none)", 4096},
                 {"bytes 0-0/*", "no_range", 0},
                 {"bytes 0-0/4100", "damaged", 0},
                 {"bytes 0-0/0", "damaged", 0},
                 {"", "no_range", 0}};
    for (const auto& c : cases) {
        LinkSetup s;
        s.fs.then([&](const HttpRequest&) { return with_range(206, "x", c.range); });
        auto l = s.link();
        std::int64_t got = 0;
        EXPECT_EQ(problem_of([&] { got = l->encrypted_size(); }), c.problem) << c.range;
        if (c.problem == "(none)") {
            EXPECT_EQ(got, c.size);
            // The second call answers from the stored size, so the count stays at one request.
            EXPECT_EQ(l->encrypted_size(), c.size);
            EXPECT_EQ(s.fs.count(), 1u);
            EXPECT_EQ(s.fs.request(0).header("Range"), "bytes=0-0");
        }
    }
    LinkSetup s;
    EXPECT_EQ(s.link(std::string("first"), 48)->encrypted_size(), 48);
    EXPECT_EQ(s.fs.count(), 0u);
    auto e = error_of([&] {
        // The body has the right length for bytes 32 to 47, so the Content-Range alone reveals
        // that these are bytes 0 to 15. The fetch fails at once and is not retried.
        s.fs.then([](const HttpRequest&) { return with_range(206, std::string(16, 'a'), "bytes 0-15/64"); });
        s.link()->fetch(32, 47);
    });
    EXPECT_EQ(e.problem(), "failed");
    EXPECT_EQ(e.detail().value_or(""), "the server answered another part");
    EXPECT_EQ(s.fs.count(), 1u);

    // the body reader stops at its limit
    s.fs.then([](const HttpRequest&) { return with_range(206, std::string(100, 'b'), ""); });
    // This goes beneath the checks of fetch. The answer offers 100 bytes and the reader takes 10,
    // so a long body cannot make it hold more than its limit.
    auto a = CorVaultLinkTestAccess::_send(*s.link(), s.fs.url(), 0, std::nullopt);
    EXPECT_EQ(CorVaultLinkTestAccess::_read_body(*a, 10), std::string(10, 'b'));
}

TEST(Link, RangeStreams)
{
    LinkSetup s;
    // Four chunks of 65536 hold 262144 bytes, so this stream needs at least five.
    s.fs.data = as_text(vt::pattern(300000));
    auto read_all = [](cor_vault::ByteStream& st) {
        std::string out;
        while (auto c = st.next_chunk()) {
            EXPECT_LE(c->size(), 65536u);
            out += as_text(*c);
        }
        return out;
    };
    auto l = s.link();
    auto st = l->open_range(16);
    EXPECT_EQ(read_all(*st), s.fs.data.substr(16));
    EXPECT_EQ(s.fs.request(0).header("Range"), "bytes=16-");

    // a 200 serves a whole-file read only
    s.fs.then([&](const HttpRequest&) { return HttpResponse::text(s.fs.data, 200); });
    st = l->open_range(0);
    EXPECT_EQ(read_all(*st), s.fs.data);
    // A 200 body runs from byte 0 to the end. For 0 to 99 it would bring too much and for 16
    // onwards it would start too early, so both are refused.
    for (const auto& range : {std::pair<std::int64_t, std::optional<std::int64_t>>{0, 99}, {16, std::nullopt}}) {
        s.fs.then([&](const HttpRequest&) { return HttpResponse::text(s.fs.data, 200); });
        EXPECT_EQ(problem_of([&] { l->open_range(range.first, range.second); }), "no_range");
    }
    // Asked for 32 onwards but told 0 to 3, the stream is refused on opening, before a chunk can
    // reach the caller.
    s.fs.then([](const HttpRequest&) { return with_range(206, "abcd", "bytes 0-3/64"); });
    EXPECT_EQ(problem_of([&] { l->open_range(32); }), "failed");
    s.fs.fallback = [](const HttpRequest&) {
        HttpResponse r;
        r.drop = true;
        return r;
    };
    // Opening waits for the answer's status and headers, so a dropped connection shows here and
    // not at the first next_chunk.
    auto e = error_of([&] { l->open_range(0); });
    EXPECT_EQ(e.problem(), "offline");
    EXPECT_EQ(e.detail().value_or(""), "no answer");
    // Without a fallback function the server serves its data again, which the followed redirect
    // below needs.
    s.fs.fallback = nullptr;

    // a redirect to plain http is refused unread; one to https is followed
    s.fs.then([](const HttpRequest&) {
        HttpResponse r = HttpResponse::text("", 302);
        r.headers.emplace_back("Location", "http://files.example/x");
        return r;
    });
    e = error_of([&] { l->fetch(0, 15); });
    EXPECT_EQ(e.problem(), "insecure");
    EXPECT_EQ(e.detail().value_or(""), "redirected to a link that is not https");
    s.fs.then([&](const HttpRequest&) {
        HttpResponse r = HttpResponse::text("", 302);
        r.headers.emplace_back("Location", s.fs.url("/moved"));
        return r;
    });
    EXPECT_EQ(l->fetch(0, 15).size(), 16u);
    EXPECT_EQ(s.fs.request(s.fs.count() - 1).path, "/moved");

    // every place of the gate is back
    for (int i = 0; i < cor_vault::PART_CAP; ++i)
        EXPECT_TRUE(CorVaultLinkTestAccess::_gate().try_acquire());
    // The gate is reached without a link and so is shared by the whole process: places kept here
    // would be missing in later tests.
    for (int i = 0; i < cor_vault::PART_CAP; ++i)
        CorVaultLinkTestAccess::_gate().release();
}

TEST(Link, GateHoldsFourStreams)
{
    LinkSetup s;
    auto l = s.link();
    // The bodies are just 64 bytes, yet an open stream keeps its place until it is closed or read
    // to the end.
    std::vector<std::unique_ptr<cor_vault::ByteStream>> open;
    for (int i = 0; i < 4; ++i)
        open.push_back(l->open_range(0));
    // This fetch runs on another thread because it is expected to block: it needs a place, and the
    // four streams hold them.
    auto fifth = std::async(std::launch::async, [&] { return l->fetch(0, 15).size(); });
    EXPECT_EQ(fifth.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    open[0]->close();
    open[0]->close();  // a second close gives nothing back twice
    ASSERT_EQ(fifth.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(fifth.get(), 16u);
    // A closed stream reports its end instead of leftover data.
    EXPECT_FALSE(open[0]->next_chunk());
    for (std::size_t i = 1; i < open.size(); ++i) {
        while (open[i]->next_chunk()) {
        }  // reading to the end gives the place back
    }
    for (int i = 0; i < cor_vault::PART_CAP; ++i)
        EXPECT_TRUE(CorVaultLinkTestAccess::_gate().try_acquire());
    // One try beyond the cap must fail. Had the double close released twice, the gate would have a
    // place too many and this would succeed.
    EXPECT_FALSE(CorVaultLinkTestAccess::_gate().try_acquire());
    for (int i = 0; i < cor_vault::PART_CAP; ++i)
        CorVaultLinkTestAccess::_gate().release();
}

TEST(Link, DecryptStreamAndClose)
{
    LinkSetup s;
    // The row's file key is wrapped for the account, so the vault must be unlocked before a link
    // can decrypt with it.
    s.vault->unlock(kV1Key);
    const Bytes plain = vt::pattern(200000);
    s.fs.data = as_text(encrypt(plain, kFileKey));
    // The row carries no size, which is why the first recorded request is the one-byte size probe.
    Json row{{"file_code", "abc123"},
             {"name", "movie.mp4"},
             {"file_key", wrap_for_account(kFileKey)},
             {"direct_link", s.fs.url("/d")}};
    auto link = cor_vault::link_for(*s.vault, row);
    const fs::path out = s.root / "out" / "movie.mp4";
    link->decrypt_to(out);
    EXPECT_EQ(vt::read_file(out), plain);
    EXPECT_FALSE(fs::exists(out.string() + ".part"));
    EXPECT_EQ(s.fs.request(0).header("Range"), "bytes=0-0");

    // a known size starts reading at byte 0 at once; a size of "*" fails before any file
    auto known = std::make_unique<CorVaultLink>(s.vault.get(), "abc123", "m", wrap_for_account(kFileKey), nullptr,
                                                s.fs.url("/d"), nullptr, static_cast<std::int64_t>(s.fs.data.size()));
    // The record still holds the requests of the first download, so the new one is found by its
    // index.
    const std::size_t before = s.fs.count();
    known->decrypt_to(s.root / "out" / "again.mp4");
    EXPECT_EQ(s.fs.request(before).header("Range"), "bytes=0-");
    s.fs.then([](const HttpRequest&) { return with_range(206, "x", "bytes 0-0/*"); });
    EXPECT_EQ(problem_of([&] { cor_vault::link_for(*s.vault, row)->decrypt_to(s.root / "out" / "no.mp4"); }),
              "no_range");
    EXPECT_FALSE(fs::exists(s.root / "out" / "no.mp4.part"));

    // a player stream closes the link; the link still reads afterwards
    auto stream = link->open_stream();
    EXPECT_EQ(stream->plain_size(), static_cast<std::int64_t>(plain.size()));
    stream->close();
    EXPECT_EQ(link->fetch(0, 15).size(), 16u);
    s.vault->lock();
}

// A player stream holds its link: the caller may drop the link at once, and
// the lock that closes the stream later still reaches a live link.
TEST(Link, StreamHoldsItsLink)
{
    LinkSetup s;
    s.vault->unlock(kV1Key);
    const Bytes plain = vt::pattern(5000);
    s.fs.data = as_text(encrypt(plain, kFileKey));
    Json row{{"file_code", "abc123"},
             {"name", "movie.mp4"},
             {"file_key", wrap_for_account(kFileKey)},
             {"direct_link", s.fs.url("/d")}};
    auto link = cor_vault::link_for(*s.vault, row);
    // A weak pointer watches the link without keeping it alive.
    std::weak_ptr<CorVaultLink> watch = link;
    auto stream = link->open_stream();
    link.reset();
    EXPECT_FALSE(watch.expired());
    s.vault->lock();
    // Waiting makes the next check independent of how far the lock's work had got when lock()
    // returned.
    s.vault->wait_for_cleanup();
    EXPECT_TRUE(stream->closed());
    stream.reset();
    // With the stream gone nothing else may hold the link; a reference left in the vault would
    // show here.
    EXPECT_TRUE(watch.expired());

    // This link lives on the stack without a shared owner, so a stream could not keep it alive and
    // open_stream refuses. The vault is unlocked first, so a locked vault cannot be the cause.
    CorVaultLink alone(s.vault.get(), "abc123", "m", wrap_for_account(kFileKey), nullptr, s.fs.url("/d"));
    s.vault->unlock(kV1Key);
    EXPECT_EQ(problem_of([&] { alone.open_stream(); }), "failed");
}

// Closing a stream does not wait for a file server that never answers: the read the
// player's request started is aborted, and close() returns at once.
TEST(Link, ClosingAStreamDoesNotWaitForASilentServer)
{
    LinkSetup s;
    crvtest::SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    const Bytes cipher = encrypt(vt::pattern(300000), kFileKey);
    const auto size = static_cast<std::int64_t>(cipher.size());
    // The https scheme meets the address rule without the loopback switch. The link is declared
    // before the reader and the server that use it, so it outlives both.
    CorVaultLink link(s.vault.get(), "abc123", "m", "", nullptr, silent.url("https"), nullptr, size);
    // The size comes from the file's last blocks, kept here; every other piece is asked of the server.
    auto reader = std::make_shared<corvane_vault::RangeReader>(kFileKey, size, [&](std::int64_t a, std::int64_t b) {
        // Both bounds are inclusive, so a range that reaches the end has b equal to size - 1.
        if (b == size - 1)
            return Bytes(cipher.begin() + a, cipher.end());
        return link.fetch(a, b);
    });
    cor_vault::LoopbackServer server(reader, "video/mp4", "m.mp4");
    const std::string url = server.start();
    auto player = std::async(std::launch::async, [&] {
        CURL* c = curl_easy_init();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_RANGE, "0-99");
        // Longer than the 0.6, 3 and 10 seconds allowed below together, so a player that ends in
        // time was ended by the close and not by its own limit.
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 20000L);
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        // The plus sign turns the lambda into the plain function pointer a variadic C function
        // needs. Returning the full count discards the body without aborting the transfer.
        curl_easy_setopt(
            c, CURLOPT_WRITEFUNCTION, +[](char*, size_t sz, size_t n, void*) { return sz * n; });
        const CURLcode rc = curl_easy_perform(c);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(c);
        return rc == CURLE_OK ? status : 0L;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the piece's request is waiting by now
    const auto before = std::chrono::steady_clock::now();
    server.close();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    EXPECT_LT(took.count(), 3000);
    ASSERT_EQ(player.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A 206 would mean the server found data although none ever came. A failed transfer, reported
    // as 0, or an error status both pass.
    EXPECT_NE(player.get(), 206L);
}
