// The loopback preview proxy read by libcurl and by a real browser.
#include "preview/preview_proxy.h"
#include "preview_fixture.h"
#include "support/silent_server.h"
#include "support/time_scale.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

using namespace previewtest;
using crv::preview::PreviewProxy;
using crv::preview::ProxyRecord;

namespace {

// The status and body are copied out for short checks; the whole response stays in raw, where the
// headers are looked up.
struct Answer {
    long status = 0;
    std::string body;
    crv::http::Response raw;
};

Answer fetch(const std::string& url, crv::http::Pairs headers = {}, const std::string& method = "GET")
{
    crv::http::Request r;
    r.method = method;
    r.url = url;
    r.headers = std::move(headers);
    // Both limits are ten seconds, so a proxy that hangs fails the test instead of blocking it.
    r.connect_timeout_ms = r.read_timeout_ms = 10000;
    Answer a;
    a.raw = crv::http::perform(r);
    a.status = a.raw.status;
    a.body = a.raw.body;
    return a;
}

// One request written as given, byte for byte; the answer until the proxy closes.
std::string raw_exchange(int port, const std::string& request)
{
    // A bare socket is used because the HTTP client refuses to send header values with a line
    // break, and such requests are what some tests need.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If the proxy keeps the connection open, recv gives up after five seconds and the loop ends
    // with what has arrived so far.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a signal that
    // would end the test program. If connecting or sending fails, the answer stays empty.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            answer.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

std::string path_of(const std::string& url)
{
    return url.substr(url.find('/', std::string("http://").size()));
}

}  // namespace

class Proxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        crv::http::set_ca_file(crvtest::test_ca_file("cacert.pem"));
        content = "0123456789abcdefghij";
        // The content is read when a request comes in, so a test can replace it after SetUp. The
        // upstream's text/plain differs from the record's type on purpose, to show which of the
        // two reaches the player.
        fake.on("/files/song.mp3", [this](crvtest::FakeService&, const crvtest::RecordedRequest& r) {
            return ranged(content, r.header("Range"), "text/plain");
        });
        fake.on("/files/gone.mp3", [](crvtest::FakeService&, const crvtest::RecordedRequest&) {
            return crvtest::HttpResponse::text("no", 404);
        });
    }
    std::string upstream(const std::string& name) { return fake.site_root() + "/files/" + name; }
    // Registers a record with the proxy and returns its address. Each call makes a new token, even
    // for the same file.
    std::string mint(const std::string& name, const std::string& kind = "audio")
    {
        return proxy.add({upstream(name), kind == "audio" ? "audio/mpeg" : "video/mp4", kind, name});
    }
    std::string origin() { return "http://127.0.0.1:" + std::to_string(proxy.port()); }

    std::vector<std::string> lines;
    // The proxy logs from other threads than the test's, so every access to the lines takes this
    // lock.
    std::mutex lines_mutex;
    crvtest::FakeService fake;
    // Declared after the lines and their lock, and so destroyed before them: its log callback
    // never reaches a member that is already gone.
    PreviewProxy proxy{[this](bool, const std::string& l) {
        std::lock_guard lock(lines_mutex);
        lines.push_back(l);
    }};
    std::string content;
};

