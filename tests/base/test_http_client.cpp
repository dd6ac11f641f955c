/*
 * Drives the HTTP client over real TLS against servers run by the test itself, with certificates
 * of a test CA. perform and get collect a whole answer, while Stream hands it out in pieces. The
 * trust store and the connection pool are shared by the process, so each client test names its CA
 * file first, and those that switch to another put the usual one back. Connection counts at the
 * server show when a connection was reused. The last test looks up the bundle's path in a
 * temporary folder, without a network.
 */
#include "base/certifi.h"
#include "base/http_client.h"
#include "support/https_server/https_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace crvtest;

namespace {
// `cert` picks the server's identity: "rogue" comes from another authority, and "wrongname" is
// issued for another host. The answer repeats the request with status 201, so a test can tell that
// it came from this handler.
HttpsServer make_echo(const std::string& cert = "server")
{
    return HttpsServer(
        [](const HttpRequest& r) {
            if (r.path == "/slow") {
                HttpResponse resp = HttpResponse::text("late");
                // Three seconds, well past the one second that callers of /slow are willing to
                // wait.
                resp.delay_ms = 3000;
                return resp;
            }
            return HttpResponse::text(r.method + " " + r.target + " " + r.header("X-Test") + " " + r.body, 201);
        },
        test_ca_file(cert + ".pem"), test_ca_file(cert + ".key"));
}
}  // namespace

TEST(HttpClient, GetSendsQueryInOrderAndVerifiesTestCa)
{
    crv::http::set_ca_file(test_ca_file("cacert.pem"));
    auto server = make_echo();
    crv::http::Request req;
    req.url = server.base_url() + "/corvanesync/file/list";
    req.query = {{"sess_id", "a b&c"}, {"fld_id", "0"}};
    req.headers = {{"X-Test", "yes"}};
    auto resp = crv::http::perform(req);
    ASSERT_TRUE(crv::http::answered(resp)) << resp.error;
    EXPECT_EQ(resp.status, 201);
    // The space is sent as %20 and the '&' as %26, so the value stays one parameter, and the order
    // is the one given. The text ends in a space because the echoed body is empty.
    EXPECT_EQ(resp.body, "GET /corvanesync/file/list?sess_id=a%20b%26c&fld_id=0 yes ");
    EXPECT_EQ(header_of(resp, "content-type"), "text/plain");
}

