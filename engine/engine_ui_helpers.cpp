/*
 * Turns saved settings, language files and support details into finished text: rclone flags, JSON,
 * a log name and a mailto address. Nothing is kept between calls, so each language lookup reads
 * the files again. Folders come in rising priority: rows are gathered first to last with later
 * ones overwriting, strings are searched last to first. Rows go by the code inside a file and
 * strings by the file's name, so the two must agree for a listed language to find its texts.
 */
#include "engine/engine_ui_helpers.h"

#include "tray/tray_text.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <map>

namespace crv::ui {
namespace {

// Whole number from a JSON value: numbers cut toward zero, booleans 1/0, or a text that is a whole decimal number.
long long whole(const QJsonValue& v, long long def)
{
    // 8.9 gives 8 and -2.7 gives -2; a value that is not finite falls back to the default.
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return def;
        return static_cast<long long>(std::trunc(d));
    }
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    if (v.isString()) {
        static const QRegularExpression re(R"(^[+-]?[0-9]+$)");
        const QString t = v.toString().trimmed();
        // " 12 " is trimmed and gives 12; "1.5" fails the pattern and gives the default, as does a
        // run of digits too long for the type, which clears ok below.
        if (!re.match(t).hasMatch())
            return def;
        bool ok = false;
        const long long n = t.toLongLong(&ok);
        return ok ? n : def;
    }
    // A missing key arrives here as undefined, which is how the callers' defaults take effect;
    // null, arrays and objects end here too.
    return def;
}

// Decides whether a switch is set, by emptiness and not by meaning: the texts "false" and "0"
// count as on, while a missing key, null, 0 and "" are off.
bool on(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool();
    case QJsonValue::Double:
        return v.toDouble() != 0.0;
    case QJsonValue::String:
        return !v.toString().isEmpty();
    case QJsonValue::Array:
        return !v.toArray().isEmpty();
    case QJsonValue::Object:
        return !v.toObject().isEmpty();
    default:
        return false;
    }
}

}  // namespace

QString advanced_settings_to_args(const QJsonObject& r)
{
    QStringList flags;
    // The defaults are the values every rclone call carries when nothing is saved.
    const auto transfers = std::clamp(whole(r.value("transfers"), 8), 1LL, 32LL);
    // Clamping comes before the comparison: 100 becomes --transfers 32, 0 becomes --transfers 1,
    // and a missing value stays 8 and adds no flag. Checkers and retries work the same way with
    // their own ranges.
    if (transfers != 8)
        flags << QString("--transfers %1").arg(transfers);
    if (on(r.value("limit_enabled"))) {
        // The switch alone is not enough: a missing limit, 0, or 0.5 cut to 0 adds no flag.
        const auto n = whole(r.value("limit_mbps"), 0);
        if (n > 0)
            flags << QString("--bwlimit %1M").arg(n);
    }
    if (on(r.value("optimize_large")))
        flags << "--multi-thread-streams 8 --buffer-size 64M";
    const auto checkers = std::clamp(whole(r.value("checkers"), 16), 1LL, 64LL);
    if (checkers != 16)
        flags << QString("--checkers %1").arg(checkers);
    const auto retries = std::clamp(whole(r.value("retries"), 5), 1LL, 10LL);
    if (retries != 5)
        flags << QString("--retries %1").arg(retries);
    if (on(r.value("max_size_enabled"))) {
        const auto n = whole(r.value("max_size_mb"), 0);
        if (n > 0)
            flags << QString("--max-size %1M").arg(n);
    }
    if (on(r.value("ignore_existing")))
        flags << "--ignore-existing";
    return flags.join(' ');
}

std::optional<QJsonObject> read_language_file(const QString& path, QString* error)
{
    // The one way out for every failure: it logs, fills error when the caller gave one, and
    // returns nothing. On success error is left untouched.
    auto fail = [&](const QString& why) -> std::optional<QJsonObject> {
        qWarning().noquote() << "Could not read language file " + path + ": " + why;
        if (error)
            *error = why;
        return std::nullopt;
    };
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(f.errorString());
    QJsonParseError perr{};
    const auto doc = QJsonDocument::fromJson(f.readAll(), &perr);
    if (perr.error != QJsonParseError::NoError)
        return fail(perr.errorString());
    if (!doc.isObject())
        return fail(QStringLiteral("not a JSON object"));
    // A missing code or one that is not text also reads as empty here, so callers can rely on a
    // usable code.
    if (doc.object().value("code").toString().isEmpty())
        return fail(QStringLiteral("no language code"));
    return doc.object();
}

