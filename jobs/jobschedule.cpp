/*
 * Turns a schedule held as JSON into a next run time, a trigger label and short wording for a
 * moment. Raw JSON first passes through `normalize_schedule`; the label and the next-run search
 * rely on its fixed shape (a known repeat, clamped numbers, sorted days) without checking again.
 * `local_now` and `parse_iso` both build their times with `wall_clock`, so stored and current
 * times can be compared directly. Callers may pass the current time; without it `local_now` is
 * read.
 */
#include "jobs/jobschedule.h"

#include "base/json_truthy.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

namespace crv::jobs {

namespace {

const QString kDefaultTime = QStringLiteral("02:00");

// Whole number of a schedule field: integers, reals cut toward zero,
// booleans, and texts holding a signed decimal integer.
std::optional<long long> read_whole(const Json& v)
{
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<unsigned long long>();
        return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                   ? std::numeric_limits<long long>::max()
                   : static_cast<long long>(u);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        const double t = std::trunc(d);
        // Casting a double beyond the range of long long is undefined, so huge values stop at 1e18
        // in either direction, which still fits.
        if (t > 1e18)
            return static_cast<long long>(1e18);
        if (t < -1e18)
            return static_cast<long long>(-1e18);
        return static_cast<long long>(t);
    }
    if (v.is_string()) {
        static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
        const QString t = QString::fromStdString(v.get<std::string>()).trimmed();
        if (!re.match(t).hasMatch())
            return std::nullopt;
        bool ok = false;
        const long long n = t.toLongLong(&ok);
        // The pattern already proved these are digits, so a failed conversion can only mean
        // overflow; the sign decides which limit is returned, and the callers' range checks then
        // treat it as very large or very small.
        if (!ok)
            return t.startsWith('-') ? -static_cast<long long>(1e18) : static_cast<long long>(1e18);
        return n;
    }
    return std::nullopt;
}

long long clamp(long long v, long long lo, long long hi)
{
    return std::min(std::max(v, lo), hi);
}

QString two(long long n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Qt counts Monday as 1 to Sunday as 7; schedules and `DAY_NAMES` use 0 to 6.
int weekday(const QDateTime& dt)
{
    return dt.date().dayOfWeek() - 1;
}

QString hhmm(const QDateTime& dt)
{
    return dt.time().toString(QStringLiteral("HH:mm"));
}

}  // namespace

// The local clock reading is labelled UTC on purpose: each day then has 24 hours and no reading is
// skipped or repeated when the clocks change. The result is not a real UTC instant, so converting
// it to local time would shift it.
QDateTime wall_clock(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::UTC);
}

QDateTime local_now()
{
    const QDateTime n = QDateTime::currentDateTime();
    return wall_clock(n.date(), n.time());
}

