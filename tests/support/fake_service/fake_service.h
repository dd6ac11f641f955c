#pragma once
// A local stand-in for the service's HTTP API over real HTTPS on loopback.
// Operations are handlers in a map (op -> handler), so new ones are one call
// to on(). Every request is recorded for the tests to inspect.
#include "support/https_server/https_server.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace crvtest {

using Json = nlohmann::ordered_json;
using Params = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string op;  // path after "/corvanesync/", or the whole path
    Params params;   // query parameters in the order sent
    Headers headers;
    std::string target;                                // path and query as sent
    std::string body;                                  // as received (uploads)
    std::string param(const std::string& name) const;  // empty when absent
    bool has_param(const std::string& name) const;
    std::string header(const std::string& name) const;
};

struct FakeUser {
    std::string password;
    Json info = Json::object();  // the `result` of account/info
};

class FakeService {
public:
    using Handler = std::function<HttpResponse(FakeService&, const RecordedRequest&)>;

    // Starts serving on 127.0.0.1 (port 0: chosen by the kernel).
    explicit FakeService(int port = 0);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // "https://127.0.0.1:<port>": the web site root to give the app.
    std::string site_root() const;
    int port() const;
    void stop();

    // Accounts and sessions.
    void add_user(const std::string& name, const std::string& password, Json info = Json::object());
    // Every account whose account information lacks `key` gets this value for it.
    void default_info(const std::string& key, const Json& value);
    std::string open_session(const std::string& user);  // a new valid session id
    // Every session known now answers 403 from here on.
    void expire_sessions();
    // The user of a valid session, or nothing.
    std::optional<std::string> session_user(const std::string& sess_id) const;

    // Operations: a handler per operation path; replaces an earlier one.
    void on(const std::string& op, Handler handler);
    // Like on(), for an operation that needs a valid `sess_id`; others get 403.
    void on_authed(const std::string& op,
                   std::function<HttpResponse(FakeService&, const RecordedRequest&, const std::string& user)> handler);
    // The handler of an operation now (empty when none), so a test can wrap it.
    Handler handler(const std::string& op) const;
    // One-off answers that win over the handler, used in order.
    void answer_next(const std::string& op, HttpResponse response);
    // An answer given every time until cleared.
    void answer_always(const std::string& op, HttpResponse response);
    void clear_scripts();

    // Recorded traffic.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_for(const std::string& op) const;
    size_t count(const std::string& op) const;
    void clear_requests();

    // Ready-made answers.
    static HttpResponse api(int status, const std::string& msg, Json result = nullptr);
    static HttpResponse non_json(int http_status = 502);
    static HttpResponse html_500();
    static HttpResponse json_array();
    static HttpResponse slow(int delay_ms, HttpResponse then = api(200, "OK"));
    // A site root on which nothing listens (connections are refused).
    static std::string refused_site_root();

    // Loads users from <dir>/users.json ({"name": {"password": "...", "info": {...}}}).
    void load_users(const std::string& dir);

private:
    HttpResponse dispatch(const HttpRequest& request);
    void install_defaults();

    mutable std::mutex _mutex;
    std::map<std::string, Handler> _handlers;
    std::map<std::string, std::deque<HttpResponse>> _next;
    std::map<std::string, HttpResponse> _always;
    std::map<std::string, FakeUser> _users;
    std::map<std::string, std::string> _sessions;  // id -> user
    std::vector<RecordedRequest> _requests;
    int _session_counter = 0;
    std::unique_ptr<HttpsServer> _server;
};

}  // namespace crvtest
