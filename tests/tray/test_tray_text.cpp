/*
 * Checks the text helpers behind the tray: placeholder filling, ages, remaining time, title
 * splitting, job names, shortening and the escaping of names. They are called directly with fixed
 * input, without a model or an engine. Many cases come in pairs on either side of a limit, so a
 * changed rounding rule or comparison shows at once.
 */
#include "tray/tray_text.h"

#include "support/placeholder_cases.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

using namespace crv::tray;

TEST(TrayVocabulary, BadgesIconsAndVerbs)
{
    // These states carry no badge at all, which is an empty optional and not a colour.
    EXPECT_FALSE(badge_color("idle"));
    EXPECT_FALSE(badge_color("syncing"));
    EXPECT_EQ(*badge_color("attention"), "#e5484d");
    // An unknown kind falls back to the success icon instead of failing.
    EXPECT_EQ(status_icon("nonsense"), std::make_pair(QString("circle-check"), QString("success")));
    EXPECT_EQ(status_icon("problems").first, "alert-triangle");
    EXPECT_EQ(NOTIFY_DEFAULTS.at("problems"), "1");
    EXPECT_EQ(NOTIFY_DEFAULTS.at("finished"), "0");
    EXPECT_EQ(NOTIFY_DEFAULTS.at("vault"), "0");
}

TEST(TrayText, DefaultTrFillsInOrder)
{
    // Both functions run over one shared table, so they cannot drift apart.
    for (const auto& c : crvtest::kPlaceholderCases) {
        QStringList values;
        for (const char* v : c.values)
            values << v;
        EXPECT_EQ(fill_placeholders(c.text, values), c.want) << c.text;
        EXPECT_EQ(default_tr(c.text, values), c.want) << c.text;
    }
}

TEST(TrayText, RelativeTimeBoundaries)
{
    // Minutes round to the nearest, so 45 s is already 1 and 3599 s gives 60. Hours and days round
    // down: 86399 s is still 23 h. A time in the future counts as just now.
    const std::pair<double, const char*> cases[] = {
        {44.9, "just now"}, {45, "1 min ago"},   {89, "1 min ago"},  {90, "2 min ago"},   {3599, "60 min ago"},
        {3600, "1 h ago"},  {86399, "23 h ago"}, {86400, "1 d ago"}, {172799, "1 d ago"}, {-60, "just now"},
    };
    for (auto [secs, want] : cases)
        EXPECT_EQ(relative_time(1000, 1000 + secs), want) << secs;
}

TEST(TrayText, SplitTitle)
{
    // The first word is cut off as the verb even when unknown, and the direction is up unless it
    // is an exact download word, so "download x" goes up. Where the split leaves no name, or a
    // leading space or line break prevents it, the name is the whole title.
    struct C {
        QString title, direction, name, verb;
    } cases[] = {
        {"Upload report.pdf", "up", "report.pdf", "Upload"},
        {"Download Taxes", "down", "Taxes", "Download"},
        {"Restore Photos", "down", "Photos", "Restore"},
        {"Backup Photos", "up", "Photos", "Backup"},
        {"download x", "up", "x", "download"},
        {"Initialize local mirror /Users/a/b", "up", "local mirror /Users/a/b", "Initialize"},
        {"Download   spaced  name  ", "down", "spaced  name", "Download"},
        {"Upload", "up", "Upload", ""},
        {"Upload ", "up", "Upload ", "Upload"},
        {"  Upload x", "up", "Upload x", ""},
        {"Download a\nb", "up", "Download a\nb", ""},
        {"", "up", "", ""},
    };
    for (const C& c : cases) {
        const TitleParts p = split_title(c.title);
        EXPECT_EQ(p.direction, c.direction) << c.title.toStdString();
        EXPECT_EQ(p.name, c.name) << c.title.toStdString();
        EXPECT_EQ(p.verb, c.verb) << c.title.toStdString();
    }
}

TEST(TrayText, EtaAndSpeed)
{
    EXPECT_EQ(_eta_seconds("6m30s"), 390);
    // 2 × 86400 + 3 × 3600 = 183600.
    EXPECT_EQ(_eta_seconds("2d3h"), 183600);
    EXPECT_EQ(_eta_seconds("1.5h"), 5400);
    EXPECT_EQ(_eta_seconds("6 m 30 s"), 390);
    // Weeks are not a known unit, so only the two days count: 172800 s.
    EXPECT_EQ(_eta_seconds("1w2d"), 172800);
    EXPECT_EQ(_eta_seconds("0s"), 0);
    // A number without a unit gives no value, not seconds.
    EXPECT_FALSE(_eta_seconds("12"));
    EXPECT_FALSE(_eta_seconds("-"));

    // Only the unit's spelling changes; 4.2 is not converted. The plain size of 12 MiB is not
    // taken for a speed, as it lacks "/s".
    auto a = parse_speed_eta(QString::fromUtf8("3 of 40 files · 12 MiB · 4.2 MiB/s · ETA 6m"));
    EXPECT_EQ(a.speed, QString("4.2 MB/s"));
    EXPECT_EQ(a.eta, 360);
    auto b = parse_speed_eta("1,234.5 KiB/s");
    EXPECT_EQ(b.speed, QString("1,234.5 KB/s"));
    EXPECT_EQ(parse_speed_eta("512 B/s").speed, QString("512 B/s"));
    EXPECT_FALSE(parse_speed_eta("512 B/s").eta);
    EXPECT_FALSE(parse_speed_eta("12 kB/s").speed);
    EXPECT_FALSE(parse_speed_eta("ETA -").eta);
    EXPECT_FALSE(parse_speed_eta(QString()).speed);
}

