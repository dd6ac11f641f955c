#pragma once
// Addresses of the service and the plain parts of its HTTP API calls.
#include "base/http_client.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace crv::engine {

using Json = nlohmann::ordered_json;

// Request parameters in the caller's order; values are text, integers or flags.
using ApiParams = QList<QPair<QString, QVariant>>;

// The web site root without a trailing slash: $CRV_SITE_ROOT, else the built-in default.
QString site_root();
// site_root() + "/corvanesync/".
QString api_base();
// Host name of the API base, as named in messages.
QString api_host();

inline constexpr const char* API_USER_AGENT = "rclone/CorvaneSyncDesktop";

// Time limits of the service calls, each for connecting, for any wait for data and for the
// whole call; tests shorten them.
struct ApiTimeouts {
    long login_ms = 20000;
    long call_ms = 30000;
};
ApiTimeouts& api_timeouts();

// A transport failure that means the service could not be reached at all
// (refused, unresolved, failed TLS handshake); time-outs are told apart by the caller.
bool is_connect_failure(const crv::http::Response& r);
// A failure of the connection itself: could not open, or broke while in use.
bool is_connection_failure(const crv::http::Response& r);

// The error text of a failed request, safe to show or log (no query values).
QString safe_error_text(const crv::http::Response& r);
// A URL with its query removed.
std::string strip_query(const std::string& text);

// Text value of a parameter as sent: flags as 1 and 0.
std::string param_text(const QVariant& v);

// One GET of the API with `op` appended to the base.
crv::http::Response api_request(const QString& op, const crv::http::Pairs& query, long timeout_ms);

// The `session/login` request (no session id).
crv::http::Response login_request(const QString& username, const QString& password);

// Parses a body; nothing when it is not JSON.
std::optional<Json> parse_json(const std::string& body);
// Whether a JSON value is a number equal to `n` (text "200" is not).
bool json_number_is(const Json& v, long n);

}  // namespace crv::engine
