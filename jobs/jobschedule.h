#pragma once
// Schedules of sync jobs: cleaning a schedule record, the next run of a job
// and the short English time labels of the job list.
//
// Date-times here are local wall-clock values without a zone. They are held
// as QDateTime in UTC so that adding hours or days is plain arithmetic on the
// wall clock, with no daylight-saving correction.
#include "base/json_truthy.h"
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>

namespace crv::jobs {

using Json = nlohmann::ordered_json;

inline const QStringList TRIGGER_MODES = {QStringLiteral("change"), QStringLiteral("schedule"),
                                          QStringLiteral("manual")};
inline constexpr std::array<const char*, 7> DAY_NAMES = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// The current local date and time as a wall-clock value.
QDateTime local_now();
// Wall-clock value of a date and a time.
QDateTime wall_clock(const QDate& date, const QTime& time);
// YYYY-MM-DDTHH:MM:SS.
QString iso_text(const QDateTime& value);

// A clean schedule record. Throws std::invalid_argument for the forms no
// record can be made of (a number, a non-empty text or list, true; a weekly
// "days" that is a non-zero number or true).
Json normalize_schedule(const Json& schedule);
QString trigger_label(const QString& mode, const Json& schedule);
std::optional<QDateTime> compute_next_run(const QString& mode, const Json& schedule, const QString& last_run,
                                          std::optional<QDateTime> now = std::nullopt);
QString format_when(const std::optional<QDateTime>& value, std::optional<QDateTime> now = std::nullopt);
QString format_when(const QString& value, std::optional<QDateTime> now = std::nullopt);
// ISO 8601 date or date-time; a UTC offset is read and dropped.
std::optional<QDateTime> parse_iso(const QString& value);

// "HH:MM" of a raw "time" value; "02:00" for anything unreadable.
QString _clean_time(const Json& value);
QDateTime _at_time(const QDateTime& day, const QString& time_text);

// Truth of a JSON value: null, false, 0, "", [] and {} are false.
inline bool truthy(const Json& value)
{
    return crv::json_truthy(value);
}

}  // namespace crv::jobs