TEST(TrayText, EtaTextBoundaries)
{
    EXPECT_EQ(eta_text(std::nullopt), "");
    // Below a minute, negatives included, the wording is fixed. Minutes and hours both round to
    // the nearest, so 5399 s is 1 h and 5400 s is 2 h. There is no step to days.
    const std::pair<double, const char*> cases[] = {
        {-5, "less than a minute left"}, {0, "less than a minute left"}, {59.9, "less than a minute left"},
        {60, "about 1 min left"},        {89.9, "about 1 min left"},     {90, "about 2 min left"},
        {3599, "about 60 min left"},     {3600, "about 1 h left"},       {5399, "about 1 h left"},
        {5400, "about 2 h left"},        {172800, "about 48 h left"},
    };
    for (auto [secs, want] : cases)
        EXPECT_EQ(eta_text(secs), want) << secs;
}

TEST(TrayText, IsoToTime)
{
    // Without an offset the text means local time, so the expected value is built in local time as
    // well.
    const QDateTime local(QDate(2024, 5, 1), QTime(14, 30), Qt::LocalTime);
    EXPECT_EQ(_iso_to_time("2024-05-01T14:30:00"), static_cast<double>(local.toSecsSinceEpoch()));
    const QDateTime midnight(QDate(2024, 5, 1), QTime(0, 0), Qt::LocalTime);
    EXPECT_EQ(_iso_to_time("2024-05-01"), static_cast<double>(midnight.toSecsSinceEpoch()));
    const QDateTime utc(QDate(2024, 5, 1), QTime(12, 30), QTimeZone::utc());
    // 14:30 at +02:00 is 12:30 UTC.
    EXPECT_EQ(_iso_to_time("2024-05-01T14:30:00+02:00"), static_cast<double>(utc.toSecsSinceEpoch()));
    EXPECT_DOUBLE_EQ(*_iso_to_time("2024-05-01 12:30:00.250+00:00"), utc.toSecsSinceEpoch() + 0.25);
    // Only the exact accepted forms pass: a trailing Z, hour 24, a four-digit fraction and a final
    // line break are all refused.
    for (const char* bad : {"", "2024-05-01T14:30:00Z", "yesterday", "2024-13-01", "2024-05-01T24:00",
                            "2024-05-01T14:30:00.1234", "2024-05-01T14:30:00\n"})
        EXPECT_FALSE(_iso_to_time(bad)) << bad;
}

TEST(TrayText, JobNameAndShort)
{
    EXPECT_EQ(_job_name({{"localFolder", "/Users/me/Photos/"}}), "Photos");
    EXPECT_EQ(_job_name({{"localFolder", ""}, {"remoteFolder", "Backups/2024"}}), "2024");
    // The remote folder is used when the local one is empty. "/" is not empty but has no last
    // part, so the application name is used.
    EXPECT_EQ(_job_name({{"localFolder", "/"}, {"remoteFolder", "Backups"}}), "CorvaneSync");
    EXPECT_EQ(_job_name({}), "CorvaneSync");

    const QString ninety(90, 'a');
    EXPECT_EQ(_short(ninety), ninety);
    const QString long91 = QString(91, 'b');
    EXPECT_EQ(_short(long91), QString(89, 'b') + QChar(0x2026));
    EXPECT_EQ(_short("  x \n y\t z  "), "x y z");
    // The cut after 89 characters would end on the space, which is removed before the ellipsis.
    const QString spaced = QString(88, 'c') + " " + QString(10, 'd');
    EXPECT_EQ(_short(spaced), QString(88, 'c') + QChar(0x2026));
    // Characters are code points: a text of 90 emoji is not cut.
    QString emoji;
    // Each emoji takes two UTF-16 units, so the string's size is 180 although it has 90
    // characters.
    for (int i = 0; i < 90; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(_short(emoji), emoji);
}

// Names as the tray shows them: every bidirectional control is written out, nothing else changes.
TEST(TrayText, ShownNameEscapesBidirectionalControls)
{
    // The expected form is a literal backslash, "u" and four hex digits. Arabic letters run right
    // to left too, but are not controls and stay as they are.
    const std::pair<QString, QString> cases[] = {
        {QString::fromUtf8("invoice\u202Efdp.exe"), "invoice\\u202Efdp.exe"},
        {QString::fromUtf8("a\u200Eb\u200Fc\u061Cd"), "a\\u200Eb\\u200Fc\\u061Cd"},
        {QString::fromUtf8("\u2066x\u2069\u202A"), "\\u2066x\\u2069\\u202A"},
        {QString::fromUtf8("Привет, 안녕, مرحبا.txt"), QString::fromUtf8("Привет, 안녕, مرحبا.txt")},
        {"", ""},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(crv::tray::shown_name(name), shown) << name.toStdString();
}
