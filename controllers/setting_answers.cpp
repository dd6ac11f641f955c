/*
 * Reads answers of the service in one place: api_result hands back the result map or throws a
 * SettingError with a sentence for the person, while value_text and flag read single fields whose
 * JSON type may vary.
 */
#include "controllers/setting_answers.h"

#include "base/json_truthy.h"

#include <QString>

#include <cmath>

namespace cor_folder_settings {

std::string trimmed(const std::string& text)
{
    return QString::fromStdString(text).trimmed().toStdString();
}

std::string value_text(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "True" : "False";
    if (value.is_number_integer())
        return value.dump();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Whole floats keep one decimal, so 3.0 gives "3.0"; from 1e15 on, the JSON library's own
        // form is used.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return std::to_string(static_cast<long long>(d)) + ".0";
        return value.dump();
    }
    return value.dump();
}

Json api_result(const std::optional<Json>& answer)
{
    if (!answer)
        throw SettingError(T_OFFLINE);
    if (!answer->is_object())
        throw SettingError(T_NOT_SAVED);
    const Json& a = *answer;
    const auto st = a.find("status");
    // Only a numeric 200 is success; the text "200" is refused like a missing status.
    const bool ok = st != a.end() && st->is_number() && !st->is_boolean() && st->get<double>() == 200.0;
    if (!ok) {
        std::optional<Json> status;
        if (st != a.end())
            status = *st;
        std::string message;
        const auto m = a.find("msg");
        if (m != a.end() && crv::json_truthy(*m))
            message = trimmed(value_text(*m));
        if (QString::fromStdString(message).toLower().contains(QStringLiteral("invalid operation")))
            throw SettingError(T_NOT_YET, status);
        throw SettingError(message.empty() ? std::string(T_NOT_SAVED) : message, status);
    }
    const auto r = a.find("result");
    if (r != a.end() && r->is_object())
        return *r;
    return Json::object();
}

bool flag(const Json& value)
{
    // Comparing lower-case text lets false, "No" and the integer 0 all read as off: value_text
    // turns false into "False", which becomes "false" here.
    const QString t = QString::fromStdString(value_text(value)).trimmed().toLower();
    return !(t.isEmpty() || t == "0" || t == "none" || t == "null" || t == "false" || t == "no");
}

}  // namespace cor_folder_settings
