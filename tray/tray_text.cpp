/*
 * Turns transfer titles, progress messages, timestamps and job rows into the short texts the tray
 * shows, and holds the constant tables for states, icons and verbs. Seconds are the common unit:
 * parse_speed_eta hands the ETA word to _eta_seconds and eta_text can word the result, while
 * _iso_to_time yields epoch seconds on the scale of wall_clock, which relative_time expects for
 * both its arguments. The time parsers return no value for text they can't read, so a real zero
 * stays distinct. The functions keep no state between calls apart from regular expressions
 * compiled on first use.
 */
#include "tray/tray_text.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

#include <chrono>
#include <cmath>

namespace crv::tray {

const QString APP_NAME = QStringLiteral("CorvaneSync");
const QStringList ICON_STATES = {"idle", "syncing", "paused", "attention", "vault", "offline"};
const QStringList PRIORITY = {"offline", "attention", "paused", "syncing", "vault", "idle"};
// States without an entry here, "syncing" and "idle", get no badge.
const std::map<QString, QString> BADGE_COLORS = {
    {"paused", "#f2a93b"}, {"attention", "#e5484d"}, {"vault", "#2ecc71"}, {"offline", "#6b7280"}};
const std::map<QString, std::pair<QString, QString>> STATUS_ICONS = {
    {"syncing", {"refresh", "accent"}},         {"idle", {"circle-check", "success"}},
    {"paused", {"player-pause", "warning"}},    {"offline", {"cloud-off", "muted"}},
    {"problems", {"alert-triangle", "danger"}}, {"signed_out", {"lock", "muted"}}};
const std::map<QString, QString> NOTIFY_KEYS = {
    {"problems", "tray_notify_problems"}, {"finished", "tray_notify_finished"}, {"vault", "tray_notify_vault"}};
const std::map<QString, QString> NOTIFY_DEFAULTS = {{"problems", "1"}, {"finished", "0"}, {"vault", "0"}};
const QStringList DOWN_VERBS = {"Download", "Restore"};
const QStringList UPLOAD_VERBS = {"Upload", "Backup", "Sync"};

namespace {
constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;

const QRegularExpression& re_title()
{
    // The dot doesn't match a line feed and the first character must not be a space, so a one-word
    // title or one with leading space doesn't match and split_title then leaves the verb empty.
    static const QRegularExpression re(QStringLiteral("^(\\S+)\\s+(.*)$"), kUnicode);
    return re;
}
const QRegularExpression& re_eta_part()
{
    static const QRegularExpression re(QStringLiteral("(\\d+(?:\\.\\d+)?)\\s*([dhms])"), kUnicode);
    return re;
}
const QRegularExpression& re_speed()
{
    static const QRegularExpression re(QStringLiteral("(\\d[\\d.,]*)\\s*([KMGT]?)i?B/s"), kUnicode);
    return re;
}
const QRegularExpression& re_eta()
{
    static const QRegularExpression re(QStringLiteral("ETA\\s+(\\S+)"), kUnicode);
    return re;
}
}  // namespace

std::optional<QString> badge_color(const QString& state)
{
    auto it = BADGE_COLORS.find(state);
    if (it == BADGE_COLORS.end())
        return std::nullopt;
    return it->second;
}

std::pair<QString, QString> status_icon(const QString& kind)
{
    auto it = STATUS_ICONS.find(kind);
    // The fallback uses at(), so the "idle" entry must stay in the table or an unknown kind would
    // throw.
    return it == STATUS_ICONS.end() ? STATUS_ICONS.at("idle") : it->second;
}

double wall_clock()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

QString fill_placeholders(const QString& text, const QStringList& values)
{
    QString out = text;
    // Values go in by ascending number, so a placeholder inside an inserted value is filled by a
    // later value.
    for (int i = 0; i < values.size(); ++i)
        out.replace(QLatin1Char('%') + QString::number(i + 1), values[i]);
    return out;
}

QString default_tr(const QString& text, const QStringList& values)
{
    return fill_placeholders(text, values);
}

QString relative_time(double then, double now, const TrFn& tr)
{
    double seconds = now - then;
    // A time ahead of now, as after the clock was set back, counts as just now.
    if (seconds < 0)
        seconds = 0;
    if (seconds < 45)
        return tr("just now", {});
    if (seconds < 3600) {
        // Minutes round to the nearest, while hours and days below round down: 100 s gives 2 min,
        // but 7199 s gives 1 h.
        long long m = std::max<long long>(1, static_cast<long long>(std::floor(seconds / 60 + 0.5)));
        return tr("%1 min ago", {QString::number(m)});
    }
    if (seconds < 86400)
        return tr("%1 h ago", {QString::number(static_cast<long long>(std::floor(seconds / 3600)))});
    return tr("%1 d ago", {QString::number(static_cast<long long>(std::floor(seconds / 86400)))});
}

TitleParts split_title(const QString& title)
{
    const QString t = title;
    QString verb;
    QString rest = t;
    if (!t.isEmpty()) {
        auto m = re_title().match(t);
        if (m.hasMatch()) {
            verb = m.captured(1);
            rest = m.captured(2);
        }
    }
    QString name = rest.trimmed();
    // A verb followed only by spaces leaves no name, so the whole title serves as the name while
    // the verb is still returned.
    if (name.isEmpty())
        name = t;
    // Only the verbs in DOWN_VERBS mean "down"; an unknown or empty verb counts as "up".
    return {DOWN_VERBS.contains(verb) ? QStringLiteral("down") : QStringLiteral("up"), name, verb};
}

// Adds up each number and unit pair found: "1h30m" gives 3600 + 1800 = 5400. "0s" gives 0, whereas
// text without a pair gives no value.
std::optional<double> _eta_seconds(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    double total = 0;
    bool any = false;
    auto it = re_eta_part().globalMatch(text);
    while (it.hasNext()) {
        auto m = it.next();
        const QChar unit = m.captured(2).at(0);
        const double factor = unit == 'd' ? 86400 : unit == 'h' ? 3600 : unit == 'm' ? 60 : 1;
        total += m.captured(1).toDouble() * factor;
        any = true;
    }
    if (!any)
        return std::nullopt;
    return total;
}

SpeedEta parse_speed_eta(const QString& text)
{
    SpeedEta out;
    if (text.isEmpty())
        return out;
    auto s = re_speed().match(text);
    // The "i" of a binary unit is matched but not captured, so "12.5 MiB/s" comes out as "12.5
    // MB/s".
    if (s.hasMatch())
        out.speed = QStringLiteral("%1 %2B/s").arg(s.captured(1), s.captured(2));
    auto e = re_eta().match(text);
    if (e.hasMatch())
        out.eta = _eta_seconds(e.captured(1));
    return out;
}

QString eta_text(std::optional<double> seconds, const TrFn& tr)
{
    if (!seconds)
        return QString();
    const double s = *seconds;
    if (s < 60)
        return tr("less than a minute left", {});
    if (s < 3600) {
        long long m = std::max<long long>(1, static_cast<long long>(std::floor(s / 60 + 0.5)));
        return tr("about %1 min left", {QString::number(m)});
    }
    // Rounds to the nearest hour, so 5399 s reads as 1 h and 5400 s as 2 h.
    long long h = std::max<long long>(1, static_cast<long long>(std::floor(s / 3600 + 0.5)));
    return tr("about %1 h left", {QString::number(h)});
}

// Returns epoch seconds. A time with an offset is converted through UTC; one without is taken as
// local time, and a bare date as local midnight. A zone letter such as "Z" isn't accepted and
// gives no value.
std::optional<double> _iso_to_time(const QString& text)
{
    // Date, then one separator of any kind and a time, then an optional offset.
    static const QRegularExpression re(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})"
                                                      "(?:.(\\d{2})(?::(\\d{2})(?::(\\d{2})(?:\\.(\\d{6}|\\d{3}))?)?)?"
                                                      "(?:([+-])(\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{6}))?)?)?)?$"),
                                       QRegularExpression::DotMatchesEverythingOption);
    if (text.isEmpty())
        return std::nullopt;
    auto m = re.match(text);
    // "$" would also accept a final line feed.
    if (!m.hasMatch() || m.capturedEnd(0) != text.size())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    auto num = [&](int group) { return m.captured(group).isEmpty() ? 0 : m.captured(group).toInt(); };
    const int hh = num(4), mm = num(5), ss = num(6);
    const QTime time(hh, mm, ss);
    if (!time.isValid())
        return std::nullopt;
    double frac = 0;
    // Dividing by the digit count makes "250" and "250000" both 0.25.
    if (!m.captured(7).isEmpty())
        frac = m.captured(7).toDouble() / std::pow(10.0, m.captured(7).size());
    if (!m.captured(8).isEmpty()) {
        const int oh = m.captured(9).toInt(), om = m.captured(10).toInt(), os = num(11);
        // The pattern only ensures two digits, so the ranges are checked here.
        if (oh > 23 || om > 59 || os > 59)
            return std::nullopt;
        double off = oh * 3600 + om * 60 + os;
        if (!m.captured(12).isEmpty())
            off += m.captured(12).toDouble() / 1e6;
        if (m.captured(8) == QLatin1String("-"))
            off = -off;
        const QDateTime utc(date, time, QTimeZone::utc());
        // An offset ahead of UTC is subtracted: 03:04:05+02:00 becomes 01:04:05 UTC. The fraction
        // is added last because the Qt value is in whole seconds.
        return static_cast<double>(utc.toSecsSinceEpoch()) - off + frac;
    }
    const QDateTime local(date, time, Qt::LocalTime);
    if (!local.isValid())
        return std::nullopt;
    return static_cast<double>(local.toSecsSinceEpoch()) + frac;
}

