/*
 * Normalises what the service says about a file's versions and about the account's version
 * settings, so that later code can rely on fixed keys and types. tidy_history and tidy_account
 * read numbers through to_int, which puts a default in place of a missing or odd value. Both start
 * from a copy of the result, or from an empty object when it is no object, so even then the record
 * has its full set of keys. versioned_name makes the file name for one version.
 */
#include "controllers/version_records.h"
#include "base/service_row.h"

#include "base/json_truthy.h"

#include "controllers/setting_answers.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <set>

namespace cor_versions {

using cor_folder_settings::flag;
using cor_folder_settings::value_text;

namespace {

// The limits are tested before the cast, which would be undefined beyond them: 1e30 gives the
// int64 maximum, while infinity and NaN give def.
std::int64_t from_double(double d, std::int64_t def)
{
    if (!std::isfinite(d))
        return def;
    d = std::trunc(d);
    // Out of range: the nearest whole number that fits.
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

const Json& field(const Json& obj, const char* key)
{
    static const Json null_value;
    if (!obj.is_object())
        return null_value;
    const auto it = obj.find(key);
    return it == obj.end() ? null_value : *it;
}

std::string text_of(const Json& v)
{
    return crv::json_truthy(v) ? value_text(v) : std::string();
}

std::int64_t clamp(std::int64_t v, std::pair<int, int> range)
{
    return std::min<std::int64_t>(std::max<std::int64_t>(v, range.first), range.second);
}

}  // namespace

// Fractions are cut toward zero, so "2.9" gives 2; a boolean, list or null gives def. Unsigned
// values above the int64 maximum are capped there.
std::int64_t to_int(const Json& value, std::int64_t def)
{
    if (value.is_number_integer())
        return value.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                                          : value.get<std::int64_t>();
    if (value.is_number_float())
        return from_double(value.get<double>(), def);
    if (!value.is_string())
        return def;
    const std::string t = QString::fromStdString(value.get<std::string>()).trimmed().toStdString();
    // strtod would also accept "inf", "nan" and hexadecimal; the pattern shuts them out first.
    static const std::regex number(R"(^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$)");
    if (!std::regex_match(t, number))
        return def;
    return from_double(std::strtod(t.c_str(), nullptr), def);
}

std::string versioned_name(const std::string& name, const Json& number)
{
    const std::string n = name.empty() ? std::string("file") : name;
    std::string stem = n, ext;
    const auto dot = n.rfind('.');
    // A dot starts an extension only when something other than dots comes before it: "a.tar.gz"
    // with version 2 gives "a.tar (v2).gz", but ".profile" stays whole and gives ".profile (v2)".
    if (dot != std::string::npos && n.find_first_not_of('.') < dot) {
        stem = n.substr(0, dot);
        ext = n.substr(dot);
    }
    return stem + " (v" + std::to_string(to_int(number, 1)) + ")" + ext;
}

Json tidy_history(const Json& result)
{
    const Json r = result.is_object() ? result : Json::object();
    const Json& cur_field = field(r, "current");
    const Json cur = cur_field.is_object() ? cur_field : Json::object();

    Json versions = Json::array();
    const Json& list = field(r, "versions");
    if (list.is_array()) {
        for (const Json& v : list) {
            // Entries whose code fails the truth test are left out; other gaps are filled with 0
            // or an empty text.
            if (!v.is_object() || !crv::json_truthy(field(v, "code")))
                continue;
            Json e = Json::object();
            e["code"] = value_text(field(v, "code"));
            e["version"] = to_int(field(v, "version"), 0);
            e["size"] = to_int(field(v, "size"), 0);
            e["uploaded"] = text_of(field(v, "uploaded"));
            e["replaced"] = text_of(field(v, "replaced"));
            e["source"] = text_of(field(v, "source"));
            versions.push_back(std::move(e));
        }
    }
    // Highest version first; the stable sort keeps entries of equal version in the order of the
    // answer. The int64 read can't throw because to_int wrote the field.
    std::stable_sort(versions.begin(), versions.end(), [](const Json& a, const Json& b) {
        return a["version"].get<std::int64_t>() > b["version"].get<std::int64_t>();
    });

    Json out = Json::object();
    out[crv::service_keys::FILE_CODE] = text_of(field(r, crv::service_keys::FILE_CODE));
    out["name"] = text_of(field(r, "name"));
    Json c = Json::object();
    c["version"] = to_int(field(cur, "version"), 1);
    c["size"] = to_int(field(cur, "size"), 0);
    c["uploaded"] = text_of(field(cur, "uploaded"));
    c["source"] = text_of(field(cur, "source"));
    out["current"] = std::move(c);
    out["versions"] = std::move(versions);
    out["used_bytes"] = to_int(field(r, "used_bytes"), 0);
    out["keep"] = to_int(field(r, "keep"), 0);
    out["days"] = to_int(field(r, "days"), 0);
    return out;
}

Json tidy_account(const Json& result)
{
    const Json r = result.is_object() ? result : Json::object();
    std::vector<std::string> keys;
    const Json& all = field(r, "all_channels");
    if (all.is_array())
        for (const Json& k : all)
            keys.push_back(value_text(k));
    // With no keys from the service, the built-in channels take their place. This list alone fixes
    // which channels come out and in what order; a chosen key outside it is dropped.
    if (keys.empty())
        for (const Channel& c : CHANNELS)
            keys.emplace_back(c.key);
    std::set<std::string> chosen;
    const Json& ch = field(r, "channels");
    if (ch.is_array())
        for (const Json& k : ch)
            chosen.insert(value_text(k));

    Json out = Json::object();
    out["available"] = flag(field(r, "available"));
    out["on"] = flag(field(r, "on"));
    // The default comes before the range, so a missing keep starts as 10 and is then held within
    // KEEP_RANGE like a sent value.
    out["keep"] = clamp(to_int(field(r, "keep"), 10), KEEP_RANGE);
    out["days"] = clamp(to_int(field(r, "days"), 30), DAYS_RANGE);
    out["max_mb"] = to_int(field(r, "max_mb"), 0);
    Json channels = Json::array();
    for (const std::string& k : keys)
        channels.push_back(Json{{"key", k}, {"on", chosen.count(k) > 0}});
    out["channels"] = std::move(channels);
    return out;
}

}  // namespace cor_versions
