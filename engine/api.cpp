/*
 * Builds the service's addresses, sends its GET requests and sorts out what comes back. A call
 * goes through `api_request`, which adds the user agent and one time limit. The response can then
 * be judged by `is_connect_failure` or the wider `is_connection_failure`, its error text stripped
 * of query values and its body parsed. Nothing is kept between calls except the limits in
 * `api_timeouts`.
 */
#include "engine/api.h"

#include "base/json_bounded.h"
#include "base/site.h"

#include <curl/curl.h>

#include <cstdlib>
#include <set>

namespace crv::engine {

QString site_root()
{
    return QString::fromStdString(crv::site_root());
}

QString api_base()
{
    return site_root() + QStringLiteral("/corvanesync/");
}

QString api_host()
{
    return QString::fromStdString(crv::http::host_of(api_base().toStdString()));
}

ApiTimeouts& api_timeouts()
{
    static ApiTimeouts t;
    return t;
}

namespace {
// Compares texts, since the response carries its error as a string; a match needs exactly the
// wording `curl_easy_strerror` gives for the code.
bool error_is_one_of(const std::string& error, std::initializer_list<CURLcode> codes)
{
    for (CURLcode c : codes)
        if (error == curl_easy_strerror(c))
            return true;
    return false;
}
}  // namespace

bool is_connect_failure(const crv::http::Response& r)
{
    // An answer or a time-out rules out a connect failure, whatever the flag or the error text
    // says.
    if (answered(r) || r.timed_out)
        return false;
    if (r.connect_failed)
        return true;
    return error_is_one_of(r.error, {CURLE_COULDNT_CONNECT, CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_RESOLVE_PROXY,
                                     CURLE_SSL_CONNECT_ERROR, CURLE_PEER_FAILED_VERIFICATION, CURLE_SSL_CERTPROBLEM,
                                     CURLE_SSL_CIPHER, CURLE_SSL_CACERT_BADFILE, CURLE_SSL_ISSUER_ERROR});
}

bool is_connection_failure(const crv::http::Response& r)
{
    if (is_connect_failure(r))
        return true;
    if (answered(r) || r.timed_out)
        return false;
    return error_is_one_of(r.error, {CURLE_SEND_ERROR, CURLE_RECV_ERROR, CURLE_GOT_NOTHING, CURLE_PARTIAL_FILE});
}

std::string strip_query(const std::string& text)
{
    // Cut every "?query" that follows a URL-looking word up to the next blank.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t q = text.find('?', i);
        if (q == std::string::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, q - i);
        size_t end = text.find_first_of(" \t\r\n'\"", q);
        i = end == std::string::npos ? text.size() : end;
    }
    return out;
}

QString safe_error_text(const crv::http::Response& r)
{
    return QString::fromStdString(strip_query(r.error));
}

std::string param_text(const QVariant& v)
{
    // Flags are tested first because QVariant would turn them into "true" and "false".
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? "1" : "0";
    return v.toString().toStdString();
}

crv::http::Response api_request(const QString& op, const crv::http::Pairs& query, long timeout_ms)
{
    crv::http::Request req;
    req.url = (api_base() + op).toStdString();
    req.query = query;
    req.headers = {{"User-Agent", API_USER_AGENT}};
    // The whole call is bounded too: a service that trickles its answer must not hold a worker.
    req.connect_timeout_ms = req.read_timeout_ms = req.total_timeout_ms = timeout_ms;
    return crv::http::perform(req);
}

crv::http::Response login_request(const QString& username, const QString& password)
{
    return api_request(QStringLiteral("session/login"),
                       {{"login", username.toStdString()}, {"password", password.toStdString()}},
                       api_timeouts().login_ms);
}

std::optional<Json> parse_json(const std::string& body)
{
    // Bounded, and a text that is not UTF-8 is marked where it stands, so the check of the rows
    // can leave out the one that holds it.
    Json j = crv::parse_bounded<Json>(crv::mark_bad_text(body));
    if (j.is_discarded())
        return std::nullopt;
    return j;
}

bool json_number_is(const Json& v, long n)
{
    if (v.is_number_integer())
        return v.get<long long>() == n;
    // A service may write 200 as 200.0, which still matches; 200.5 does not.
    if (v.is_number_float())
        return v.get<double>() == double(n);
    return false;
}

}  // namespace crv::engine