// Writes whole seconds and no offset, which `parse_iso` reads back as the same wall-clock time;
// milliseconds are lost.
QString iso_text(const QDateTime& value)
{
    return value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Returns a padded "HH:mm" that `_at_time` can split, or the default when the value is not a text
// with two whole numbers. Out-of-range parts are clamped and anything after the minutes is
// ignored: "7:5" gives "07:05", "25:99" gives "23:59", "7" gives "02:00".
QString _clean_time(const Json& value)
{
    if (!crv::json_truthy(value) || !value.is_string())
        return kDefaultTime;
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    const QStringList parts = text.split(':');
    if (parts.size() < 2)
        return kDefaultTime;
    const auto h = read_whole(Json(parts[0].toStdString()));
    const auto m = read_whole(Json(parts[1].toStdString()));
    if (!h || !m)
        return kDefaultTime;
    return two(clamp(*h, 0, 23)) + ':' + two(clamp(*m, 0, 59));
}

// Takes only the date from `day`. The text must have exactly two parts, as `_clean_time` makes
// them; anything else throws.
QDateTime _at_time(const QDateTime& day, const QString& time_text)
{
    const QStringList p = time_text.split(':');
    if (p.size() != 2)
        throw std::invalid_argument("Not a time of day: " + time_text.toStdString());
    return wall_clock(day.date(), QTime(p[0].toInt(), p[1].toInt(), 0, 0));
}

// An empty schedule becomes daily at the default time, and an unknown repeat becomes daily. Only a
// wrong container type throws: a non-empty value that is not a map, or a bare number or true as
// the days.
Json normalize_schedule(const Json& schedule)
{
    Json src = Json::object();
    if (crv::json_truthy(schedule)) {
        if (!schedule.is_object())
            throw std::invalid_argument("A schedule must be a map");
        src = schedule;
    }
    QString repeat = QStringLiteral("daily");
    if (src.contains("repeat") && src["repeat"].is_string()) {
        const QString r = QString::fromStdString(src["repeat"].get<std::string>()).toLower();
        if (r == "hourly" || r == "daily" || r == "weekly")
            repeat = r;
    }
    Json out = Json::object();
    out["repeat"] = repeat.toStdString();
    if (repeat == "hourly") {
        long long every = 1;
        // A missing, zero or unreadable interval stays at 1; the clamp below then guarantees at
        // least one hour, so the next run always moves past the last one.
        if (src.contains("every_hours") && crv::json_truthy(src["every_hours"]))
            every = read_whole(src["every_hours"]).value_or(1);
        out["every_hours"] = clamp(every, 1, 168);
        return out;
    }
    out["time"] = _clean_time(src.contains("time") ? src["time"] : Json()).toStdString();
    if (repeat == "weekly") {
        std::vector<Json> elements;
        const Json days = src.contains("days") ? src["days"] : Json();
        if (crv::json_truthy(days)) {
            if (days.is_number() || days.is_boolean())
                throw std::invalid_argument("The days of a weekly schedule must be a list");
            if (days.is_string()) {
                // Each character counts as one day, so "135" gives 1, 3 and 5, and the commas in
                // "0,2" drop out below as unreadable.
                for (const QChar c : QString::fromStdString(days.get<std::string>()))
                    elements.emplace_back(QString(c).toStdString());
            } else if (days.is_object()) {
                for (auto it = days.begin(); it != days.end(); ++it)
                    elements.emplace_back(it.key());
            } else {
                for (const auto& e : days)
                    elements.push_back(e);
            }
        }
        // The set removes duplicates and sorts, which `trigger_label` needs for its comparison
        // with Monday to Friday. [5, 1, 1, 9] becomes [1, 5].
        std::set<long long> kept;
        for (const auto& e : elements) {
            const auto n = read_whole(e);
            if (n && *n >= 0 && *n <= 6)
                kept.insert(*n);
        }
        Json list = Json::array();
        for (long long d : kept)
            list.push_back(d);
        // A weekly schedule must keep at least one day, or the search in `compute_next_run` would
        // find nothing; Monday is the fallback.
        if (list.empty())
            list.push_back(0);
        out["days"] = list;
    }
    return out;
}

// Any mode other than "change" and "manual" is described by its schedule, so raw or incomplete
// JSON still gets a label, such as "Mon, Wed at 02:00" style text for two days.
QString trigger_label(const QString& mode, const Json& schedule)
{
    if (mode == "change")
        return QStringLiteral("On file change");
    if (mode == "manual")
        return QStringLiteral("Manual");
    const Json s = normalize_schedule(schedule);
    const std::string repeat = s["repeat"].get<std::string>();
    if (repeat == "hourly") {
        const long long h = s["every_hours"].get<long long>();
        return h == 1 ? QStringLiteral("Every hour") : QStringLiteral("Every %1 hours").arg(h);
    }
    const QString time = QString::fromStdString(s["time"].get<std::string>());
    if (repeat == "daily")
        return QStringLiteral("Daily at ") + time;
    std::vector<long long> days;
    for (const auto& d : s["days"])
        days.push_back(d.get<long long>());
    QString label;
    if (days.size() == 7) {
        label = QStringLiteral("Every day");
    } else if (days == std::vector<long long>{0, 1, 2, 3, 4}) {
        label = QStringLiteral("Weekdays");
    } else {
        QStringList names;
        for (long long d : days)
            names << QString::fromLatin1(DAY_NAMES[static_cast<std::size_t>(d)]);
        label = names.join(QStringLiteral(", "));
    }
    return label + QStringLiteral(" at ") + time;
}

// Gives the slot that is due next, which may lie in the past: that means the run is overdue. Modes
// other than "schedule" have no next run. An unreadable `last_run` counts as never run.
std::optional<QDateTime> compute_next_run(const QString& mode, const Json& schedule, const QString& last_run,
                                          std::optional<QDateTime> now_arg)
{
    if (mode != "schedule")
        return std::nullopt;
    const QDateTime now = now_arg ? *now_arg : local_now();
    const std::optional<QDateTime> last = parse_iso(last_run);
    const Json s = normalize_schedule(schedule);
    const std::string repeat = s["repeat"].get<std::string>();
    if (repeat == "hourly") {
        // Without a last run the job is due at once; otherwise the interval counts from that run,
        // not from full hours.
        if (!last)
            return now;
        return last->addSecs(s["every_hours"].get<long long>() * 3600);
    }
    const QString time = QString::fromStdString(s["time"].get<std::string>());
    // A slot missed by more than 23 hours is given up for the next one. Slots are taken from
    // today's date, so this matters only late in the evening: at 23:30 a 00:10 slot is 23 h 20 min
    // old, and the daily result is 00:10 tomorrow.
    const QDateTime limit = now.addSecs(-23 * 3600);
    if (repeat == "daily") {
        QDateTime candidate = _at_time(now, time);
        // A run at or after today's slot has served it. With a 02:00 slot, a last run at 02:00:05
        // today moves on to tomorrow, while one at 01:00 leaves today's slot due.
        if (last && *last >= candidate)
            candidate = candidate.addDays(1);
        if (candidate < limit)
            candidate = candidate.addDays(1);
        return candidate;
    }
    std::set<long long> days;
    for (const auto& d : s["days"])
        days.insert(d.get<long long>());
    // Offset 7 is today's weekday again, needed when it is the only chosen day and its slot is
    // already served: on Monday after the run, days [0] lead to next Monday. Nothing is found only
    // if `last` lies beyond all these slots.
    for (int offset = 0; offset <= 7; ++offset) {
        const QDateTime candidate = _at_time(now.addDays(offset), time);
        if (!days.count(weekday(candidate)))
            continue;
        if (last && *last >= candidate)
            continue;
        if (offset == 0 && candidate < limit)
            continue;
        return candidate;
    }
    return std::nullopt;
}

std::optional<QDateTime> parse_iso(const QString& value)
{
    if (value.isEmpty())
        return std::nullopt;
    // Accepts a date alone or with a time after any single separator; minutes, seconds and a
    // fraction are each optional in turn. A zone offset is matched but not captured, so
    // "07:08:09+02:00" stays 07:08:09.
    static const QRegularExpression re(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:.(\d{2})(?::?(\d{2})(?::?(\d{2})(?:[.,](\d{1,6}))?)?)?)"
                       R"((?:Z|[+-]\d{2}(?::?\d{2}(?::?\d{2}(?:\.\d{1,6})?)?)?)?)?$)"));
    const QRegularExpressionMatch m = re.match(value);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    int ms = 0;
    // Pads the fraction to microseconds before cutting to milliseconds, so ".5" becomes 500000 and
    // then 500 ms, not 5.
    if (!m.captured(7).isEmpty())
        ms = (m.captured(7) + QStringLiteral("000000")).left(6).toInt() / 1000;
    const QTime time(m.captured(4).isEmpty() ? 0 : m.captured(4).toInt(),
                     m.captured(5).isEmpty() ? 0 : m.captured(5).toInt(),
                     m.captured(6).isEmpty() ? 0 : m.captured(6).toInt(), ms);
    // The pattern checks digits only; an hour of 24 or a minute of 60 is rejected here, as
    // impossible dates are above.
    if (!time.isValid())
        return std::nullopt;
    return wall_clock(date, time);
}

