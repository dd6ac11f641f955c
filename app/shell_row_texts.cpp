/*
 * Turns one listing row, with the window's words, colours and locale, into finished texts,
 * colours, an icon name and badges that can be drawn without further choices. shown_row drives it:
 * the raw name goes to the kind, label and colour helpers, the time and size to the formatters,
 * and the sharing state is worked out once for both the access pill and the badges. Kinds are
 * judged by the raw name, while the name put on show has its direction controls written out.
 * Between calls only static patterns, the word list and a cache of day formats are kept.
 */
#include "app/shell_row_texts.h"

#include "app/shell_paint.h"
#include "base/file_kinds.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace crv {

namespace {

// The view carries its own length, so that is passed along rather than relying on a closing zero.
// The QString owns its copy and may outlive the row.
QString qt_text(const RowText& t)
{
    const std::string_view v = t.view();
    return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

// A key without a translation comes back as itself, so an incomplete set of words shows English
// rather than a blank.
QString word(const ShellRowContext& c, const QString& key)
{
    return c.words.value(key, key);
}

// The kind of a file by the text after its name's last dot (CorFileKinds.fileKind): unlike
// file_kind, a name that starts with its only dot has an extension.
FileKind script_kind(const QString& name)
{
    // Only the last dot counts: "a.tar.gz" is looked up as "gz", and ".pdf" as "pdf". A name
    // without a dot, or with nothing after its last one, is of kind other.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || dot + 1 >= name.size())
        return FileKind::other;
    return kind_of_extension(name.mid(dot + 1).toLower().toStdString());
}

enum class Office { doc, sheet, slides };

// Whatever is not a listed sheet or slides extension counts as doc, even a name with no extension,
// so the answer means something only after script_kind has said office.
Office office_flavour(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (ext == u"xls" || ext == u"xlsx" || ext == u"ods")
        return Office::sheet;
    if (ext == u"ppt" || ext == u"pptx" || ext == u"odp")
        return Office::slides;
    return Office::doc;
}

QString kind_icon(const ServiceRow& r, const QString& name)
{
    // Tested before the name, so a folder called "photos.jpg" keeps the folder icon.
    if (r.is_dir)
        return QStringLiteral("folder");
    switch (script_kind(name)) {
    case FileKind::image:
        return QStringLiteral("image");
    case FileKind::video:
        return QStringLiteral("video");
    case FileKind::audio:
        return QStringLiteral("music");
    case FileKind::pdf:
        return QStringLiteral("doc");
    case FileKind::office:
        switch (office_flavour(name)) {
        case Office::sheet:
            return QStringLiteral("sheet");
        case Office::slides:
            return QStringLiteral("slides");
        case Office::doc:
            break;
        }
        return QStringLiteral("doc");
    case FileKind::text:
        return QStringLiteral("text");
    case FileKind::archive:
        return QStringLiteral("archive");
    case FileKind::other:
        break;
    }
    return QStringLiteral("file");
}

// The English label under a file's name (CorFileKinds.kindLabel).
QString kind_label(const QString& name)
{
    // The result is an English key, not yet the window's text: shown_row passes it through word.
    const FileKind kind = script_kind(name);
    switch (kind) {
    case FileKind::pdf:
        return QStringLiteral("PDF document");
    case FileKind::office:
        switch (office_flavour(name)) {
        case Office::sheet:
            return QStringLiteral("Spreadsheet");
        case Office::slides:
            return QStringLiteral("Presentation");
        case Office::doc:
            break;
        }
        return QStringLiteral("Document");
    default:
        break;
    }
    // The other kinds use the name kind_name gives them. If that name is missing from the window's
    // words, it shows in English.
    const std::string_view n = kind_name(kind);
    return QString::fromLatin1(n.data(), static_cast<qsizetype>(n.size()));
}

// `base` tinted towards `color` by `share`, each channel rounded (CorFileKinds.mix).
QColor mixed(const QColor& base, const QColor& color, double share)
{
    // A share of 0 keeps the base and 1 gives the colour. Red (255, 0, 0) into white at 0.16 keeps
    // red at 255, while green and blue become 255 * 0.84 = 214.2, so 214.
    const auto channel = [share](int b, int c) {
        return static_cast<int>(shell_paint::script_round(b * (1 - share) + c * share));
    };
    return QColor(channel(base.red(), color.red()), channel(base.green(), color.green()),
                  channel(base.blue(), color.blue()));
}

// Glyph and tile colours (CorFileKinds.tone).
void tone(const ServiceRow& r, const QString& name, const ShellRowContext& c, QColor& glyph, QColor& tile)
{
    const bool dark = c.dark;
    if (r.is_dir) {
        // A folder's own colour counts only as # and six hex digits. An empty text, a short form
        // or a colour name falls through to the default pair below.
        static const QRegularExpression six(QStringLiteral("^#[0-9a-fA-F]{6}$"));
        const QString color = qt_text(r.color);
        if (six.match(color).hasMatch()) {
            glyph = QColor(color);
            // The tile follows the folder's own colour, so the two always match; a dark surface
            // takes a larger share of it.
            tile = mixed(c.surface, glyph, dark ? 0.22 : 0.16);
            return;
        }
        glyph = QColor(dark ? "#f5b942" : "#f0a020");
        tile = QColor(dark ? "#3a2f12" : "#fff1da");
        return;
    }
    switch (script_kind(name)) {
    case FileKind::image:
        glyph = QColor(dark ? "#f472b6" : "#db2777");
        tile = QColor(dark ? "#3a1c33" : "#fce7f3");
        return;
    case FileKind::video:
        glyph = QColor(dark ? "#a78bfa" : "#6d4be8");
        tile = QColor(dark ? "#2a2250" : "#ece7ff");
        return;
    case FileKind::audio:
        glyph = QColor(dark ? "#2dd4bf" : "#0f8a7e");
        tile = QColor(dark ? "#0f2f2d" : "#d8f4ef");
        return;
    case FileKind::pdf:
    case FileKind::office:
    case FileKind::text:
        glyph = QColor(dark ? "#7fb2ff" : "#2457c5");
        tile = QColor(dark ? "#172a4d" : "#dfe9ff");
        return;
    // Archives and unknown kinds take the window's own muted colours instead of a fixed pair.
    default:
        glyph = c.muted;
        tile = c.surface_alt;
        return;
    }
}

// An unset flag counts as off. Where unset and 0 must differ, as for a file in shared_now, the
// caller tests has_value itself.
bool flag_on(const RowFlag& f)
{
    return f.value_or(false);
}

// CorFileKinds' flags of a row, read from the fields its window form is written from.
bool encrypted(const ServiceRow& r)
{
    // Folders and files say this in different fields: a folder by its Vault flag, a file by having
    // a wrapped key at all.
    return r.is_dir ? flag_on(r.in_vault) : !r.wrapped_key.empty();
}
// listed_public has opposite senses for folders and files, so is_dir must be tested first. A file
// without a value counts as private, not as 0.
bool shared_now(const ServiceRow& r)
{
    if (r.is_dir)
        return flag_on(r.shared) || flag_on(r.listed_public);
    // A file's `public` is its only-me flag: 0 is shared.
    return r.listed_public.has_value() && !*r.listed_public;
}
bool upload_link(const ServiceRow& r)
{
    return r.is_dir && (flag_on(r.folder_filedrop) || flag_on(r.filedrop));
}

// Seconds left on the link, or -1 without an end (CorFileKinds.expirySecondsRaw).
double seconds_left(const ServiceRow& r, double now_ms)
{
    if (!r.link_expires_in)
        return -1;
    // link_expires_in was counted at t0, which is in milliseconds like now_ms, so the whole
    // seconds since then come off: 120 at t0 leaves 90 after 30.5 seconds. Without a t0 the count
    // is taken as it stands.
    const double t0 = static_cast<double>(r.link_expiry_t0);
    const double elapsed = t0 > 0 ? std::floor((now_ms - t0) / 1000) : 0;
    // An end that has passed stops at 0, which keeps -1 free to mean a link without an end.
    return std::max(0.0, static_cast<double>(*r.link_expires_in) - elapsed);
}

// The script's day of a date with a time (the ECMAScript date-time form: local without an
// offset), read as the script engine reads it; false for a text it does not take whole.
bool script_date_time(const QString& text, QDate& day)
{
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\\.([0-9]+))?)?"
                       "(Z|[+-][0-9]{2}:[0-9]{2})?$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    // A part that is absent is captured as an empty text, which toInt turns into 0, so a time
    // without seconds needs no case of its own.
    const int month = m.captured(2).toInt(), date = m.captured(3).toInt(), hour = m.captured(4).toInt(),
              minute = m.captured(5).toInt(), second = m.captured(6).toInt();
    const bool fraction = !m.captured(7).isEmpty() && m.captured(7).toInt() != 0;
    // Hour 24 is let through only as exactly 24:00:00, the midnight that closes a day. The day is
    // held to 31 whatever the month.
    if (month < 1 || month > 12 || date < 1 || date > 31 || hour > 24 || minute > 59 || second > 59 ||
        (hour == 24 && (minute > 0 || second > 0 || fraction)))
        return false;
    // A day past its month's end runs on into the next, as the script's dates do.
    QDateTime at(QDate(m.captured(1).toInt(), month, 1).addDays(date - 1), QTime(0, 0));
    // By now 2026-02-31 has become 3 March, counted from the first of its month; the time of day
    // is added on top.
    at = at.addSecs(hour * 3600 + minute * 60 + second);
    const QString zone = m.captured(8);
    // Without an offset the text is already local time, so its own date is the answer.
    if (zone.isEmpty()) {
        day = at.date();
        return true;
    }
    QDateTime utc(at.date(), at.time(), QTimeZone::utc());
    if (zone != u"Z") {
        // An offset ahead of UTC is taken off to reach UTC: 2026-10-05T01:00+02:00 is 23:00 UTC on
        // 4 October. The day is then read in the system's time zone, which can move it again.
        const int offset = (zone.mid(1, 2).toInt() * 60 + zone.mid(4, 2).toInt()) * 60;
        utc = utc.addSecs(zone[0] == u'+' ? -offset : offset);
    }
    day = utc.toLocalTime().date();
    return true;
}

