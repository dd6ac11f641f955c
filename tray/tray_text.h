#pragma once
// Words, tables and small text helpers shared by the tray status model and
// the tray icon and menu.
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace crv::tray {

// Translate function: an English key and its values (already written as text).
using TrFn = std::function<QString(const QString& key, const QStringList& values)>;
// Clock: seconds since the epoch.
using ClockFn = std::function<double()>;

extern const QString APP_NAME;
extern const QStringList ICON_STATES;
extern const QStringList PRIORITY;
extern const std::map<QString, QString> BADGE_COLORS;
extern const std::map<QString, std::pair<QString, QString>> STATUS_ICONS;
extern const std::map<QString, QString> NOTIFY_KEYS;
extern const std::map<QString, QString> NOTIFY_DEFAULTS;
extern const QStringList DOWN_VERBS;
extern const QStringList UPLOAD_VERBS;

// The badge colour of a state, or nothing for a state without a badge.
std::optional<QString> badge_color(const QString& state);
// The (icon name, colour role) of a status kind; unknown kinds draw as "idle".
std::pair<QString, QString> status_icon(const QString& kind);

double wall_clock();

// The one placeholder filler of the app (the window's i18n.fill follows the same rule): for
// i = 1, 2, ... every "%i" of the text so far becomes the i-th value, so "%10" with "a" gives "a0";
// placeholders without a value stay as written.
QString fill_placeholders(const QString& text, const QStringList& values);

QString default_tr(const QString& text, const QStringList& values = {});
inline TrFn default_tr_fn()
{
    return [](const QString& k, const QStringList& v) { return default_tr(k, v); };
}

QString relative_time(double then, double now, const TrFn& tr = default_tr_fn());

// A name as the tray shows it, by the window's rule: bidirectional controls (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069) are written as \uXXXX, so a right-to-left override
// cannot disguise an extension. Only the shown text changes.
QString shown_name(const QString& name);

struct TitleParts {
    QString direction;
    QString name;
    QString verb;
};
TitleParts split_title(const QString& title);

std::optional<double> _eta_seconds(const QString& text);

struct SpeedEta {
    std::optional<QString> speed;
    std::optional<double> eta;
};
SpeedEta parse_speed_eta(const QString& text);

QString eta_text(std::optional<double> seconds, const TrFn& tr = default_tr_fn());

std::optional<double> _iso_to_time(const QString& text);

QString _job_name(const QVariantMap& row);

QString _short(const QString& text, int limit = 90);

// Splits at the line breaks of the conventions (LF, CR, CRLF, VT, FF, FS, GS,
// RS, NEL, LS, PS).
QStringList split_lines(const QString& text);

}  // namespace crv::tray
