#pragma once
// The file servers' HTTPS client of the Vault, on the process's one HTTPS client
// (base/http_client.h: its trust store, pool and bounds): ranged GETs that return
// once the headers are in and then hand out the body piece by piece, and plain
// requests with a body in memory. Broken connections throw TransientError whose
// text is the short name of the failure's kind.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cor_vault {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// How the Vault's requests name themselves to the service and its file servers.
inline constexpr const char* VAULT_USER_AGENT = "CorvaneSyncDesktop/Vault";

struct Timeouts {
    double connect = 15;
    double read = 30;  // the longest wait for the status line or for more of the body
};

class HttpSession;

// One answer whose body has not been read yet. Closing it drops the rest.
class HttpAnswer {
public:
    ~HttpAnswer();
    HttpAnswer(const HttpAnswer&) = delete;
    HttpAnswer& operator=(const HttpAnswer&) = delete;

    long status() const { return _status; }
    // A header by name (any case), empty when absent.
    std::string header(std::string_view name) const;
    // The address that answered.
    const std::string& final_url() const { return _final_url; }
    // Where a 3xx answer points, resolved against final_url; empty otherwise.
    const std::string& redirect_url() const { return _redirect_url; }
    // Up to max bytes of the body; empty at its end. Throws TransientError.
    std::string read(std::size_t max);
    void close();

private:
    friend class HttpSession;
    HttpAnswer() = default;
    struct Impl;
    std::unique_ptr<Impl> _impl;
    long _status = 0;
    std::string _final_url;
    std::string _redirect_url;
};

class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Sends a GET and returns once the status and headers are in. Redirects
    // are not followed here; a 3xx answer carries its Location header.
    std::unique_ptr<HttpAnswer> open_get(const std::string& url, const HeaderList& headers, Timeouts t);
    struct Reply {
        long status = 0;
        std::string body;
    };
    // A whole request with body (PUT or POST); the answer's body is kept up to 64 KiB. When `stop`
    // turns true the request is dropped within about 100 ms and throws TransientError("Stopped").
    Reply send(const std::string& method, const std::string& url, const HeaderList& headers, const std::string& body,
               Timeouts t, const std::function<bool()>& stop = nullptr);
};

}  // namespace cor_vault