// The day as the language writes it in its long form, without the weekday and with a short
// month (CorFileKinds.dayFormat).
QString day_format(const QLocale& locale)
{
    // One entry for each locale name, kept while the program runs. The hash has no lock, so calls
    // are expected from one thread.
    static QHash<QString, QString> made;
    const QString name = locale.name();
    const auto it = made.constFind(name);
    if (it != made.constEnd())
        return *it;
    // The script's white space.
    static const QString space = QStringLiteral("\\s\\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
                                                "\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
    // The weekday goes together with what separates it from the next field: "dddd, MMMM d, yyyy"
    // leaves "MMMM d, yyyy", which the month step below turns into "MMM d, yyyy".
    static const QRegularExpression leading(QStringLiteral("^dddd[^dMy']*"));
    // For languages that write the weekday last. Only white space and commas, the Arabic one
    // included, are taken along, so a full stop that belongs to the day stays.
    static const QRegularExpression trailing(QStringLiteral("[%1,\\x{060C}]*dddd$").arg(space));
    static const QRegularExpression around(QStringLiteral("^[%1]+|[%1]+$").arg(space));
    QString f = locale.dateFormat(QLocale::LongFormat);
    f = f.startsWith(QStringLiteral("dddd")) ? f.remove(leading) : f.remove(trailing);
    const qsizetype month = f.indexOf(QStringLiteral("MMMM"));
    // Four letters are the full month name and three its short form. A format without the full
    // name is left as it is.
    if (month >= 0)
        f.replace(month, 4, QStringLiteral("MMM"));
    f.remove(around);
    made.insert(name, f);
    return f;
}

}  // namespace