TEST(HttpClient, TransportFailuresAreReportedNotAnswered)
{
    crv::http::set_ca_file(test_ca_file("cacert.pem"));
    {
        auto rogue = make_echo("rogue");  // signed by an authority we do not trust
        auto resp = crv::http::get(rogue.base_url() + "/");
        EXPECT_FALSE(crv::http::answered(resp));
        // Status 0 means that no HTTP answer came at all, which sets a refused handshake apart
        // from an error status.
        EXPECT_EQ(resp.status, 0);
    }
    {
        auto wrong = make_echo("wrongname");  // trusted authority, other host name
        EXPECT_FALSE(crv::http::answered(crv::http::get(wrong.base_url() + "/")));
    }
    {
        auto server = make_echo();
        crv::http::Request req;
        req.url = server.base_url() + "/slow";
        req.read_timeout_ms = 1000;
        auto resp = crv::http::perform(req);
        EXPECT_FALSE(crv::http::answered(resp));
        EXPECT_TRUE(resp.timed_out);
    }
    // The port is kept from a server that ends with the block below, so nothing should listen
    // there and the connection is refused.
    int port;
    {
        auto gone = make_echo();
        port = gone.port();
    }
    auto resp = crv::http::get("https://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_TRUE(resp.connect_failed) << resp.error;
}

// A server that sends its answer one byte at a time never goes quiet long enough for the
// wait-for-data bound; the bound on the whole call ends it, and the error says which bound.
TEST(HttpClient, TricklingAnswerEndsAtTheTotalBound)
{
    crv::http::set_ca_file(test_ca_file("cacert.pem"));
    HttpsServer server(
        [](const HttpRequest&) {
            HttpResponse r = HttpResponse::text(std::string(100000, 'x'));
            // 100000 bytes at 100 ms each would take close to three hours. Every gap is far below
            // the 10 s allowed between data, so only the 2 s bound on the call can end it.
            r.trickle_ms = 100;
            return r;
        },
        test_ca_file("server.pem"), test_ca_file("server.key"));
    crv::http::Request req;
    req.url = server.base_url() + "/";
    req.read_timeout_ms = 10000;
    req.total_timeout_ms = 2000;
    const auto resp = crv::http::perform(req);
    EXPECT_FALSE(crv::http::answered(resp));
    EXPECT_TRUE(resp.timed_out);
    EXPECT_EQ(resp.error, "the answer was not complete within 2 seconds");
    // The short form bounds the whole call by its one time-out too.
    EXPECT_EQ(crv::http::get(server.base_url() + "/", {}, 3000).error, "the answer was not complete within 3 seconds");
}

TEST(HttpClient, PostAndMultipart)
{
    crv::http::set_ca_file(test_ca_file("cacert.pem"));
    auto server = make_echo();
    crv::http::Request req;
    req.method = "POST";
    req.url = server.base_url() + "/up";
    // The entry with a file name goes out as a file part, its content taken from memory. The echo
    // returns the raw multipart body, so the part's header can be searched for below.
    req.form = {{"sess_id", "s1", "", "", ""}, {"file", "hello", "log.txt", "", "text/plain"}};
    auto resp = crv::http::perform(req);
    ASSERT_TRUE(crv::http::answered(resp)) << resp.error;
    EXPECT_NE(resp.body.find("name=\"file\"; filename=\"log.txt\""), std::string::npos);
    EXPECT_NE(resp.body.find("hello"), std::string::npos);
}

// A collected body stops at its bound with an error of its own; a streamed one is the caller's.
TEST(HttpClient, CollectedAnswersAreBounded)
{
    crv::http::set_ca_file(test_ca_file("cacert.pem"));
    // The query is the size of the answer: "5" gives five bytes.
    HttpsServer server([](const HttpRequest& r) { return HttpResponse::text(std::string(std::stoul(r.query), 'x')); },
                       test_ca_file("server.pem"), test_ca_file("server.key"));
    const auto fetch = [&](size_t size, bool stream) {
        crv::http::Request req;
        req.url = server.base_url() + "/";
        req.raw_query = std::to_string(size);
        size_t streamed = 0;
        if (stream)
            req.on_data = [&](const char*, size_t n) {
                streamed += n;
                // Returning true lets the transfer go on.
                return true;
            };
        auto resp = crv::http::perform(req);
        // Filled up to the counted size, so that both forms can be checked through body.size().
        if (stream)
            resp.body.assign(streamed, 'x');
        return resp;
    };
    const size_t cap = crv::http::MAX_ANSWER_BYTES;
    // An answer of exactly the limit still passes; one byte more is refused. With the limit at 8
    // MiB that is 8388608 against 8388609 bytes.
    const auto at_cap = fetch(cap, false);
    ASSERT_TRUE(crv::http::answered(at_cap)) << at_cap.error;
    EXPECT_EQ(at_cap.body.size(), cap);
    EXPECT_FALSE(at_cap.too_large);

    const auto over = fetch(cap + 1, false);
    EXPECT_FALSE(crv::http::answered(over));
    EXPECT_TRUE(over.too_large);
    // The size limit has its own flag, and none of the other causes may be set with it.
    EXPECT_FALSE(over.connect_failed || over.timed_out || over.cancelled);
    EXPECT_EQ(over.error, "the answer is larger than 8 MiB");
    // What had arrived before the limit is thrown away, so no caller takes a cut answer for a
    // whole one.
    EXPECT_TRUE(over.body.empty());

    const auto streamed = fetch(cap + 1, true);
    ASSERT_TRUE(crv::http::answered(streamed)) << streamed.error;
    EXPECT_EQ(streamed.body.size(), cap + 1);
}

TEST(HttpClient, RequestsReuseConnectionsAcrossThreads)
{
    crv::http::set_ca_file(test_ca_file("cacert.pem"));
    auto server = make_echo();
    // The methods follow each other on one connection, GET again at the end, so a setting left
    // over from one request would show in the next.
    for (const char* method : {"GET", "POST", "HEAD", "PUT", "GET"}) {
        crv::http::Request req;
        req.method = method;
        req.url = server.base_url() + "/one";
        req.body = "b";
        auto resp = crv::http::perform(req);
        ASSERT_TRUE(crv::http::answered(resp)) << method << ": " << resp.error;
        EXPECT_EQ(resp.status, 201) << method;
    }
    // Five requests, one accepted connection: each one after the first took it from the pool.
    EXPECT_EQ(server.accepted_connections(), 1);

    std::atomic<int> good{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                good += crv::http::get(server.base_url() + "/many").status == 201 ? 1 : 0;
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(good, 40);
    // Four workers need at most four connections at a time, so with the one made before them the
    // server sees five at most.
    EXPECT_LE(server.accepted_connections(), 5);

    // A pooled connection verified against one trust store is not used under another.
    crv::http::set_ca_file(test_ca_file("rogue-ca.pem"));
    // This CA did not sign the server, so a 201 here could only come over a connection checked
    // under the earlier store.
    auto resp = crv::http::get(server.base_url() + "/other-ca");
    // Put back before the checks, so later requests in this process use the usual CA again.
    crv::http::set_ca_file(test_ca_file("cacert.pem"));
    EXPECT_FALSE(crv::http::answered(resp));
    EXPECT_EQ(resp.status, 0);
}

// Every TLS connection, on any thread, verifies against the one store read from the file: a server
// whose authority is not in it is refused, one whose authority is, is answered. The file is read
// once: what it holds later changes nothing in this process, for new connections neither.
TEST(HttpClient, EveryThreadVerifiesAgainstTheOneStoreReadOnce)
{
    // A copy of its own, as the test overwrites the file later; the process id keeps parallel runs
    // apart.
    const fs::path bundle = fs::temp_directory_path() / ("crv-one-store-" + std::to_string(::getpid()) + ".pem");
    fs::copy_file(test_ca_file("cacert.pem"), bundle, fs::copy_options::overwrite_existing);
    crv::http::set_ca_file(bundle.string());
    auto trusted = make_echo();
    auto rogue = make_echo("rogue");
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            const auto answered = crv::http::get(trusted.base_url() + "/trusted");
            const auto refused = crv::http::get(rogue.base_url() + "/rogue");
            // Threads count their right outcomes and the main thread does the checking: 1 for a
            // thread whose good server answered and whose rogue failed with Tls.
            right += answered.status == 201 && refused.status == 0 && refused.failure == crv::http::Failure::Tls;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(right, 6);
    EXPECT_GE(trusted.accepted_connections(), 1);
    EXPECT_EQ(rogue.accepted_connections(), 6);  // a refused handshake leaves nothing to reuse

    std::ofstream(bundle, std::ios::trunc) << "no longer a bundle";
    // A new server has a new port, so the pool holds nothing for it and a full handshake must be
    // made after the file was spoilt.
    auto fresh = make_echo();
    EXPECT_EQ(crv::http::get(fresh.base_url() + "/fresh").status, 201);
    // The unnamed server lives until the end of the whole expression, so it is still up while get
    // runs.
    EXPECT_FALSE(crv::http::answered(crv::http::get(make_echo("rogue").base_url() + "/")));
    // The client is pointed away from the bundle before the file is removed.
    crv::http::set_ca_file(test_ca_file("cacert.pem"));
    fs::remove(bundle);
}

// A trust store that cannot be read refuses every TLS connection as libcurl refused it when it
// read the file itself, with the same text; once the file reads, the next connection takes it.
TEST(HttpClient, AnUnreadableStoreRefusesEveryConnectionUntilItReads)
{
    const fs::path bundle = fs::temp_directory_path() / ("crv-bad-store-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(bundle, std::ios::trunc) << "not a bundle";
    crv::http::set_ca_file(bundle.string());
    auto server = make_echo();
    // libcurl's own text for a CA file it cannot use.
    const std::string text = "Problem with the SSL CA cert (path? access rights?)";
    const auto refused = crv::http::get(server.base_url() + "/");
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.failure, crv::http::Failure::Tls);
    EXPECT_EQ(refused.error, text);
    crv::http::Request r;
    r.url = server.base_url() + "/";
    // open returns an object even when it fails; the cause is read from failure() and error().
    const auto stream = crv::http::Stream::open(r);
    EXPECT_EQ(stream->failure(), crv::http::Failure::Tls);
    EXPECT_EQ(stream->error(), text);

    // Same path and no new set_ca_file: a failed read is not remembered, whereas the test before
    // shows that a good one is.
    fs::copy_file(test_ca_file("cacert.pem"), bundle, fs::copy_options::overwrite_existing);
    EXPECT_EQ(crv::http::get(server.base_url() + "/").status, 201);
    crv::http::set_ca_file(test_ca_file("cacert.pem"));
    fs::remove(bundle);
}

TEST(HttpClient, FailureOnAReusedConnectionReadsAsOnAFreshOne)
{
    crv::http::set_ca_file(test_ca_file("cacert.pem"));
    // Each call starts a server on a port of its own, so nothing in the pool belongs to it yet.
    auto dropping = [] {
        return HttpsServer(
            [](const HttpRequest& r) {
                HttpResponse resp = HttpResponse::text("ok");
                resp.drop = r.path == "/drop";
                resp.delay_ms = r.path == "/slow" ? 3000 : 0;
                return resp;
            },
            test_ca_file("server.pem"), test_ca_file("server.key"));
    };
    auto fresh_server = dropping();
    // The yardstick: the error of a drop on a brand-new connection.
    const auto fresh = crv::http::get(fresh_server.base_url() + "/drop");
    ASSERT_FALSE(crv::http::answered(fresh));

    auto server = dropping();
    // Leaves an open connection in the pool, so that the /drop below travels over a used one.
    ASSERT_TRUE(crv::http::answered(crv::http::get(server.base_url() + "/warm")));
    const auto reused = crv::http::get(server.base_url() + "/drop");
    EXPECT_EQ(reused.error, fresh.error);
    EXPECT_EQ(reused.status, 0);
    EXPECT_FALSE(reused.connect_failed);

    // The dropped connection cannot serve again, so the pool is warmed once more before the
    // time-out is tried.
    ASSERT_TRUE(crv::http::answered(crv::http::get(server.base_url() + "/warm")));
    crv::http::Request slow;
    slow.url = server.base_url() + "/slow";
    slow.read_timeout_ms = 1000;
    const auto late = crv::http::perform(slow);
    EXPECT_TRUE(late.timed_out) << late.error;

    // The pool still holds a connection to a server that is gone: the next
    // request reports the refusal, as it would without the pool.
    const std::string url = server.base_url() + "/warm";
    ASSERT_TRUE(crv::http::answered(crv::http::get(url)));
    // Ends the server while the pool still keeps the connection made just above.
    server.stop();
    const auto gone = crv::http::get(url);
    EXPECT_TRUE(gone.connect_failed) << gone.error;
}

// The pulled form shares the trust store, the pool and the bounds; its caller reads the body in
// pieces, and each way it can end is told apart.
TEST(HttpClient, StreamHandsOutTheBodyAndTellsHowItEnded)
{
    crv::http::set_ca_file(test_ca_file("cacert.pem"));
    const std::string big(300000, 'b');
    HttpsServer server(
        [&](const HttpRequest& r) {
            // Only these two paths send the 300000 bytes; /trickle sends them one at a time, 100
            // ms apart, and so never finishes within the test.
            const bool long_body = r.path == "/big" || r.path == "/trickle";
            HttpResponse resp = HttpResponse::text(long_body ? big : "x" + r.header("X-Empty") + "y");
            resp.delay_ms = r.path == "/silent" ? 3000 : 0;
            resp.trickle_ms = r.path == "/trickle" ? 100 : 0;
            if (r.path == "/moved") {
                resp.status = 302;
                resp.headers.emplace_back("Location", "/big");
            }
            return resp;
        },
        test_ca_file("server.pem"), test_ca_file("server.key"));
    const auto open = [&](const std::string& path, long read_ms = 5000) {
        crv::http::Request r;
        r.url = server.base_url() + path;
        r.read_timeout_ms = read_ms;
        r.connect_timeout_ms = 1000;
        // Redirects are left alone, so /moved returns its 302 instead of the body of /big.
        r.follow_redirects = false;
        r.headers = {{"X-Empty", ""}};
        return crv::http::Stream::open(r);
    };
    auto s = open("/big");
    ASSERT_TRUE(s->ok()) << s->error();
    EXPECT_EQ(s->status(), 200);
    EXPECT_EQ(s->header("content-type"), "text/plain");
    std::string body;
    size_t pieces = 0;
    // An empty piece ends the loop both at the end of the body and on a failure, so ok() has to be
    // asked again afterwards.
    for (std::string part; !(part = s->read(4096)).empty(); ++pieces)
        body += part;
    EXPECT_TRUE(s->ok()) << s->error();
    EXPECT_EQ(body, big);
    // A read gives at most the size asked for, so 300000 bytes in steps of 4096 take at least 73
    // pieces.
    EXPECT_GE(pieces, big.size() / 4096);

    // A header with an empty value is still sent; a redirect is the caller's to follow.
    auto small = open("/small");
    EXPECT_EQ(small->read(100), "xy");
    auto moved = open("/moved");
    EXPECT_EQ(moved->status(), 302);
    // The server sent only "/big"; the client hands back the full address, resolved against the
    // request's.
    EXPECT_EQ(moved->redirect_url(), server.base_url() + "/big");

    // The server takes the connection but holds back its headers for 3 s. Silence before the
    // headers counts as ConnectTimeout, not as a time-out while reading.
    auto silent = open("/silent", 1000);
    EXPECT_EQ(silent->failure(), crv::http::Failure::ConnectTimeout) << silent->error();
    std::atomic<bool> stop{false};
    crv::http::Request stopping;
    stopping.url = server.base_url() + "/trickle";
    // Asked by the client during the transfer, so setting the flag ends a stream that is already
    // open.
    stopping.stop = [&] { return stop.load(); };
    auto cancelled = crv::http::Stream::open(stopping);
    ASSERT_TRUE(cancelled->ok());
    stop = true;
    // Reads on until nothing comes, as bytes received before the stop may still be handed out.
    while (!cancelled->read(1 << 20).empty()) {
    }
    EXPECT_EQ(cancelled->failure(), crv::http::Failure::Cancelled);

    crv::http::Request bad;
    bad.url = server.base_url() + "/big";
    // A line break in a value would start a second header line. Both forms refuse such a request
    // with BadRequest.
    bad.headers = {{"X-Bad", "a\r\nInjected: yes"}};
    EXPECT_EQ(crv::http::Stream::open(bad)->failure(), crv::http::Failure::BadRequest);
    EXPECT_EQ(crv::http::perform(bad).failure, crv::http::Failure::BadRequest);
}

TEST(Certifi, CandidateOrderAndLookup)
{
    const fs::path dir = fs::temp_directory_path() / ("crv-certifi-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left.
    fs::remove_all(dir);
    fs::create_directories(dir / "certifi");
    auto c = crv::certifi::_cacert_candidates(dir.string());
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0], (dir / "certifi" / "cacert.pem").string());
    EXPECT_EQ(c[1], (dir / "cacert.pem").string());
    EXPECT_THROW(crv::certifi::where(dir.string()), crv::certifi::NotFound);
    // EXPECT_THROW checks only the type; the text is caught here, and it is the one the
    // application prints when it ends without a bundle.
    try {
        crv::certifi::where(dir.string());
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Could not locate certifi cacert.pem");
    }
    fs::create_directories(dir / "cacert.pem");  // a folder of that name is passed over
    EXPECT_THROW(crv::certifi::where(dir.string()), crv::certifi::NotFound);
    fs::remove(dir / "cacert.pem");
    std::ofstream(dir / "real.pem") << "x";
    // A link to a regular file is accepted, and the path returned is that of the link, not of its
    // target.
    fs::create_symlink(dir / "real.pem", dir / "cacert.pem");
    EXPECT_EQ(crv::certifi::where(dir.string()), (dir / "cacert.pem").string());
    // Now both places hold a file, and the one in the certifi folder wins because it comes first
    // in the list.
    std::ofstream(dir / "certifi" / "cacert.pem") << "y";
    EXPECT_EQ(crv::certifi::where(dir.string()), (dir / "certifi" / "cacert.pem").string());
    // A relative folder yields no candidates, so the lookup cannot depend on the current folder.
    EXPECT_TRUE(crv::certifi::_cacert_candidates("relative/dir").empty());
    fs::remove_all(dir);
}
