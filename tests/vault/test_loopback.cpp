/*
 * Checks the HTTP server that plays an encrypted file to a local player over a loopback address. A
 * test encrypts a byte pattern in memory, wraps it in a range reader whose callback counts its
 * fetches, starts the server on that reader and compares the answers with slices of the plain
 * bytes. Ordinary requests go through a libcurl handle that can reuse its connection; malformed,
 * silent or stalled ones go through raw sockets. The file object must outlive the server, since
 * the reader fetches from it. The path with its token exists from construction, the port only
 * after start.
 */
#include "corvane_vault/helpers.h"

#include "vault/loopback.h"
#include "base/loopback_listener.h"
#include "corvane_vault/ranges.h"
#include "support/time_scale.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

using namespace corvane_vault;
using cor_vault::LoopbackServer;
using namespace vt;

namespace {

const Bytes kKey = unhex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Keeps both forms of one file: the server is fed the encrypted bytes and the tests compare with
// the plain ones. Readers it hands out point back to it, so it must outlive them.
struct EncryptedFile {
    Bytes plain;
    Bytes cipher;
    // Atomic because the callback can run on a server thread while the test reads the count.
    std::atomic<int> fetches{0};

    explicit EncryptedFile(std::size_t size) : plain(pattern(size, 21))
    {
        // The cipher text is complete only once the closing part from finish is joined to what
        // update returned.
        FileEncryptor enc(nullptr, kKey);
        cipher = enc.update(plain);
        Bytes last = enc.finish();
        cipher.insert(cipher.end(), last.begin(), last.end());
    }
    std::shared_ptr<RangeReader> reader()
    {
        return std::make_shared<RangeReader>(kKey, static_cast<std::int64_t>(cipher.size()),
                                             [this](std::int64_t a, std::int64_t b) {
                                                 ++fetches;
                                                 // Both ends of the asked range are included, while
                                                 // an iterator pair excludes its end, hence the plus
                                                 // one.
                                                 return Bytes(cipher.begin() + a, cipher.begin() + b + 1);
                                             });
    }
    // Takes inclusive ends as a Range header does, so a test uses the same two numbers for request
    // and comparison: slice(10, 19) is ten bytes.
    std::string slice(std::size_t a, std::size_t b) const
    {
        return std::string(plain.begin() + a, plain.begin() + b + 1);
    }
};

struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    // Connections libcurl had to open for this request; 0 means it reused one.
    long new_connections = 0;
    HeaderList headers;
    std::string body;

    // Compares the name exactly, case included, and returns the first match. The text for a
    // missing header keeps it apart from one that is present but empty.
    std::string header(const std::string& name) const
    {
        for (auto& [k, v] : headers)
            if (k == name)
                return v;
        return "(none)";
    }
    // Keeps the order of arrival, so the comparisons pin down the order of the headers as well as
    // their presence.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (auto& h : headers)
            out.push_back(h.first);
        return out;
    }
};

// One libcurl handle, so consecutive requests may reuse the connection.
class Client {
public:
    Client() : _h(curl_easy_init()) {}
    ~Client() { curl_easy_cleanup(_h); }

    // Sets its options anew on each call, because the handle keeps them and a Range or HEAD from
    // the last request would otherwise carry over.
    Reply get(const std::string& url, const std::string& range = "", bool head = false)
    {
        Reply r;
        curl_slist* extra = nullptr;
        // Sent as a header line, so the value goes out as written, even one the server cannot use.
        // The list must live until the transfer is over and is freed after it; a null list clears
        // the header of the call before.
        if (!range.empty())
            extra = curl_slist_append(extra, ("Range: " + range).c_str());
        curl_easy_setopt(_h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(_h, CURLOPT_NOBODY, head ? 1L : 0L);
        curl_easy_setopt(_h, CURLOPT_HTTPGET, head ? 0L : 1L);
        // CURLOPT_HTTPGET also touches the method, so the choice of HEAD is made once more and has
        // the last word.
        if (head)
            curl_easy_setopt(_h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(_h, CURLOPT_HTTPHEADER, extra);
        curl_easy_setopt(_h, CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(_h, CURLOPT_CONNECTTIMEOUT, 5L);
        // An empty string turns proxies off, including one named in the environment, which could
        // not reach this machine's loopback address.
        curl_easy_setopt(_h, CURLOPT_PROXY, "");
        // libcurl takes the return value as the number of bytes used and aborts the transfer if it
        // differs from what it passed.
        curl_easy_setopt(
            _h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
                static_cast<Reply*>(u)->body.append(p, s * n);
                return s * n;
            });
        curl_easy_setopt(_h, CURLOPT_WRITEDATA, &r);
        curl_easy_setopt(
            _h, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
                std::string line(p, s * n);
                auto* reply = static_cast<Reply*>(u);
                // A status line starts a new header block, so headers of an interim answer are
                // dropped and those of the final one stay.
                if (line.starts_with("HTTP/"))
                    reply->headers.clear();
                // Splits at the first colon and strips leading spaces and the line ending, so a
                // length line becomes the pair Content-Length and 100. The blank line that ends
                // the head has no colon and is skipped.
                auto colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string value = line.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    value.erase(value.find_last_not_of("\r\n") + 1);
                    reply->headers.emplace_back(line.substr(0, colon), value);
                }
                return s * n;
            });
        curl_easy_setopt(_h, CURLOPT_HEADERDATA, &r);
        r.code = curl_easy_perform(_h);
        curl_easy_getinfo(_h, CURLINFO_RESPONSE_CODE, &r.status);
        curl_easy_getinfo(_h, CURLINFO_NUM_CONNECTS, &r.new_connections);
        curl_slist_free_all(extra);
        return r;
    }

private:
    CURL* _h;
};

