/*
 * Opens streams over an encrypted byte source held in memory and reads them back with libcurl, as
 * a player would. The path under test runs from an HTTP range request through the source's fetch
 * function to decrypted bytes. A vault must be unlocked before it opens a stream, and it keeps
 * track of the stream until that is closed. The later tests therefore lock the vault at different
 * moments and check that closing happens once, in the background, and that no more data comes out.
 * The last test loads keys over HTTPS from a fake service.
 */
#include "fixture.h"

#include "service_api.h"

#include <curl/curl.h>

using namespace vtest;

namespace {

const Bytes kKey = vt::unhex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body, type;
};

// libcurl may deliver a body in several pieces, so each is appended. Returning any other count
// than the one received would make it abort the transfer.
size_t collect(char* p, size_t s, size_t n, void* out)
{
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
}

Reply get(const std::string& url, const std::string& range = "")
{
    Reply r;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 5000L);
    // Without this, proxy settings in the environment could send the local request elsewhere.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    if (!range.empty())
        curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    r.code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    // The handle owns the text that libcurl returns, so it has to be copied before the cleanup
    // call.
    char* type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
    if (type)
        r.type = type;
    curl_easy_cleanup(c);
    return r;
}

// plain must be declared before cipher, because members are initialised in declaration order and
// cipher is computed from it. The counter is atomic since fetches can come from a thread other
// than the test's.
struct File {
    Bytes plain, cipher;
    std::atomic<int> fetches{0};
    explicit File(std::size_t n) : plain(vt::pattern(n, 5)), cipher(encrypt(plain, kKey)) {}
    // The returned function keeps a pointer to this object, so the File has to outlive its
    // streams. Both ends of the range are included, hence the + 1.
    corvane_vault::Fetch fetch()
    {
        return [this](std::int64_t a, std::int64_t b) {
            ++fetches;
            return Bytes(cipher.begin() + a, cipher.begin() + b + 1);
        };
    }
};

struct Unlocked : VaultSetup {
    Unlocked() { vault->unlock(kV1Key); }
};

}  // namespace

TEST(Stream, ServesRangesAndClosesOnce)
{
    Unlocked s;
    File f(5000);
    int closes = 0;
    auto stream = s.vault->open_stream(f.fetch(), wrap_for_account(kKey), static_cast<std::int64_t>(f.cipher.size()),
                                       "Clip.MP4", std::nullopt, [&] { ++closes; });
    EXPECT_EQ(f.fetches, 1);  // only the last blocks, for the size
    EXPECT_EQ(stream->plain_size(), 5000);
    EXPECT_EQ(stream->url().rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(s.vault->open_count(), 1u);
    // HTTP ranges include both ends, so 100-199 is 100 bytes, compared below with the plain bytes
    // from 100 up to but not including 200.
    Reply r = get(stream->url(), "100-199");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.type, "video/mp4");
    EXPECT_EQ(r.body, vt::str(Bytes(f.plain.begin() + 100, f.plain.begin() + 200)));

    stream->close();
    stream->close();
    EXPECT_TRUE(stream->closed());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(s.vault->open_count(), 0u);
    // After the close the request fails in transport, before there is any HTTP status.
    EXPECT_NE(get(stream->url()).code, CURLE_OK);

    auto plain_type =
        s.vault->open_stream(f.fetch(), wrap_for_account(kKey), static_cast<std::int64_t>(f.cipher.size()), "notes");
    EXPECT_EQ(get(plain_type->url(), "0-0").type, "application/octet-stream");
    cor_vault::ScopedStream scoped(plain_type);
}

TEST(Stream, Refusals)
{
    VaultSetup locked;
    File f(100);
    // 112 is 100 bytes padded up to a multiple of 16. The lock is checked before anything is
    // fetched, as the count of 0 shows.
    EXPECT_EQ(problem_of([&] { locked.vault->open_stream(f.fetch(), wrap_for_account(kKey), 112); }), "locked");
    EXPECT_EQ(f.fetches, 0);

    Unlocked s;
    // Empty, shorter than one block, and one byte past a block: each is refused on size alone,
    // again without a fetch.
    for (std::int64_t size : {0, 15, 17}) {
        EXPECT_EQ(problem_of([&] { s.vault->open_stream(f.fetch(), wrap_for_account(kKey), size); }), "damaged");
    }
    EXPECT_EQ(f.fetches, 0);

    File one(5);  // one block
    std::vector<std::pair<std::int64_t, std::int64_t>> asked;
    auto stream = s.vault->open_stream(
        [&](std::int64_t a, std::int64_t b) {
            asked.emplace_back(a, b);
            return Bytes(one.cipher.begin() + a, one.cipher.begin() + b + 1);
        },
        wrap_for_account(kKey), 16);
    // With a single block there is nothing before it to ask for, so the range starts at 0 and not
    // below.
    EXPECT_EQ(asked, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 15}}));
    EXPECT_EQ(stream->plain_size(), 5);
    stream->close();

    // The source returns one byte too few, then one too many; a reply must have exactly the length
    // asked for.
    for (int extra : {-1, 1}) {
        auto e = error_of([&] {
            s.vault->open_stream(
                [&](std::int64_t a, std::int64_t b) { return Bytes(static_cast<std::size_t>(b - a + 1 + extra), 0); },
                wrap_for_account(kKey), 112);
        });
        EXPECT_EQ(e.problem(), "damaged");
    }
    bool closed = false;
    auto offline = error_of([&] {
        s.vault->open_stream([](std::int64_t, std::int64_t) -> Bytes { throw CorVaultError("offline", "x"); },
                             wrap_for_account(kKey), 112, "f", std::nullopt, [&] { closed = true; });
    });
    EXPECT_EQ(offline.problem(), "offline");
    // When the fetch itself fails, its error is passed on and the close callback is not run, so
    // whatever the callback would release stays with the caller.
    EXPECT_FALSE(closed);

    // A lock between the unwrap and the registration: closed at once, "locked".
    int closes = 0;
    EXPECT_EQ(problem_of([&] {
                  s.vault->open_stream(
                      [&](std::int64_t a, std::int64_t b) {
                          s.vault->lock();
                          return Bytes(f.cipher.begin() + a, f.cipher.begin() + b + 1);
                      },
                      wrap_for_account(kKey), 112, "f", std::nullopt, [&] { ++closes; });
              }),
              "locked");
    // Unlike after a failed fetch, the callback does run here, because the stream had already been
    // built.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(s.vault->open_count(), 0u);
}

