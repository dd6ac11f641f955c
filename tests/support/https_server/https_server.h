#pragma once
// A small threaded HTTPS server for tests: binds a loopback address on a port
// chosen by the kernel, answers every request through one handler.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace crvtest {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // percent-decoded path
    std::string query;   // raw query, without '?'
    Headers headers;
    std::string body;
    // Header value by case-insensitive name, empty when absent.
    std::string header(const std::string& name) const;
    // Query parameters in the order sent, percent-decoded.
    std::vector<std::pair<std::string, std::string>> params() const;
};

struct HttpResponse {
    int status = 200;
    Headers headers;
    std::string body;
    int delay_ms = 0;    // wait before answering (time-out tests)
    bool drop = false;   // close the connection without an answer
    int trickle_ms = 0;  // send the body one byte at a time with this pause (a stalling server)
    static HttpResponse json(const std::string& body, int status = 200);
    static HttpResponse text(const std::string& body, int status = 200, const std::string& type = "text/plain");
};

std::string percent_decode(const std::string& s, bool plus_is_space = true);

class HttpsServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // cert_file/key_file are PEM files; host is "127.0.0.1" or "::1"; port 0: the kernel chooses
    // (another: a server started again where an earlier one listened).
    HttpsServer(Handler handler, const std::string& cert_file, const std::string& key_file,
                const std::string& host = "127.0.0.1", int port = 0);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return _port; }
    std::string base_url() const;  // "https://127.0.0.1:<port>"
    int accepted_connections() const { return _accepted; }
    void stop();

private:
    void accept_loop();
    void serve(int fd);

    Handler _handler;
    std::string _host;
    void* _ctx = nullptr;  // SSL_CTX*
    int _listen_fd = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _accepted{0};
    std::thread _acceptor;
    std::mutex _mutex;
    std::vector<std::thread> _workers;
    std::vector<int> _open_fds;
};

// Paths of the certificates made for the tests (see make-test-ca.sh).
std::string test_ca_file(const std::string& name);

}  // namespace crvtest