// The English text is itself the lookup key, so an entry must match the text given to word letter
// for letter, "%1" included.
const QStringList& shell_row_words()
{
    static const QStringList words{
        QStringLiteral("Folder"),      QStringLiteral("File"),        QStringLiteral("Image"),
        QStringLiteral("Video"),       QStringLiteral("Audio"),       QStringLiteral("PDF document"),
        QStringLiteral("Document"),    QStringLiteral("Spreadsheet"), QStringLiteral("Presentation"),
        QStringLiteral("Text"),        QStringLiteral("Archive"),     QStringLiteral("Shared"),
        QStringLiteral("Private"),     QStringLiteral("S3"),          QStringLiteral("less than a minute left"),
        QStringLiteral("%1 min left"), QStringLiteral("1 hour left"), QStringLiteral("%1 hours left"),
        QStringLiteral("1 day left"),  QStringLiteral("%1 days left")};
    return words;
}

// Direction controls reorder the characters around them, so a name could seem to end in another
// extension than its real one. Written out, U+202E shows as six plain characters. All of them fit
// in one UTF-16 unit, so going unit by unit misses none.
QString shown_name(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar ch : name) {
        const char16_t u = ch.unicode();
        const bool control =
            u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        // Padding keeps four digits: 0x061C would otherwise come out as "61C".
        if (control)
            out += QStringLiteral("\\u") + QString::number(u, 16).toUpper().rightJustified(4, u'0');
        else
            out += ch;
    }
    return out;
}

