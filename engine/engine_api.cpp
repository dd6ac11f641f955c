// The one helper through which the engine calls the service's HTTP API.
#include "engine/ftp_engine.h"

#include <QtDebug>

using crv::engine::Json;

// Signs in first if there is no session and repeats the call once after a 403. Any JSON object is
// returned, even one that reports an error, so callers must check its status themselves.
std::optional<Json> FTPEngine::api_get(const QString& op, const crv::engine::ApiParams& params)
{
    if (api_session_id().isEmpty() && !api_login())
        return std::nullopt;

    crv::http::Pairs query;
    for (const auto& [key, value] : params)
        if (key != "sess_id")
            query.emplace_back(key.toStdString(), crv::engine::param_text(value));
    // A sess_id from the caller was skipped above. Ours goes last because the retry replaces
    // query.back().
    query.emplace_back("sess_id", api_session_id().toStdString());

    const auto fail = [&](const crv::http::Response* r, const QString& why) -> std::optional<Json> {
        qWarning().noquote() << "Corvane API request failed for " + op + ": " + why;
        // Only a failed connection or a time-out marks the engine offline; an HTTP error or
        // unreadable answer leaves the flag alone.
        if (r && (crv::engine::is_connection_failure(*r) || r->timed_out))
            offline = true;
        return std::nullopt;
    };

    const auto send = [&](crv::http::Response& r) -> std::optional<Json> {
        r = crv::engine::api_request(op, query, crv::engine::api_timeouts().call_ms);
        if (!r.ok())
            return std::nullopt;
        auto parsed = crv::engine::parse_json(r.body);
        if (!parsed || !parsed->is_object())
            return std::nullopt;
        return parsed;
    };

    const auto not_readable = [](const crv::http::Response& r) {
        return "the answer is not a JSON object (HTTP " + QString::number(r.status) + ")";
    };

    crv::http::Response r;
    std::optional<Json> answer = send(r);
    if (!answer)
        return fail(&r, r.ok() ? not_readable(r) : crv::engine::safe_error_text(r));

    const auto status = answer->find("status");
    if (status != answer->end() && crv::engine::json_number_is(*status, 403) && api_login()) {
        // send reads query by reference, so it picks up the new session. If the sign-in fails or a
        // second 403 comes, that 403 answer is what the caller gets.
        query.back().second = api_session_id().toStdString();
        answer = send(r);
        if (!answer)
            return fail(&r, r.ok() ? not_readable(r) : crv::engine::safe_error_text(r));
    }
    offline = false;
    return answer;
}