TEST_F(Proxy, RelaysRangesWithItsOwnTypeAndNoCorsHeader)
{
    const std::string url = mint("song.mp3");
    // Searching backwards from position 0 can only match at the start, so a result of 0 means
    // "begins with".
    ASSERT_EQ(url.rfind(origin() + "/preview/", 0), 0u);
    const std::string token = PreviewProxy::token_of(path_of(url), "preview");
    EXPECT_EQ(token.size(), 24u);

    const Answer part = fetch(url, {{"Range", "bytes=0-1"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "01");
    // The content is 20 bytes long, so the first two are reported as 0-1 of 20.
    EXPECT_EQ(header_of(part.raw, "content-range"), "bytes 0-1/20");
    EXPECT_EQ(header_of(part.raw, "content-length"), "2");
    // The type comes from the record, not from the upstream, which said text/plain.
    EXPECT_EQ(header_of(part.raw, "content-type"), "audio/mpeg");
    EXPECT_EQ(header_of(part.raw, "access-control-allow-origin"), "");

    // The whole file, from a path that ends right after the token; the upstream gets no Range.
    fake.clear_requests();
    const Answer whole = fetch(origin() + "/preview/" + token);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content);
    EXPECT_EQ(header_of(whole.raw, "accept-ranges"), "bytes");
    // Just one upstream request for one player request, and no range made up by the proxy.
    const auto sent = fake.requests_for("/files/song.mp3");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Range"), "");
    EXPECT_EQ(sent[0].header("User-Agent"), "CorvaneSyncDesktop/Preview");

    // HEAD must give the full length of 20 although no body follows.
    const Answer head = fetch(url, {}, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(header_of(head.raw, "content-length"), "20");

    // Two URLs for one file carry two tokens, both served.
    const std::string again = mint("song.mp3");
    EXPECT_NE(again, url);
    EXPECT_EQ(fetch(again).body, content);
    EXPECT_EQ(fetch(url).body, content);

    // The token alone opens the file, so it must not appear in a log line. The lock is needed
    // because the proxy may still be logging.
    std::lock_guard lock(lines_mutex);
    for (const auto& l : lines)
        EXPECT_EQ(l.find(token), std::string::npos) << l;
}

TEST_F(Proxy, RefusesUnknownTokensOtherHostsAndMethods)
{
    const std::string url = mint("song.mp3");
    const std::string token = PreviewProxy::token_of(path_of(url), "preview");
    std::string near_miss = token;
    // The last of the 24 characters is swapped for another, and the condition makes sure it really
    // changes, even when it is already an A.
    near_miss[23] = near_miss[23] == 'A' ? 'B' : 'A';
    const struct {
        std::string url;
        crv::http::Pairs headers;
        std::string method;
        long status;
    } cases[] = {
        {origin() + "/preview/" + near_miss + "/song.mp3", {}, "GET", 404},
        {origin() + "/favicon.ico", {}, "GET", 404},
        {origin() + "/player/" + token, {}, "HEAD", 404},
        {url, {{"Host", "rebound.example:" + std::to_string(proxy.port())}}, "GET", 403},
        {url, {{"Host", "localhost:" + std::to_string(proxy.port())}}, "GET", 403},
        {url, {}, "POST", 501},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetch(c.url, c.headers, c.method).status, c.status) << c.url << " " << c.method;

    // The upstream's refusal is a bad gateway, still under the record's type; the self-test says so.
    const std::string gone = mint("gone.mp3");
    const Answer bad = fetch(gone);
    EXPECT_EQ(bad.status, 502);
    EXPECT_EQ(header_of(bad.raw, "content-type"), "audio/mpeg");
    // The flag and the text answer two questions: the text says "Proxy OK" because the proxy
    // replied at all, while the flag is false because the status was 502.
    const auto [ok, message] = crv::preview::check_proxy_url(gone);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, "Proxy OK 502, audio/mpeg");
    const auto good = crv::preview::check_proxy_url(url);
    EXPECT_TRUE(good.first);
    EXPECT_EQ(good.second, "Proxy OK 200, audio/mpeg");

    // Sign-out forgets every token.
    proxy.clear();
    // The proxy still runs after clear, so the old address gets a proper 404 and not a refused
    // connection.
    EXPECT_EQ(fetch(url).status, 404);
    EXPECT_FALSE(proxy.record_for_url(url).has_value());
    // Nothing is expected to listen on port 1, so this is the case where no answer comes at all
    // and the text changes to "Proxy failed".
    const auto refused = crv::preview::check_proxy_url("http://127.0.0.1:1/preview/x", 2000);
    EXPECT_FALSE(refused.first);
    EXPECT_EQ(refused.second.rfind("Proxy failed: ", 0), 0u);
}

TEST_F(Proxy, PlayerPageEscapesTheTitleAndPointsAtItsMedia)
{
    // The name holds characters that are special in HTML and in addresses. It must be escaped in
    // two ways: as entities in the page's title and percent-encoded in the address.
    const std::string url = proxy.add({upstream("song.mp3"), "audio/mpeg", "audio", "a<b> & \"c\".mp3"});
    const std::string token = PreviewProxy::token_of(path_of(url), "preview");
    EXPECT_NE(url.find("/a%3Cb%3E%20%26%20%22c%22.mp3"), std::string::npos);
    const Answer page = fetch(origin() + "/player/" + token);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(header_of(page.raw, "content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<div class=\"title\">a&lt;b&gt; &amp; &quot;c&quot;.mp3</div>"), std::string::npos);
    EXPECT_NE(page.body.find("<audio id=\"player\" controls autoplay preload=\"metadata\">"), std::string::npos);
    // The media address has no host, so the browser fetches it from the same origin as the page.
    EXPECT_NE(page.body.find("src=\"/preview/" + token + "/a%3Cb%3E%20%26%20%22c%22.mp3\""), std::string::npos);
    // This token has the right length but was never handed out.
    EXPECT_EQ(fetch(origin() + "/player/AAAAAAAAAAAAAAAAAAAAAAAA").status, 404);
    // An empty name is "media" in the URL.
    EXPECT_NE(proxy.add({upstream("song.mp3"), "video/mp4", "video", ""}).find("/media"), std::string::npos);
}

// Chromium, kept off the network, loads the player page and plays a real sound through the proxy.
TEST_F(Proxy, HeadlessBrowserPlaysThroughThePlayerPage)
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (chromium.isEmpty() || ffmpeg.isEmpty())
        GTEST_SKIP() << "chromium and ffmpeg are needed";
    QTemporaryDir dir;
    const QString wav = dir.filePath("tone.wav");
    ASSERT_EQ(QProcess::execute(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", wav}), 0);
    QFile f(wav);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The upstream now serves the sound instead of the 20 characters, and it must do so before the
    // browser starts.
    content = f.readAll().toStdString();
    // The upstream name still ends in .mp3; the page and the player go by the record's audio/wav.
    const std::string url = proxy.add({upstream("song.mp3"), "audio/wav", "audio", "tone.wav"});
    const std::string token = PreviewProxy::token_of(path_of(url), "preview");

    QProcess browser;
    browser.start(chromium,
                  {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--disable-default-apps", "--disable-breakpad", "--no-proxy-server",
                   "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                   "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + dir.filePath("profile"),
                   "--virtual-time-budget=4000", "--dump-dom", QString::fromStdString(origin() + "/player/" + token)});
    ASSERT_TRUE(browser.waitForStarted(10000));
    if (!browser.waitForFinished(60000)) {
        browser.kill();
        browser.waitForFinished(5000);
        FAIL() << "the browser did not finish";
    }
    const std::string dom = browser.readAllStandardOutput().toStdString();
    // The printed page is the one after its scripts ran, so this text shows that the browser was
    // asked about the type and did not reject it.
    EXPECT_NE(dom.find("audio/wav | canPlay: maybe"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("display: block"), std::string::npos) << dom;
    // The sound itself came through the proxy.
    EXPECT_GE(fake.count("/files/song.mp3"), 1u);
}

// A line break or NUL inside a header would reach the upstream as a header of its own:
// such a request is refused whole and nothing goes upstream.
TEST_F(Proxy, HeaderValuesWithLineBreaksAreRefused)
{
    const std::string url = mint("song.mp3");
    const std::string target = path_of(url);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(proxy.port()) + "\r\n";
    // The NUL case passes its length, 22, because a string built from the literal alone would stop
    // at the NUL. The count is 16 for the header up to the range, two for NUL and x, and four for
    // the closing line breaks.
    const struct {
        const char* name;
        std::string head;
    } cases[] = {
        {"line feed in Range", "GET " + target + " HTTP/1.1\r\n" + host + "Range: bytes=0-1\nX-Injected: 1\r\n\r\n"},
        {"carriage return in Range",
         "GET " + target + " HTTP/1.1\r\n" + host + "Range: bytes=0-1\rX-Injected: 1\r\n\r\n"},
        {"NUL in a value", "GET " + target + " HTTP/1.1\r\n" + host + std::string("Range: bytes=0-1\0x\r\n\r\n", 22)},
        {"line feed in the request line", "GET " + target + "\nX: 1 HTTP/1.1\r\n" + host + "\r\n"},
    };
    fake.clear_requests();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = raw_exchange(proxy.port(), c.head);
        EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
    }
    // Checked before the good request below, which does reach the upstream.
    EXPECT_EQ(fake.count("/files/song.mp3"), 0u);
    // The same request without the break is served.
    const std::string good = raw_exchange(proxy.port(), "GET " + target + " HTTP/1.1\r\n" + host +
                                                            "Range: bytes=0-1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(good.rfind("HTTP/1.1 206 ", 0), 0u) << good;
    // And the client itself never sends a value with a break.
    EXPECT_FALSE(crv::http::answered(fetch(url, {{"Range", "bytes=0-1\nX-Injected: 1"}}).raw));
}

// Stop does not wait for an upstream that never answers: the open request is aborted.
TEST_F(Proxy, StopReturnsWhileTheUpstreamIsSilent)
{
    crvtest::SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    ASSERT_EQ(proxy.upstream_timeout_ms(), 45000);  // the real bound, far beyond the wait below
    const std::string url = proxy.add({silent.url("http"), "video/mp4", "video", "clip.mp4"});
    // The request blocks until the proxy gives up on it, so it needs a thread of its own while the
    // test calls stop.
    auto player = std::async(std::launch::async, [&] { return fetch(url, {{"Range", "bytes=0-"}}); });
    // The proxy's log is the sign that the request has arrived; stopping earlier would test an
    // idle proxy.
    auto asked = [&] {
        std::lock_guard lock(lines_mutex);
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("Preview proxy request GET", 0) == 0; });
    };
    // At most 500 rounds of 20 ms, about ten seconds.
    for (int i = 0; i < 500 && !asked(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(asked());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the upstream request
    const auto before = std::chrono::steady_clock::now();
    proxy.stop();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    // Three seconds is below both the 45-second upstream limit and the player's own ten, so
    // neither of these running out can explain a quick return.
    EXPECT_LT(took.count(), 3000);
    // The player must be let go as well, not only the call to stop.
    ASSERT_EQ(player.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(player.get().status, 206);
    EXPECT_FALSE(proxy.running());
}

// A range past the end of the file is the player's to hear: the upstream's 416 goes through
// with its Content-Range (the file's length), and the connection serves the next request.
TEST_F(Proxy, UnsatisfiableRangeIsPassedOnWithItsLength)
{
    // Only the range that starts at 100 is refused, so the second request on the same connection
    // can succeed.
    fake.on("/files/short.mp3", [this](crvtest::FakeService&, const crvtest::RecordedRequest& r) {
        if (r.header("Range") != "bytes=100-")
            return ranged(content, r.header("Range"));
        crvtest::HttpResponse past = crvtest::HttpResponse::text("<html>out of range</html>", 416, "text/html");
        past.headers.emplace_back("Content-Range", "bytes */20");
        return past;
    });
    const std::string target = path_of(mint("short.mp3"));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(proxy.port()) + "\r\n";
    // Both requests are written at once on one connection. The second carries "Connection: close",
    // so reading ends after its answer.
    const std::string answer =
        raw_exchange(proxy.port(), "GET " + target + " HTTP/1.1\r\n" + host + "Range: bytes=100-\r\n\r\nGET " + target +
                                       " HTTP/1.1\r\n" + host + "Range: bytes=0-1\r\nConnection: close\r\n\r\n");
    const size_t second = answer.find("HTTP/1.1 206 ");
    ASSERT_NE(second, std::string::npos) << answer;
    const std::string first = answer.substr(0, second);
    EXPECT_EQ(first.rfind("HTTP/1.1 416 ", 0), 0u) << first;
    EXPECT_NE(first.find("\r\nContent-Range: bytes */20\r\n"), std::string::npos) << first;
    // The upstream's page is dropped, and the length of 0 tells the player where this answer ends.
    // Without a right length the next answer on the connection could not be found.
    EXPECT_NE(first.find("\r\nContent-Length: 0\r\n"), std::string::npos) << first;
    EXPECT_TRUE(first.ends_with("\r\n\r\n")) << first;  // no body: not the upstream's page
    // The second answer is whole and in step: its body is just the two bytes asked for.
    EXPECT_TRUE(answer.ends_with("\r\n\r\n01")) << answer;
}

// Connections that open and never finish a request are served a bounded number at a time and
// each only until the idle bound; a player behind them is still served.
TEST_F(Proxy, SilentConnectionsEndAtTheIdleBound)
{
    // Two connections at a time, each idle for one second at most, stretched on slow machines.
    proxy.set_limits(2, 1000 * crvtest::time_scale());
    const std::string url = mint("song.mp3");
    std::vector<int> silent;
    // Four connections against a limit of two: one pair takes both places and the other waits, so
    // the player may have to sit through about two idle bounds.
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(proxy.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The blank line that ends the headers is missing, so the proxy has to keep waiting for
        // the rest.
        const std::string partial = "GET " + path_of(url) + " HTTP/1.1\r\n";  // and nothing more
        ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
        silent.push_back(fd);
    }
    crv::http::Request r;
    r.url = url;
    // The limits are longer than those of fetch because the player has to wait behind the silent
    // connections.
    r.connect_timeout_ms = r.read_timeout_ms = 30000;
    const auto played = crv::http::perform(r);
    EXPECT_EQ(played.status, 200) << played.error;
    EXPECT_EQ(played.body, content);
    for (const int fd : silent) {
        pollfd p{fd, POLLIN, 0};
        // A connection closed by the other side also counts as readable, so this waits for the
        // close.
        EXPECT_EQ(::poll(&p, 1, 30000), 1);
        char buf[256];
        EXPECT_EQ(::recv(fd, buf, sizeof buf, MSG_DONTWAIT), 0);  // closed, with no answer
        ::close(fd);
    }
}