QString format_when(const QString& value, std::optional<QDateTime> now)
{
    return format_when(parse_iso(value), now);
}

// The tests run from nearest to farthest, and day words need the calendar date to match as well as
// the distance: at 00:05, a time ten minutes back reads "yesterday 23:55", not "10 min ago". No
// value gives an empty text.
QString format_when(const std::optional<QDateTime>& value, std::optional<QDateTime> now_arg)
{
    if (!value)
        return QString();
    const QDateTime dt = *value;
    const QDateTime now = now_arg ? *now_arg : local_now();
    const double s = now.msecsTo(dt) / 1000.0;
    const QDate d = dt.date();
    if (s > -60 && s < 60)
        return QStringLiteral("now");
    if (s > 0 && s < 86400 && d == now.date())
        return QStringLiteral("today ") + hhmm(dt);
    if (s > 0 && s < 172800 && d == now.date().addDays(1))
        return QStringLiteral("tomorrow ") + hhmm(dt);
    if (s > -86400 && s < 0 && d == now.date()) {
        // Rounds down to full minutes: 90 seconds back is "1 min ago". It cannot reach 0, since
        // anything under a minute was already "now".
        const long long m = static_cast<long long>(std::floor(-s / 60.0));
        if (m < 60)
            return QStringLiteral("%1 min ago").arg(m);
        return QStringLiteral("today ") + hhmm(dt);
    }
    if (s > -172800 && s < 0 && d == now.date().addDays(-1))
        return QStringLiteral("yesterday ") + hhmm(dt);
    // Within seven days either way the weekday name is used; farther off, month and day without a
    // year.
    if (s > -604800 && s < 604800)
        return QString::fromLatin1(DAY_NAMES[static_cast<std::size_t>(weekday(dt))]) + ' ' + hhmm(dt);
    return QString::fromLatin1(kMonths[d.month() - 1]) + ' ' + two(d.day()) + QStringLiteral(", ") + hhmm(dt);
}

}  // namespace crv::jobs
