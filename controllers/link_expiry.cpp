/*
 * Turns the loosely typed fields of the service's link expiry answers into fixed records and into
 * sentences a person can read. refusal picks the sentence for a failed call from its status and
 * message, while tidy_result and row_expiry shape the successful answers, reading their numbers
 * through number_or_none. remaining_text builds on remaining_words, which keeps the number apart
 * from the phrase so that the phrase can serve as a translation key.
 */
#include "controllers/link_expiry.h"

#include "controllers/setting_answers.h"

#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <cmath>

namespace cor_link_expiry {

using cor_folder_settings::flag;
using cor_folder_settings::value_text;

namespace {

// Null, false, zero, an empty string and an empty container count as no value, so text_of gives an
// empty text for them instead of "0" or "False".
bool falsy(const Json& v)
{
    if (v.is_null())
        return true;
    if (v.is_boolean())
        return !v.get<bool>();
    if (v.is_number())
        return v.get<double>() == 0.0;
    if (v.is_string())
        return v.get<std::string>().empty();
    if (v.is_array() || v.is_object())
        return v.empty();
    return false;
}

std::string text_of(const Json& v)
{
    return falsy(v) ? std::string() : value_text(v);
}

// A status may come as a number or as text: "409" reads as 409, while the text "409.0" or a
// boolean gives none.
std::optional<double> status_number(const Json& status)
{
    if (status.is_number())
        return status.get<double>();
    if (status.is_string()) {
        bool ok = false;
        const qlonglong n = QString::fromStdString(status.get<std::string>()).trimmed().toLongLong(&ok, 10);
        if (ok)
            return static_cast<double>(n);
    }
    return std::nullopt;
}

}  // namespace

// The result refers into obj or to the static null, so obj must outlive it.
const Json& field(const Json& obj, const char* key)
{
    static const Json none;
    if (!obj.is_object())
        return none;
    const auto it = obj.find(key);
    return it == obj.end() ? none : *it;
}

std::string refusal(const Json& status, const Json& msg)
{
    const QString text = QString::fromStdString(text_of(msg)).trimmed();
    const QString low = text.toLower();
    // A status that can't be read equals none of the codes below, so the message itself is
    // returned, or T_NOT_SAVED when it is blank. Status 400 with "Too far ahead" gives T_TOO_FAR;
    // 403 with "Denied" gives "Denied".
    const std::optional<double> s = status_number(status);
    if (s == 409.0)
        return T_TURN_ON;
    if (s == 500.0 && low.contains(QStringLiteral("not available")))
        return T_NOT_AVAILABLE;
    if (s == 400.0 && low.contains(QStringLiteral("at least a minute")))
        return T_AT_LEAST_MINUTE;
    if (s == 400.0 && low.contains(QStringLiteral("too far")))
        return T_TOO_FAR;
    return text.isEmpty() ? std::string(T_NOT_SAVED) : text.toStdString();
}

std::optional<std::int64_t> number_or_none(const Json& value)
{
    if (value.is_null() || value.is_boolean() || value.is_array() || value.is_object())
        return std::nullopt;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    double d = 0;
    if (value.is_number_float()) {
        d = value.get<double>();
    } else {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
        if (text.isEmpty() || text == "null" || text == "none")
            return std::nullopt;
        static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)(e[+-]?\\d+)?$"));
        if (!decimal.match(text).hasMatch())
            return std::nullopt;
        bool ok = false;
        d = text.toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    // The bound lies just under 2^63 (about 9.22e18), so the cast below can't overflow. "90.7"
    // ends as 90.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
        return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
}

Json tidy_result(const std::string& kind, const Json& result)
{
    const Json& r = result.is_object() ? result : Json::object();
    std::string token = QString::fromStdString(text_of(field(r, "fld_token"))).trimmed().toStdString();
    if (QString::fromStdString(token).toLower() == "null")
        token.clear();
    auto num = [](const std::optional<std::int64_t>& n) { return n ? Json(*n) : Json(nullptr); };
    Json out = Json::object();
    out["kind"] = kind;
    out["shared"] = flag(field(r, "shared"));
    out["left"] = num(number_or_none(field(r, "link_expires_in")));
    out["epoch"] = num(number_or_none(field(r, "link_expires_at")));
    out["fld_token"] = token;
    return out;
}

Json row_expiry(const Json& raw, std::optional<std::int64_t> now_ms)
{
    const auto left = number_or_none(raw);
    Json out = Json::object();
    if (!left) {
        out["link_expires_in"] = nullptr;
        out["link_expiry_t0"] = 0;
        return out;
    }
    if (!now_ms)
        now_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
    out["link_expires_in"] = *left;
    out["link_expiry_t0"] = *now_ms;
    return out;
}

// Rounding minutes up first moves the borders: 3540 s is 59 min, but 3541 s becomes 60 minutes and
// so "1 hour left", and 7199 s gives 120 minutes, "2 hours left". Negative times fall under the
// first case.
RemainingWords remaining_words(std::int64_t s)
{
    if (s < 60)
        return {"less than a minute left", std::nullopt};
    const std::int64_t m = (s + 59) / 60;  // minutes round up; hours and days then round down
    if (m < 60)
        return {"%1 min left", m};
    if (m < 1440) {
        const std::int64_t h = m / 60;
        return h == 1 ? RemainingWords{"1 hour left", std::nullopt} : RemainingWords{"%1 hours left", h};
    }
    const std::int64_t d = m / 1440;
    return d == 1 ? RemainingWords{"1 day left", std::nullopt} : RemainingWords{"%1 days left", d};
}

std::string remaining_text(std::int64_t seconds)
{
    RemainingWords w = remaining_words(seconds);
    if (!w.number)
        return w.key;
    // remaining_words sets a number only with a key that holds %1, so the search can't fail.
    const auto at = w.key.find("%1");
    return w.key.replace(at, 2, std::to_string(*w.number));
}

}  // namespace cor_link_expiry
