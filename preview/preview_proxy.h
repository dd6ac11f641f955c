#pragma once
// The loopback preview proxy: a small HTTP/1.1 server on 127.0.0.1 that relays
// one remote media file per token to a player, with the player's Range header,
// and serves a small HTML player page for a token.
//
// Requests are answered only when their Host header names this server's own
// address (so a web page cannot reach it through a rebound host name) and their
// token is known; tokens are compared in constant time and are dropped by
// clear(), at sign-out. No answer carries a CORS header: the player page loads
// its media from the same origin. An upstream 416 reaches the player as 416.
// Connections are bounded in number and in idle time (LoopbackListener).
//
// Threads: one accept thread ("CorvanePreviewProxy") and one thread per
// connection, all owned; stop() ends open connections and joins every thread.
#include "base/loopback_listener.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace crv::preview {

struct ProxyRecord {
    std::string url;   // upstream: the file's direct link
    std::string mime;  // served as Content-Type, never the upstream's
    std::string kind;  // "video" or "audio"
    std::string name;  // display name, "media" when none was given
};

class PreviewProxy {
public:
    // Log lines of the proxy (already free of tokens); warnings when `warning`.
    using LogFn = std::function<void(bool warning, const std::string& line)>;

    explicit PreviewProxy(LogFn log = {});
    ~PreviewProxy();
    PreviewProxy(const PreviewProxy&) = delete;
    PreviewProxy& operator=(const PreviewProxy&) = delete;

    // Binds 127.0.0.1 on a port the system picks; harmless when running. Throws
    // std::system_error when the socket cannot be made.
    void start();
    void stop();
    bool running() const;
    // Bounds other than the listener's defaults (tests shorten them); before start().
    void set_limits(std::size_t max_connections, long idle_ms);
    int port() const { return _port; }

    // Mints a token for the record; returns "http://127.0.0.1:<port>/preview/<token>/<name>".
    std::string add(ProxyRecord record);
    // The record of a proxy URL's token (any host and port), or nothing.
    std::optional<ProxyRecord> record_for_url(const std::string& url) const;
    // Forgets every token: their URLs answer 404 from now on.
    void clear();
    size_t token_count() const;

    // Upstream reads: bounded waits (tests shorten them); before start().
    long upstream_timeout_ms() const { return _upstream_timeout_ms; }
    void set_upstream_timeout_ms(long ms) { _upstream_timeout_ms = ms; }
    static constexpr size_t CHUNK = 262144;

    // The percent-encoded single path segment of a name.
    static std::string encode_segment(const std::string& name);
    // The token of a path whose second piece is `what` ("preview" or "player").
    static std::string token_of(const std::string& path, const std::string& what);
    static std::string player_page(const std::string& token, const ProxyRecord& record);

private:
    void serve(int fd);
    // Each answers one request; false ends the connection.
    bool _serve_player(int fd, const std::string& path, bool keep_alive);
    bool _relay(int fd, const std::string& method, const std::string& path, const std::string& range, bool keep_alive);
    // The player's answer head for an upstream answer other than 416; false: the player is gone.
    bool _send_upstream_head(int fd, const ProxyRecord& rec, long status,
                             const std::vector<std::pair<std::string, std::string>>& headers, bool head_only,
                             bool& keep_alive) const;
    std::optional<ProxyRecord> find(const std::string& token) const;
    void note(bool warning, const std::string& line) const;

    LogFn _log;
    mutable std::mutex _tokens_mutex;
    std::vector<std::pair<std::string, ProxyRecord>> _tokens;

    int _port = 0;
    long _upstream_timeout_ms = 45000;
    crv::LoopbackListener _listener{"CorvanePreviewProxy"};  // last: stopped before the rest goes
};

// The proxy's self-test: a HEAD of the URL with a 12 s bound, from any thread.
// Returns the flag and the "Proxy OK ..." / "Proxy failed: ..." message.
std::pair<bool, std::string> check_proxy_url(const std::string& url, long timeout_ms = 12000);

}  // namespace crv::preview