int port_of(const std::string& url)
{
    auto colon = url.find(':', 7);
    return std::stoi(url.substr(colon + 1));
}

// The Host line a player sends for the server's own address.
std::string host_line(const std::string& url)
{
    return "Host: 127.0.0.1:" + std::to_string(port_of(url)) + "\r\n";
}

// Threads of this process now.
std::size_t thread_count()
{
    // Linux keeps one entry per thread in this directory. The count is a snapshot, since threads
    // can start or end during the walk.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// A raw connection, for requests a client library would not send as written.
class RawConnection {
public:
    explicit RawConnection(int port)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Ten seconds without data end a read, so a server that fails to answer cannot hang the
        // test.
        timeval tv{10, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("connect failed");
    }
    ~RawConnection() { ::close(_fd); }
    void send(const std::string& s)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where the
        // default signal would end the whole test program. ASSERT_EQ needs a function that returns
        // void.
        ASSERT_EQ(::send(_fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
    }
    // Reads up to n bytes (fewer at the end of the stream); "" once the peer closed.
    std::string read_some(std::size_t n = 65536)
    {
        std::string buf(n, '\0');
        ssize_t got = ::recv(_fd, buf.data(), n, 0);
        // An error or a timeout gives an empty string too, just like the peer's close.
        buf.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return buf;
    }
    // Meant for answers after which the server closes; on a connection kept open it returns only
    // when the receive timeout strikes.
    std::string read_to_end()
    {
        std::string all, piece;
        while (!(piece = read_some()).empty())
            all += piece;
        return all;
    }
    // Whether the server closes the connection (an end of stream, not a silent wait) within `ms`.
    bool closed_within(int ms)
    {
        pollfd p{_fd, POLLIN, 0};
        // A silent wait gives 0 here. A readable socket can hold data or an end of stream, and the
        // recv tells them apart: 0 is the end, while waiting data gives 1 and a reset gives -1,
        // which both count as not closed.
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char c;
        return ::recv(_fd, &c, 1, MSG_DONTWAIT) == 0;
    }

private:
    int _fd;
};

}  // namespace

class LoopbackTest : public ::testing::Test {
protected:
    // Sets libcurl up once before the first test, while there are no player threads that could
    // race on it.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

TEST_F(LoopbackTest, AnswersWholeFileRangesAndHead)
{
    const std::size_t n = 9 * 1048576 + 5;  // past MAX_PART, so the cap shows
    EncryptedFile file(n);
    LoopbackServer server(file.reader(), "video/mp4", "my movie.mp4", "127.0.0.1", 262144);
    std::string url = server.start();
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:"));
    ASSERT_TRUE(url.ends_with(server.path()));
    EXPECT_TRUE(server.path().ends_with("/my%20movie.mp4"));
    const std::string N = std::to_string(n);
    const std::vector<std::string> base = {"Content-Type", "Accept-Ranges", "Cache-Control", "Content-Disposition"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = base;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };

    Client c;
    Reply full = c.get(url + "?t=1");  // a query is ignored
    ASSERT_EQ(full.code, CURLE_OK);
    // The 9437189 bytes make 36 full pieces of 262144, which is 9437184, and one last piece of 5.
    EXPECT_EQ(file.fetches, 1 + 37);  // the size once, then pieces of 256 KiB
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(full.names(), with({"Content-Length"}));
    EXPECT_EQ(full.header("Content-Type"), "video/mp4");
    EXPECT_EQ(full.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(full.header("Cache-Control"), "no-store");
    EXPECT_EQ(full.header("Content-Disposition"), "inline");
    EXPECT_EQ(full.header("Content-Length"), N);
    // EXPECT_TRUE keeps a mismatch from printing both bodies of nine megabytes.
    EXPECT_TRUE(full.body == std::string(file.plain.begin(), file.plain.end()));

    Reply head = c.get(url, "", true);
    EXPECT_EQ(head.status, 200);
    // HEAD must promise exactly what GET sends, length and header order included.
    EXPECT_EQ(head.headers, full.headers);
    EXPECT_TRUE(head.body.empty());

    // Both ends count: 2000099 - 1000000 + 1 is 1000100 bytes.
    Reply middle = c.get(url, "bytes=1000000-2000099");
    EXPECT_EQ(middle.status, 206);
    EXPECT_EQ(middle.names(), with({"Content-Range", "Content-Length"}));
    EXPECT_EQ(middle.header("Content-Range"), "bytes 1000000-2000099/" + N);
    EXPECT_EQ(middle.header("Content-Length"), "1000100");
    EXPECT_TRUE(middle.body == file.slice(1000000, 2000099));

    Reply suffix = c.get(url, "bytes=-100");
    EXPECT_EQ(suffix.status, 206);
    EXPECT_EQ(suffix.header("Content-Range"),
              "bytes " + std::to_string(n - 100) + "-" + std::to_string(n - 1) + "/" + N);
    EXPECT_TRUE(suffix.body == file.slice(n - 100, n - 1));

    // An open range is cut to 8388608 bytes, so its last byte is 8388607 although the file goes
    // on. The Content-Range tells the player where to ask next.
    Reply capped = c.get(url, "bytes=0-");
    EXPECT_EQ(capped.status, 206);
    EXPECT_EQ(capped.header("Content-Range"), "bytes 0-8388607/" + N);
    EXPECT_EQ(capped.header("Content-Length"), "8388608");
    EXPECT_EQ(capped.body.size(), 8388608u);

    Reply garbage = c.get(url, "bytes=0-1,5-6");  // not read: the whole file
    EXPECT_EQ(garbage.status, 200);
    EXPECT_EQ(garbage.header("Content-Length"), N);

    // The last byte is N - 1, so a range from N cannot be met. The answer still names the size,
    // with a star in place of a range.
    Reply unsat = c.get(url, "bytes=" + N + "-");
    EXPECT_EQ(unsat.status, 416);
    EXPECT_EQ(unsat.names(), with({"Content-Range", "Content-Length"}));
    EXPECT_EQ(unsat.header("Content-Range"), "bytes */" + N);
    EXPECT_EQ(unsat.header("Content-Length"), "0");
    Reply after = c.get(url, "bytes=0-99");  // the same connection goes on
    EXPECT_EQ(after.new_connections, 0);
    EXPECT_EQ(after.status, 206);
    EXPECT_EQ(after.header("Content-Length"), "100");
    EXPECT_TRUE(after.body == file.slice(0, 99));
    std::string wrong = url;
    // The path starts with its slash at url.size() - path.size(), so one further is the token's
    // first character. Flipping its lowest bit keeps the length the same.
    wrong[url.size() - server.path().size() + 1] ^= 1;  // one character of the token
    Reply not_found = c.get(wrong);
    EXPECT_EQ(not_found.status, 404);
    // Comparing the whole list shows that a 404 gives away nothing about the file, not even its
    // type.
    EXPECT_EQ(not_found.headers, (HeaderList{{"Content-Length", "0"}, {"Connection", "close"}}));
    server.close();
}

TEST_F(LoopbackTest, OnlyTheSecretPathIsServed)
{
    EncryptedFile file(100);
    // The slash in this name has to be escaped, or it would read as another path level.
    LoopbackServer server(file.reader(), "application/octet-stream", "a/b c");
    std::string url = server.start();
    std::string path = server.path();
    ASSERT_TRUE(path.ends_with("/a%2Fb%20c"));
    // Index 0 is the leading slash, so the token runs from 1 up to the second slash.
    std::string token = path.substr(1, path.find('/', 1) - 1);
    EXPECT_EQ(token.size(), 22u);
    const std::string other_first(1, token[0] == 'x' ? 'y' : 'x');  // a token that differs in its first character
    // The last two would decode to the served name, yet they get a 404 as well: the path is
    // compared as written, not decoded.
    for (const std::string& wrong :
         {std::string("/"), "/" + token, "/" + token + "/", "/" + other_first + token.substr(1) + "/a%2Fb%20c",
          "/" + token + "/a%2fb%20c", "/" + token + "/a/b%20c"}) {
        RawConnection raw(port_of(url));
        raw.send("GET " + wrong + " HTTP/1.1\r\n" + host_line(url) + "\r\n");
        std::string answer = raw.read_to_end();  // the server closes after a 404
        EXPECT_EQ(answer, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n") << wrong;
    }
    {
        RawConnection raw(port_of(url));
        // The space splits the line into four words. There is no Host line either, but the 400
        // shows that the request line is judged first.
        raw.send("GET /" + token + "/a%2Fb c HTTP/1.1\r\n\r\n");  // a literal space: not a request line
        EXPECT_TRUE(raw.read_to_end().starts_with("HTTP/1.1 400 "));
    }
    {
        RawConnection raw(port_of(url));
        // Path and Host are right here, which leaves the method as the reason for the 501.
        raw.send("POST " + path + " HTTP/1.1\r\n" + host_line(url) + "Content-Length: 0\r\n\r\n");
        EXPECT_TRUE(raw.read_to_end().starts_with("HTTP/1.1 501 "));
    }
    EXPECT_EQ(file.fetches, 0);  // nothing was read for any of them

    // The path is made at construction, so these servers need no start. Its first 23 characters
    // are the slash and the 22 of the token.
    LoopbackServer unnamed(file.reader(), "application/octet-stream", "");
    EXPECT_TRUE(unnamed.path().ends_with("/file"));
    EXPECT_NE(unnamed.path().substr(0, 23), path.substr(0, 23));  // tokens differ
    // The accented letter is two bytes in UTF-8, C3 and A9, and each byte is escaped by itself;
    // the marks at the end stay as they are.
    LoopbackServer accented(file.reader(), "audio/mpeg", "\xc3\xa9t\xc3\xa9~_.-");
    EXPECT_TRUE(accented.path().ends_with("/%C3%A9t%C3%A9~_.-"));
}

TEST_F(LoopbackTest, EmptyAndUnreadableFiles)
{
    EncryptedFile empty(0);
    LoopbackServer server(empty.reader());
    std::string url = server.start();
    Client c;
    // An empty file has no byte a range could name, so the range is ignored and the answer is a
    // plain 200 of length 0, even for 5-9.
    for (const char* range : {"", "bytes=0-", "bytes=5-9"}) {
        Reply r = c.get(url, range);
        EXPECT_EQ(r.status, 200) << range;
        EXPECT_EQ(r.header("Content-Length"), "0");
        EXPECT_EQ(r.header("Content-Range"), "(none)");
    }

    // The fetch fails before a header has gone out, so the server can still answer 502 and pass
    // the exception's message on in the body.
    auto failing = std::make_shared<RangeReader>(
        kKey, 64, [](std::int64_t, std::int64_t) -> Bytes { throw std::runtime_error("the link expired"); });
    LoopbackServer broken(failing);
    std::string burl = broken.start();
    const std::string text = "The file could not be played: the link expired";
    Reply get = c.get(burl, "bytes=0-1");
    EXPECT_EQ(get.status, 502);
    EXPECT_EQ(get.names(), (std::vector<std::string>{"Content-Type", "Content-Length", "Connection"}));
    EXPECT_EQ(get.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(get.header("Connection"), "close");
    EXPECT_EQ(get.body, text);
    // HEAD meets the same failure and states the length of the text it leaves out.
    Reply head = c.get(burl, "", true);
    EXPECT_EQ(head.status, 502);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(text.size()));
    EXPECT_TRUE(head.body.empty());
}

TEST_F(LoopbackTest, CloseEndsOpenConnectionsAndRefusesNewOnes)
{
    // Larger than what the socket buffers of both ends can hold, so a cut shows.
    EncryptedFile file(32 * 1048576);
    LoopbackServer never_started(file.reader());
    never_started.close();  // harmless
    // 256 is no valid address part, so start must throw and not go on without a listener.
    LoopbackServer unbindable(file.reader(), "video/mp4", "v.mp4", "256.0.0.1");
    EXPECT_ANY_THROW(unbindable.start());

    LoopbackServer server(file.reader(), "video/mp4", "v.mp4", "127.0.0.1", 65536);
    std::string url = server.start();
    std::string path = server.path();
    // A second start is refused but leaves the server running, as the requests below show.
    EXPECT_THROW(server.start(), std::invalid_argument);

    // A player that leaves in the middle of a body does not disturb the server.
    {
        // The end of this block closes the socket after one read of at most 65536 bytes, far short
        // of the 32 MiB body.
        RawConnection leaver(port_of(url));
        leaver.send("GET " + path + " HTTP/1.1\r\n" + host_line(url) + "\r\n");
        EXPECT_TRUE(leaver.read_some().starts_with("HTTP/1.1 200 OK\r\n"));
    }
    Client c;
    EXPECT_EQ(c.get(url, "bytes=10-19").body, file.slice(10, 19));

    // An idle kept-alive connection and one in the middle of a long body.
    RawConnection idle(port_of(url));
    // HEAD brings no body, so after this one read the connection is idle but still open.
    idle.send("HEAD " + path + " HTTP/1.1\r\n" + host_line(url) + "\r\n");
    EXPECT_TRUE(idle.read_some().starts_with("HTTP/1.1 200 OK\r\n"));
    RawConnection busy(port_of(url));
    busy.send("GET " + path + " HTTP/1.1\r\n" + host_line(url) + "\r\n");
    // Taking just 1000 bytes leaves the server stuck in the body once the socket buffers are full.
    std::size_t received = busy.read_some(1000).size();
    EXPECT_GT(received, 0u);

    server.close();
    EXPECT_EQ(idle.read_some(), "");  // ended by the server
    // What was already in the buffers still arrives before the end. The count includes the header
    // bytes, which makes the check below stricter.
    received += busy.read_to_end().size();
    EXPECT_LT(received, file.plain.size());  // the body was cut short
    // This client may still hold its kept connection, while the fresh one below has to open a new
    // one and finds no listener.
    Reply refused = c.get(url);
    EXPECT_NE(refused.code, CURLE_OK);
    Client fresh;
    EXPECT_EQ(fresh.get(url).code, CURLE_COULDNT_CONNECT);
    server.close();  // a second close does nothing
}

TEST_F(LoopbackTest, ConcurrentPlayersShareOneReader)
{
    EncryptedFile file(2 * 1048576 + 7);
    LoopbackServer server(file.reader());
    std::string url = server.start();
    std::vector<std::thread> players;
    std::atomic<int> right{0};
    for (int i = 0; i < 6; ++i) {
        players.emplace_back([&, i] {
            // A libcurl handle must not be used by two threads at once, so each player makes its
            // own.
            Client c;
            // The ranges do not overlap: player 0 asks for 0 to 250000 and player 5 for 1500000 to
            // 1750000, inside the 2097159 bytes of the file.
            std::size_t a = static_cast<std::size_t>(i) * 300000, b = a + 250000;
            Reply r = c.get(url, "bytes=" + std::to_string(a) + "-" + std::to_string(b));
            // Adds 1 for a right answer; the sum is checked after the joins.
            right += r.status == 206 && r.body == file.slice(a, b);
        });
    }
    for (auto& t : players)
        t.join();
    EXPECT_EQ(right, 6);
}

// Only a request that names the server's own address is served: a web page that reaches the
// loopback address under a host name of its own (DNS rebinding) gets nothing.
TEST_F(LoopbackTest, OnlyItsOwnHostIsServed)
{
    EncryptedFile file(100);
    LoopbackServer server(file.reader(), "video/mp4", "v.mp4");
    const std::string url = server.start();
    const std::string port = std::to_string(port_of(url));
    const std::string forbidden =
        "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
        "Connection: close\r\n\r\nForbidden";
    // The path is right each time, so the Host line decides. localhost and an address without a
    // port are refused too; the fourth line puts a 1 before the port, turning 40000 into 140000,
    // and the last request has no Host at all.
    for (const std::string& host :
         {"Host: rebound.example:" + port + "\r\n", "Host: localhost:" + port + "\r\n",
          std::string("Host: 127.0.0.1\r\n"), "Host: 127.0.0.1:1" + port + "\r\n", std::string()}) {
        RawConnection raw(port_of(url));
        raw.send("GET " + server.path() + " HTTP/1.1\r\n" + host + "\r\n");
        EXPECT_EQ(raw.read_to_end(), forbidden) << host;
    }
    EXPECT_EQ(file.fetches, 0);
    RawConnection own(port_of(url));
    // Header names are matched without regard to case, so HOST must pass. Connection: close makes
    // the server end the stream, which read_to_end waits for.
    own.send("GET " + server.path() + " HTTP/1.1\r\nHOST: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n");
    const std::string answer = own.read_to_end();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with(file.slice(0, 99)));
}

// Connections that open and send nothing hold neither a thread each nor their thread for ever:
// the server serves a bounded number at once and ends one that stays silent past its idle
// bound, and a player behind them is still served.
TEST_F(LoopbackTest, SilentConnectionsAreBoundedInNumberAndTime)
{
    EncryptedFile file(1000);
    LoopbackServer server(file.reader());
    // The idle bound grows with the time scale, so a slow run does not end connections too early.
    server.set_limits(crv::LoopbackListener::MAX_CONNECTIONS, 1000 * crvtest::time_scale());
    const std::string url = server.start();
    // Taken after start, so threads the server already runs belong to the base and the comparison
    // counts those added for connections.
    const std::size_t before = thread_count();
    const std::size_t cap = crv::LoopbackListener::MAX_CONNECTIONS;

    // More than the server takes at once, and no more than its queue of waiting ones holds.
    std::vector<std::unique_ptr<RawConnection>> silent;
    for (std::size_t i = 0; i < cap + 40; ++i)
        silent.push_back(std::make_unique<RawConnection>(port_of(url)));
    // Forty samples 25 ms apart cover about a second, because a single look could miss the peak.
    // One thread per connection would go 40 past the bound.
    std::size_t most = 0;
    for (int i = 0; i < 40; ++i) {
        most = std::max(most, thread_count());
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_LE(most, before + cap);

    Client player;
    const Reply r = player.get(url, "bytes=0-9");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, file.slice(0, 9));
    // The sockets stay open on this side until here, so an end of stream can come only from the
    // server.
    for (auto& c : silent)
        EXPECT_TRUE(c->closed_within(30000));
}

// A local user who opens many connections and sends half a request head each, or asks for the
// whole file and never reads, holds up no player: half heads wait without a thread and lose
// their place when more come, and an answer nobody takes ends at the idle bound.
TEST_F(LoopbackTest, HalfHeadsAndClientsThatNeverReadHoldUpNoPlayer)
{
    EncryptedFile file(8 * 1048576);
    LoopbackServer server(file.reader());
    server.set_limits(crv::LoopbackListener::MAX_CONNECTIONS, 1000 * crvtest::time_scale());
    const std::string url = server.start();
    // Index 7 skips the slashes of the scheme, so this finds the one after the port.
    const std::string path = url.substr(url.find('/', 7));
    // A new client each time makes the measured time include getting a connection served, which is
    // where a crowded server would hold a player up.
    const auto answered_in = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        Client player;
        const Reply r = player.get(url, "bytes=0-9");
        EXPECT_EQ(r.status, 206);
        EXPECT_EQ(r.body, file.slice(0, 9));
        return std::chrono::steady_clock::now() - t0;
    };

    std::vector<std::unique_ptr<RawConnection>> half;
    for (int i = 0; i < 1000; ++i) {
        half.push_back(std::make_unique<RawConnection>(port_of(url)));
        // Cut inside the name of the Host header, so the head stays unfinished.
        half.back()->send("GET " + path + " HTTP/1.1\r\nHo");
    }
    EXPECT_LT(answered_in(), std::chrono::seconds(1) * crvtest::time_scale());
    // Closes the half heads, so the second part measures just the clients that do not read.
    half.clear();

    std::vector<int> deaf;  // they ask for all 8 MiB and take nothing
    for (int i = 0; i < 40; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect, because the window offered to the server depends on it;
        // RawConnection connects in its constructor and leaves no room for this. A small buffer
        // makes the server's writes stall early.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_of(url)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string get = "GET " + path + " HTTP/1.1\r\n" + host_line(url) + "\r\n";
        ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
        deaf.push_back(fd);
    }
    // Every slot now writes to a client that never reads: the player waits for the bound, once.
    EXPECT_LT(answered_in(), std::chrono::seconds(6) * crvtest::time_scale());
    // Plain descriptors have no owner and are closed by hand. They stay open until the player is
    // served, which keeps the writes stalled.
    for (const int fd : deaf)
        ::close(fd);
}
