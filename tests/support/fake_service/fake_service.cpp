/*
 * Answers the app's HTTPS requests with scripted or computed replies and keeps a record of each. A
 * request enters through dispatch(), which records it and then looks for a one-off answer, a
 * standing answer and a handler, in that order. Login checks the account map and opens a session,
 * which handlers added through on_authed() look up again by `sess_id`. One non-recursive mutex
 * guards the maps and the record, so handlers run with it released and may call the public
 * methods.
 */
#include "support/fake_service/fake_service.h"
#include "support/time_scale.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>

namespace crvtest {
namespace {

constexpr const char* kApiPrefix = "/corvanesync/";

std::string lower(std::string s)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

std::string RecordedRequest::param(const std::string& name) const
{
    for (const auto& [k, v] : params)
        if (k == name)
            return v;
    return {};
}

// Tells a parameter sent empty from one not sent; param() gives an empty string for both.
bool RecordedRequest::has_param(const std::string& name) const
{
    return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

// Names are compared without regard to case, so "Range" also finds "range"; the first match wins
// and an absent header gives an empty string.
std::string RecordedRequest::header(const std::string& name) const
{
    const std::string want = lower(name);
    for (const auto& [k, v] : headers)
        if (lower(k) == want)
            return v;
    return {};
}

FakeService::FakeService(int port)
{
    // The default handlers go in before the server exists, so even the first request finds login
    // and account info.
    install_defaults();
    _server = std::make_unique<HttpsServer>([this](const HttpRequest& r) { return dispatch(r); },
                                            test_ca_file("server.pem"), test_ca_file("server.key"), "127.0.0.1", port);
}

FakeService::~FakeService()
{
    stop();
}

void FakeService::stop()
{
    if (_server)
        _server->stop();
}

std::string FakeService::site_root() const
{
    return _server->base_url();
}
int FakeService::port() const
{
    return _server->port();
}

void FakeService::add_user(const std::string& name, const std::string& password, Json info)
{
    std::lock_guard lock(_mutex);
    _users[name] = FakeUser{password, std::move(info)};
}

// Fills in only the accounts present at the time of the call; one added later needs another call.
void FakeService::default_info(const std::string& key, const Json& value)
{
    std::lock_guard lock(_mutex);
    for (auto& [name, user] : _users)
        if (!user.info.contains(key))
            user.info[key] = value;
}

std::string FakeService::open_session(const std::string& user)
{
    std::lock_guard lock(_mutex);
    static std::mt19937_64 rng(std::random_device{}());
    std::ostringstream id;
    id << "sess" << ++_session_counter << "x" << std::hex << rng();
    _sessions[id.str()] = user;
    return id.str();
}

void FakeService::expire_sessions()
{
    std::lock_guard lock(_mutex);
    _sessions.clear();
}

std::optional<std::string> FakeService::session_user(const std::string& sess_id) const
{
    std::lock_guard lock(_mutex);
    auto it = _sessions.find(sess_id);
    if (it == _sessions.end())
        return std::nullopt;
    return it->second;
}

void FakeService::on(const std::string& op, Handler handler)
{
    std::lock_guard lock(_mutex);
    _handlers[op] = std::move(handler);
}

void FakeService::on_authed(
    const std::string& op,
    std::function<HttpResponse(FakeService&, const RecordedRequest&, const std::string&)> handler)
{
    on(op, [handler = std::move(handler)](FakeService& s, const RecordedRequest& r) {
        // session_user() takes and releases the lock itself, so the wrapped handler starts without
        // it. The 403 travels as the `status` field of the JSON body.
        const auto user = s.session_user(r.param("sess_id"));
        if (!user)
            return api(403, "Session expired");
        return handler(s, r, *user);
    });
}

void FakeService::answer_next(const std::string& op, HttpResponse response)
{
    std::lock_guard lock(_mutex);
    _next[op].push_back(std::move(response));
}

void FakeService::answer_always(const std::string& op, HttpResponse response)
{
    std::lock_guard lock(_mutex);
    _always[op] = std::move(response);
}

void FakeService::clear_scripts()
{
    std::lock_guard lock(_mutex);
    _next.clear();
    _always.clear();
}

std::vector<RecordedRequest> FakeService::requests() const
{
    std::lock_guard lock(_mutex);
    return _requests;
}

std::vector<RecordedRequest> FakeService::requests_for(const std::string& op) const
{
    std::lock_guard lock(_mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : _requests)
        if (r.op == op)
            out.push_back(r);
    return out;
}

size_t FakeService::count(const std::string& op) const
{
    return requests_for(op).size();
}

void FakeService::clear_requests()
{
    std::lock_guard lock(_mutex);
    _requests.clear();
}

// `status` is the service's own code inside the JSON body and is not passed on as the HTTP status.
// A null `result` is left out altogether, while an empty object is sent.
HttpResponse FakeService::api(int status, const std::string& msg, Json result)
{
    Json body = Json::object();
    body["status"] = status;
    body["msg"] = msg;
    if (!result.is_null())
        body["result"] = std::move(result);
    return HttpResponse::json(body.dump());
}

HttpResponse FakeService::non_json(int http_status)
{
    return HttpResponse::text("Bad gateway", http_status);
}

HttpResponse FakeService::html_500()
{
    return HttpResponse::text("<html><body><h1>Internal Server Error</h1></body></html>", 500, "text/html");
}

HttpResponse FakeService::json_array()
{
    return HttpResponse::json("[1, 2, 3]");
}

HttpResponse FakeService::slow(int delay_ms, HttpResponse then)
{
    // Stretched with the clients' time-outs, so a slow answer stays slower than they wait.
    then.delay_ms = delay_ms * crvtest::time_scale();
    return then;
}

std::string FakeService::refused_site_root()
{
    // The root is copied out of the temporary server before the inner block destroys it, so the
    // string outlives the listener.
    std::string root;
    {
        HttpsServer gone([](const HttpRequest&) { return HttpResponse::text(""); }, test_ca_file("server.pem"),
                         test_ca_file("server.key"));
        root = gone.base_url();
    }
    return root;
}

void FakeService::load_users(const std::string& dir)
{
    std::ifstream in(dir + "/users.json");
    if (!in)
        return;
    // Parsing without exceptions gives a discarded value on bad JSON, which is not an object, so a
    // broken file loads no users, just as a missing one does.
    Json all = Json::parse(in, nullptr, false);
    if (!all.is_object())
        return;
    for (auto it = all.begin(); it != all.end(); ++it) {
        const Json& u = it.value();
        add_user(it.key(), u.value("password", std::string()), u.value("info", Json::object()));
    }
}

void FakeService::install_defaults()
{
    on("session/login", [](FakeService& s, const RecordedRequest& r) {
        const std::string login = r.param("login");
        {
            // This block ends the lock before open_session() below takes the same mutex; holding
            // it across that call would deadlock.
            std::lock_guard lock(s._mutex);
            auto it = s._users.find(login);
            if (it == s._users.end() || it->second.password != r.param("password")) {
                Json body = {{"status", 403}, {"msg", "Invalid login"}};
                return HttpResponse::json(body.dump());
            }
        }
        Json body = {{"status", 200}, {"msg", "OK"}, {"sess_id", s.open_session(login)}};
        return HttpResponse::json(body.dump());
    });
    on_authed("account/info", [](FakeService& s, const RecordedRequest&, const std::string& user) {
        Json info;
        {
            std::lock_guard lock(s._mutex);
            // open_session() does not check the name. For a user never added, operator[] creates
            // an account with empty info here, and the reply then holds just the made-up email.
            info = s._users[user].info;
        }
        if (!info.contains("email"))
            info["email"] = user + "@example.invalid";
        return api(200, "OK", info);
    });
}

FakeService::Handler FakeService::handler(const std::string& op) const
{
    std::lock_guard lock(_mutex);
    const auto h = _handlers.find(op);
    return h == _handlers.end() ? Handler() : h->second;
}

HttpResponse FakeService::dispatch(const HttpRequest& request)
{
    RecordedRequest rec;
    rec.method = request.method;
    rec.target = request.target;
    rec.body = request.body;
    rec.headers = request.headers;
    rec.params = request.params();
    // rfind(prefix, 0) matches only at the start: "/corvanesync/account/info" becomes
    // "account/info", while "/vfile" stays whole and must be registered with its slash.
    rec.op =
        request.path.rfind(kApiPrefix, 0) == 0 ? request.path.substr(std::string(kApiPrefix).size()) : request.path;
    Handler handler;
    {
        std::lock_guard lock(_mutex);
        // Recorded before an answer is chosen, so scripted and unknown operations show up in
        // requests() too.
        _requests.push_back(rec);
        auto n = _next.find(rec.op);
        if (n != _next.end() && !n->second.empty()) {
            HttpResponse r = std::move(n->second.front());
            n->second.pop_front();
            return r;
        }
        auto a = _always.find(rec.op);
        if (a != _always.end())
            return a->second;
        auto h = _handlers.find(rec.op);
        // Copied out and run once the lock is gone, since handlers such as login lock the mutex
        // themselves and may replace entries in this map.
        if (h != _handlers.end())
            handler = h->second;
    }
    if (!handler)
        return api(400, "invalid operation");
    return handler(*this, rec);
}

}  // namespace crvtest