QString whole_number(double value, const QLocale& locale)
{
    // The locale puts in its group separators by itself, so they are taken out afterwards: 1234 in
    // English is first "1,234", then "1234".
    QString text = locale.toString(value, 'f', 0);
    const QString group = locale.groupSeparator();
    return group.isEmpty() ? text : text.remove(group);
}

QString size_text(std::int64_t bytes, const QLocale& locale)
{
    const auto number = [&locale](double v, int decimals) {
        QString text = locale.toString(v, 'f', decimals);
        const QString group = locale.groupSeparator();
        return group.isEmpty() ? text : text.remove(group);
    };
    // A negative size is shown as 0 B.
    double n = static_cast<double>(bytes);
    if (n < 0)
        n = 0;
    if (n < 1024)
        return number(shell_paint::script_round(n), 0) + QStringLiteral(" B");
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    int u = 0;
    // The unit is settled before rounding: 1536 becomes 1.5 KB, and 1048575 stays in KB and reads
    // 1024.0. The limit of 5 keeps the index inside the table, so larger sizes stay in PB.
    while (n >= 1024 && u < 5) {
        n /= 1024;
        ++u;
    }
    // TB and PB get two decimals, since one step of a tenth is large there.
    return number(n, u >= 4 ? 2 : 1) + u' ' + QLatin1String(units[u]);
}

QString modified_text(const QString& text, const QLocale& locale)
{
    if (text.isEmpty())
        return QStringLiteral("\u2014");
    // Only the start of the text has to be a date; what follows is looked at by script_date_time.
    static const QRegularExpression day(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2}))?)?"));
    const QRegularExpressionMatch m = day.match(text);
    if (!m.hasMatch())
        return text.left(16);
    // A month or a day out of range runs on, as the script's dates do.
    const QDate given =
        QDate(m.captured(1).toInt(), 1, 1).addMonths(m.captured(2).toInt() - 1).addDays(m.captured(3).toInt() - 1);
    // The written date stands unless the time can be read in full. Only then may an offset move
    // the day to its neighbour.
    QDate shown = given;
    if (m.hasCaptured(4)) {
        // script_date_time wants a T between date and time, so "2026-10-05 14:30" has its first
        // space replaced before it is tried.
        QString joined = text;
        const qsizetype space = joined.indexOf(u' ');
        if (space >= 0)
            joined[space] = u'T';
        if (!script_date_time(joined, shown))
            shown = given;
    }
    return locale.toString(shown, day_format(locale));
}

QString expiry_text(double seconds, const ShellRowContext& c)
{
    const auto filled = [&c](const char* key, double n) {
        return word(c, QLatin1String(key)).replace(QStringLiteral("%1"), whole_number(n, c.locale));
    };
    if (seconds < 60)
        return word(c, QStringLiteral("less than a minute left"));
    // Minutes are rounded up, hours and days down from those minutes. 61 seconds make 2 minutes,
    // 3541 seconds already make 60 and so "1 hour left", and 119 minutes are still 1 hour.
    const double m = std::floor((seconds + 59) / 60);
    if (m < 60)
        return filled("%1 min left", m);
    if (m < 1440) {
        const double h = std::floor(m / 60);
        return h == 1 ? word(c, QStringLiteral("1 hour left")) : filled("%1 hours left", h);
    }
    const double d = std::floor(m / 1440);
    return d == 1 ? word(c, QStringLiteral("1 day left")) : filled("%1 days left", d);
}