TEST(Stream, LockClosesOnItsOwnThread)
{
    Unlocked s;
    File f(3000);
    std::atomic<int> closes{0};
    // Written by the closing thread without a lock, so it is read only after wait_for_cleanup.
    std::string thread;
    auto stream = s.vault->open_stream(f.fetch(), wrap_for_account(kKey), static_cast<std::int64_t>(f.cipher.size()),
                                       "a.mp3", std::nullopt, [&] {
                                           thread = cor_vault::thread_name();
                                           ++closes;
                                       });
    s.vault->lock();
    s.vault->wait_for_cleanup();
    EXPECT_TRUE(stream->closed());
    {
        // Dropped by its user before the lock: still closed once, callback run.
        std::atomic<int> dropped_closes{0};
        s.vault->unlock(kV1Key);
        s.vault->open_stream(f.fetch(), wrap_for_account(kKey), static_cast<std::int64_t>(f.cipher.size()), "b",
                             std::nullopt, [&] { ++dropped_closes; });
        s.vault->lock();
        // The callback refers to a counter local to this block, so the close must have finished
        // before the block ends.
        s.vault->wait_for_cleanup();
        EXPECT_EQ(dropped_closes, 1);
    }
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(thread, "CorVaultStreamClose");
    stream->close();
    EXPECT_EQ(closes, 1);
    EXPECT_NE(get(stream->url()).code, CURLE_OK);

    // wait_for_cleanup is bounded: two threads that outlast it share one deadline.
    std::atomic<bool> go{false};
    for (int i = 0; i < 2; ++i)
        s.vault->background("slow", [&] {
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    auto t0 = std::chrono::steady_clock::now();
    s.vault->wait_for_cleanup(0.3);
    auto took = std::chrono::steady_clock::now() - t0;
    // Waiting 0.3 s for each thread in turn would take 600 ms; one shared deadline takes about
    // 300. The lower bound leaves 10 ms for timer inaccuracy.
    EXPECT_LT(took, std::chrono::milliseconds(590));  // one deadline, not one per thread
    EXPECT_GE(took, std::chrono::milliseconds(290));
    go = true;
    // The threads read go until they see it: they end before it does.
    s.vault->wait_for_cleanup();
}

// After a lock the player gets nothing more, also before the stream's close
// has run on its background thread.
TEST(Stream, RefusesAtOnceAfterALock)
{
    Unlocked s;
    File f(3000);
    std::atomic<bool> release{false};
    auto stream = s.vault->open_stream(f.fetch(), wrap_for_account(kKey), static_cast<std::int64_t>(f.cipher.size()),
                                       "a.mp3", std::nullopt, [&] {
                                           // The background close waits here; the lock must not.
                                           while (!release)
                                               std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                       });
    EXPECT_EQ(get(stream->url(), "0-9").status, 206);
    s.vault->lock();
    const Reply after = get(stream->url(), "0-9");
    // Either outcome will do: the connection fails, or an answer comes that is not a
    // partial-content one. In both cases the body must stay empty.
    EXPECT_TRUE(after.code != CURLE_OK || after.status != 206);
    EXPECT_TRUE(after.body.empty());
    // The callback loops until it sees this, so it has to be set before the wait, or the close
    // could not finish.
    release = true;
    s.vault->wait_for_cleanup();
    EXPECT_TRUE(stream->closed());
}

// The key answer over real HTTPS from the fake service, through a call of the
// engine's shape (operation name and ordered parameters in, parsed JSON out).
TEST(Stream, KeysFromTheFakeServiceOverHttps)
{
    crvtest::FakeService service;
    service.on("vault/keys", [](crvtest::FakeService&, const crvtest::RecordedRequest&) {
        return crvtest::FakeService::api(200, "OK", v1_result());
    });
    // The vault is declared after the service and this function, so it is destroyed before both.
    cor_vault::ApiGet api_get = service_api(service);
    vt::TempDir root;
    CorVaultOptions o;
    o.temp_root = root.path().string();
    CorVault vault(api_get, o);
    vault.unlock(kV1Key);
    EXPECT_TRUE(vault.is_unlocked());
    // unlock fetches the keys by itself, with one request and no earlier load_keys.
    EXPECT_EQ(service.count("vault/keys"), 1u);
    service.stop();
    EXPECT_EQ(problem_of([&] { vault.load_keys(); }), "offline");
    EXPECT_TRUE(vault.is_unlocked());  // a failed reload never locks
}