QJsonArray language_rows(const QStringList& dirs)
{
    // Holds each code once, in the order first met, while rows holds the latest row for it.
    QStringList order;
    std::map<QString, QJsonObject> rows;
    for (const auto& d : dirs) {
        QDir dir(d);
        QStringList names = dir.entryList({"*.json"}, QDir::Files | QDir::NoDotAndDotDot);
        // Sorted by code point, so the result does not hang on locale or directory order. It
        // matters when two files of one folder carry the same code: the later name wins.
        std::sort(names.begin(), names.end(),
                  [](const QString& a, const QString& b) { return a.toStdU32String() < b.toStdU32String(); });
        for (const auto& n : names) {
            const auto o = read_language_file(dir.filePath(n));
            if (!o)
                continue;
            const QString code = o->value("code").toString();
            // Each name falls back on the one before: a file with only the code "de" gets "de" as
            // name and nativeName, and rtl false.
            const QString name = o->value("name").toString(code);
            QJsonObject row{{"code", code},
                            {"name", name},
                            {"nativeName", o->value("nativeName").toString(name)},
                            {"rtl", o->value("rtl").toBool(false)}};
            if (!rows.count(code))
                order << code;
            // The whole row is replaced, not merged: a field left out of the later file does not
            // come from the earlier one.
            rows[code] = row;
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](const QString& a, const QString& b) {
        // When just one side is "en" it goes first; the others compare by lowercased name, and
        // equal names keep the order in which they were found.
        const bool na = a != "en", nb = b != "en";
        if (na != nb)
            return !na;
        return rows[a].value("name").toString().toLower().toStdU32String() <
               rows[b].value("name").toString().toLower().toStdU32String();
    });
    QJsonArray out;
    for (const auto& c : order)
        out.append(rows[c]);
    return out;
}

QString language_strings(const QStringList& dirs, const QString& raw_code)
{
    QString code = raw_code.trimmed();
    // Only an empty code means English. One made of blanks trims to nothing, fails the pattern
    // below and gives "{}".
    if (raw_code.isEmpty())
        code = "en";
    // The code becomes a file name: nothing that leaves the folder.
    static const QRegularExpression safe(R"(^[A-Za-z0-9_-]+$)");
    if (!safe.match(code).hasMatch())
        return "{}";
    for (auto it = dirs.crbegin(); it != dirs.crend(); ++it) {
        const QString path = QDir(*it).filePath(code + ".json");
        if (!QFileInfo::exists(path))
            continue;
        // A file that fails to read is passed over, so a broken de.json in the last folder falls
        // back to an earlier one. A readable file ends the search even with no strings; texts are
        // not mixed between folders.
        const auto o = read_language_file(path);
        if (o)
            return QString::fromUtf8(QJsonDocument(o->value("strings").toObject()).toJson(QJsonDocument::Compact));
    }
    return "{}";
}

std::function<QString(const QString&, const QStringList&)> words_of(const QStringList& dirs, const QString& code)
{
    // Read once and captured by value: the returned function needs neither the files nor the
    // arguments later, and does not see later edits.
    const QVariantMap strings = QJsonDocument::fromJson(language_strings(dirs, code).toUtf8()).object().toVariantMap();
    return [strings](const QString& text, const QStringList& values) {
        // An empty translation counts as none, so the original text is shown.
        const QString own = strings.value(text).toString();
        return crv::tray::fill_placeholders(own.isEmpty() ? text : own, values);
    };
}

bool language_rtl(const QStringList& dirs, const QString& code)
{
    // The code must match exactly; it is not trimmed as in language_strings, and an unknown one
    // counts as left to right.
    for (const QJsonValue& row : language_rows(dirs))
        if (row.toObject().value("code").toString() == code)
            return row.toObject().value("rtl").toBool(false);
    return false;
}

QString support_user_part(const QString& username)
{
    QString u = username.isEmpty() ? QStringLiteral("user") : username;
    u.replace('@', '_').replace('/', '_').replace('\\', '_');
    return u;
}

QString support_log_name(const QString& user_part, const QDateTime& when)
{
    // The time goes down to seconds, so two logs of one user within the same second share a name.
    return "error_log_" + user_part + "_" + when.toString("yyyyMMdd_HHmmss") + ".txt";
}

QString mail_encode(const QString& text)
{
    // Works on UTF-8 bytes and leaves "/" readable: "a b&c/d" becomes "a%20b%26c/d", and a line
    // break becomes %0A.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("/", QByteArray(), '%'));
}

QString support_mail_url(const QString& address, const QString& user_part, bool uploaded, const QString& link_or_path)
{
    const QString subject = "CorvaneSync error log - " + user_part;
    const QString body = uploaded ? "Error log share link (uploaded to my Corvane account):\n" + link_or_path +
                                        "\n\nDescribe what happened here:\n"
                                  : "Log upload failed. The log file is saved locally at:\n" + link_or_path +
                                        "\n\nDescribe what happened here:\n";
    // Subject and body are encoded separately, before joining, so an "&" or "?" inside them cannot
    // begin another mail field. The address goes in as given.
    return "mailto:" + address + "?subject=" + mail_encode(subject) + "&body=" + mail_encode(body);
}

}  // namespace crv::ui