ShownRow shown_row(const ServiceRow& r, const ShellRowContext& c)
{
    ShownRow out;
    // A trash entry's window form holds none of the sharing, Vault and picture fields.
    const bool listed = r.kind != RowKind::Trash;
    const QString name = qt_text(r.name);
    out.name = shown_name(name);
    out.sub = word(c, r.is_dir ? QStringLiteral("Folder") : kind_label(name));
    out.modified = modified_text(qt_text(r.time), c.locale);
    out.size = r.is_dir ? QStringLiteral("\u2014") : size_text(r.size, c.locale);
    tone(r, name, c, out.glyph, out.tile);
    out.icon = kind_icon(r, name);
    out.icon_size = r.is_dir ? 18 : 16;
    out.filled = r.is_dir;
    const bool locked = listed && encrypted(r);
    // An encrypted file keeps its kind's icon even when a local picture is named for it.
    if (listed && !r.is_dir && !locked && !r.thumbnail_local.empty())
        out.thumbnail = qt_text(r.thumbnail_local);

    const bool shared = listed && shared_now(r);
    // Both an ended link (0) and one without an end (-1) give 0 here, so both show as plain
    // Shared. Below, left > 0 is the single test for an end worth telling.
    const double left = shared ? std::max(0.0, seconds_left(r, c.now_ms)) : 0;
    // Less than a day is told in the warning colours. With 86399 seconds the text reads "1 day
    // left" and is already amber.
    const bool amber = left > 0 && left < 86400;
    const QString ends = left > 0 ? expiry_text(left, c) : QString();
    out.access_text = left > 0 ? ends : word(c, shared ? QStringLiteral("Shared") : QStringLiteral("Private"));
    out.access_fill = left > 0 ? (amber ? c.warning_soft : c.accent_soft) : (shared ? c.success_soft : c.surface_alt);
    out.access_ink = left > 0 ? (amber ? c.warning : c.accent) : (shared ? c.success : c.muted);

    // Badges are drawn in the order they are added, so the order of the tests below is the order
    // on screen.
    const auto icon = [&out](const char* name, int size, const QColor& color) {
        ShownBadge b;
        b.icon = QLatin1String(name);
        b.size = size;
        b.color = color;
        out.badges.push_back(b);
    };
    const auto pill = [&out](const QString& text, const QColor& fill, const QColor& ink) {
        ShownBadge b;
        b.kind = ShownBadge::Pill;
        b.text = text;
        b.fill = fill;
        b.color = ink;
        out.badges.push_back(b);
    };
    if (locked)
        icon("shield-check", 13, c.success);
    // Listed while the service could not say whether it is in a Vault.
    if (r.vault_unknown && !locked)
        icon("shield", 13, c.warning);
    if (listed && !r.password.empty())
        icon("lock", 12, c.muted);
    if (listed && upload_link(r))
        icon("upload", 12, c.muted);
    // With the Access column on show its pill already tells the end, so the badge would say it
    // twice.
    if (!c.access_column && left > 0) {
        ShownBadge b;
        b.kind = ShownBadge::Text;
        b.text = ends;
        b.color = amber ? c.warning : c.muted;
        out.badges.push_back(b);
    }
    // The number does not go below 2: a version_no of 0 or 1 still reads v2 once versions is above
    // 0.
    if (listed && c.versions_offered && !r.is_dir && r.versions > 0)
        pill(QStringLiteral("v%1").arg(std::max<std::int64_t>(2, r.version_no)), c.accent_soft, c.accent);
    if (listed && r.is_dir && r.bucket)
        pill(word(c, QStringLiteral("S3")), c.warning_soft, c.warning);
    return out;
}

}  // namespace crv
