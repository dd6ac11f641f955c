#pragma once
// A small HTTP/1.1 server on the loopback interface that plays one encrypted
// file, decrypted on the fly, to a media player. It answers GET and HEAD of one
// secret path (a random token and the file's name) with Range support, and
// nothing else, and only to requests whose Host names its own address (a web page
// under a rebound host name gets 403). It logs nothing. Connections are bounded in
// number and in idle time (LoopbackListener).
//
// Threads: one accept thread and one thread per connection, all owned by the
// server. close() stops accepting, ends the open connections and joins every
// thread, so nothing decrypted is served once a stream is closed or the Vault
// locks. The destructor closes.

#include "base/loopback_listener.h"
#include "corvane_vault/ranges.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace cor_vault {

using corvane_vault::RangeReader;

class LoopbackServer {
public:
    explicit LoopbackServer(std::shared_ptr<RangeReader> reader, std::string content_type = "application/octet-stream",
                            std::string_view name = "file", std::string host = "127.0.0.1",
                            std::int64_t piece_size = 1048576);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    const std::string& content_type() const { return _content_type; }
    // The file name as it appears in the URL (percent-encoded).
    const std::string& name() const { return _name; }
    const std::string& host() const { return _host; }
    std::int64_t piece_size() const { return _piece_size; }
    // "/<token>/<name>"; holds the secret token, so never log it.
    std::string path() const { return "/" + _token + "/" + _name; }

    // Listens on host and a port the system picks; returns the URL. Once per object.
    // Only requests whose Host names that address and port are answered (403 otherwise).
    std::string start();
    // Bounds other than the listener's defaults (tests shorten them); before start().
    void set_limits(std::size_t max_connections, long idle_ms);
    // Stops accepting, ends open connections and joins every thread. Harmless
    // before start and when called again.
    void close();
    // From now on every connection ends without an answer and open ones are
    // cut; does not wait. close() still has to follow.
    void refuse();

private:
    void serve(int fd);
    // The answer to a request for the file; false: the connection ends.
    bool _answer(int fd, bool head_only, const std::string* range_hdr);
    bool _send_plain(int fd, std::int64_t start, std::int64_t end);

    std::shared_ptr<RangeReader> _reader;
    std::string _content_type;
    std::string _name;
    std::string _host;
    std::int64_t _piece_size;
    std::string _token;

    std::mutex _state;  // start
    bool _started = false;
    crv::LoopbackListener _listener{"CorVaultStream"};  // last: closed before the rest goes
};

}  // namespace cor_vault