// Prefers the local folder and takes its last part: "/data/Photos/" gives "Photos". Trailing
// separators go first, or the part after the last slash would be empty; a path of separators alone
// gives APP_NAME.
QString _job_name(const QVariantMap& row)
{
    QString p;
    const QString local = row.value("localFolder").toString();
    const QString remote = row.value("remoteFolder").toString();
    if (!local.isEmpty())
        p = local;
    else if (!remote.isEmpty())
        p = remote;
    while (!p.isEmpty() && (p.endsWith('/') || p.endsWith('\\')))
        p.chop(1);
    if (p.isEmpty())
        return APP_NAME;
    const int slash = p.lastIndexOf('/');
    return slash < 0 ? p : p.mid(slash + 1);
}

// Counts code points, not UTF-16 units, so a cut can't split a surrogate pair. The ellipsis is
// part of the limit: at 90, up to 89 code points are kept. The limit must be at least 1, since
// fromUcs4 reads a length of -1 as zero-terminated input.
QString _short(const QString& text, int limit)
{
    const QString t = text.simplified();
    const QList<uint> cps = t.toUcs4();
    if (cps.size() <= limit)
        return t;
    QString head = QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), limit - 1);
    while (!head.isEmpty() && head.back().isSpace())
        head.chop(1);
    return head + QChar(0x2026);
}

QStringList split_lines(const QString& text)
{
    // CRLF stands first so that the pair counts as one break. Empty parts are kept: "a\n" gives
    // "a" and an empty string.
    static const QRegularExpression re(
        QStringLiteral("\\r\\n|[\\n\\r\\x{0B}\\x{0C}\\x{1C}\\x{1D}\\x{1E}\\x{85}\\x{2028}\\x{2029}]"));
    return text.split(re);
}

QString shown_name(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            out += QStringLiteral("\\u") + QString::number(uint(u), 16).toUpper().rightJustified(4, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

}  // namespace crv::tray
