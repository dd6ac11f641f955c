/*
 * Reads and rewrites the sections of rclone's configuration text, and turns an account's user name
 * into a section name that fits there. One header test, is_header, serves the writer and both
 * readers, so they agree on where a section starts and what it is called. Writing goes in one
 * pass: the input is checked, the old file is read whole, the new text is built in memory with the
 * one section swapped, and the result replaces the file. The functions keep no data between calls,
 * and nothing here locks the file between reading and replacing it.
 */
#include "rclone/rclone_config.h"

#include "base/atomic_file.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace crv::rclone {
namespace {

// Trimming first lets indented headers and CRLF line ends through: "[ work ]\r" gives the name
// "work". `name` is written only when the answer is true.
bool is_header(const QByteArray& line, QByteArray* name = nullptr)
{
    const QByteArray t = line.trimmed();
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return false;
    if (name)
        *name = t.mid(1, t.size() - 2).trimmed();
    return true;
}

// Values are written unescaped, one to a line, so a line break inside one would start a new key or
// even a new section.
bool clean_value(const QString& v)
{
    return !v.contains('\n') && !v.contains('\r') && !v.contains(QChar(0));
}

}  // namespace

QString remote_section_name(const QString& prefix, const QString& username)
{
    // rclone 1.60 remote names: ASCII letters, digits, "_", "-", "." and inner spaces.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]+( +[A-Za-z0-9_.-]+)*$"));
    if (plain.match(username).hasMatch())
        return prefix + username;
    // An example: "a@b" becomes "a_b_" and ten hex digits, while the user name "a_b" was returned
    // above unchanged. A space is replaced too on this path, so "a b@c" starts with "a_b_c_".
    QString kept;
    bool replaced = false;
    for (const QChar c : username) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                             u == u'_' || u == u'-' || u == u'.';
        kept += allowed ? c : QChar(u'_');
        replaced = replaced || !allowed;
    }
    if (!replaced)
        return prefix + kept;
    // The digest covers the exact name, not `kept`, so "a@b" and "a#b", which both reduce to
    // "a_b", get different endings.
    const QByteArray digest = QCryptographicHash::hash(username.toUtf8(), QCryptographicHash::Sha256).toHex();
    return prefix + kept + '_' + QString::fromLatin1(digest.left(10));
}

QString config_user_name_problem(const QString& username)
{
    if (username.isEmpty())
        return QStringLiteral("The user name is empty.");
    if (!clean_value(username))
        return QStringLiteral("The user name holds a line break, which the rclone configuration cannot take.");
    return QString();
}

bool write_config_section(const QString& path, const QString& section, const ConfigValues& values, QString& error)
{
    // All input is checked before the disk is touched, so a refusal leaves no new folder and the
    // old file as it was.
    if (section.isEmpty() || !clean_value(section) || section.contains('[') || section.contains(']')) {
        error = QStringLiteral("Invalid remote name");
        return false;
    }
    for (const auto& kv : values) {
        if (!clean_value(kv.first) || !clean_value(kv.second)) {
            error = QStringLiteral("Invalid configuration value");
            return false;
        }
    }
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        error = QStringLiteral("Could not create the folder of ") + path;
        return false;
    }

    QByteArray existing;
    {
        QFile f(path);
        if (f.exists() && f.open(QIODevice::ReadOnly))
            existing = f.readAll();
    }
    QByteArray block = '[' + section.toUtf8() + "]\n";
    for (const auto& kv : values)
        block += kv.first.toUtf8() + " = " + kv.second.toUtf8() + '\n';

    QByteArray out;
    bool replaced = false, skipping = false;
    // The new block takes the place of the first section with this name; later sections of the
    // same name are dropped with their lines. Blank lines go as well, and one is put back before
    // the headers of other sections.
    for (const QByteArray& line : existing.split('\n')) {
        QByteArray name;
        if (is_header(line, &name)) {
            skipping = (name == section.toUtf8());
            if (skipping) {
                if (!replaced)
                    out += block;
                replaced = true;
                continue;
            }
            if (!out.isEmpty() && !out.endsWith("\n\n"))
                out += '\n';
        }
        if (skipping)
            continue;
        if (line.trimmed().isEmpty())
            continue;
        out += line + '\n';
    }
    if (!replaced) {
        if (!out.isEmpty())
            out += '\n';
        out += block;
    }

    std::string why;
    if (!crv::write_file_atomically(QFile::encodeName(info.absoluteFilePath()).toStdString(), out.toStdString(), why)) {
        error = QStringLiteral("Could not write ") + path + ": " + QString::fromLocal8Bit(why.c_str());
        return false;
    }
    return true;
}

ConfigValues read_config_section(const QString& path, const QString& section)
{
    ConfigValues out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    bool inside = false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        QByteArray name;
        if (is_header(line, &name)) {
            inside = (name == section.toUtf8());
            continue;
        }
        // Only the first "=" divides, so "pass = a=b" gives "pass" and "a=b". A line that begins
        // with "=" has no key and is passed over.
        const qsizetype eq = line.indexOf('=');
        if (inside && eq > 0)
            out.append({QString::fromUtf8(line.left(eq).trimmed()), QString::fromUtf8(line.mid(eq + 1).trimmed())});
    }
    return out;
}

std::map<QByteArray, QList<QByteArray>> config_section_lines(const QByteArray& text)
{
    std::map<QByteArray, QList<QByteArray>> out;
    // Points into the map, whose entries stay put when others are added. It is null until the
    // first header, so lines above that are left out. A repeated header continues the same list,
    // and a section without lines still gets an empty one.
    QList<QByteArray>* at = nullptr;
    for (const QByteArray& raw : text.split('\n')) {
        QByteArray name;
        if (is_header(raw, &name)) {
            at = &out[name];
            continue;
        }
        const QByteArray line = raw.trimmed();
        if (at && !line.isEmpty() && line.front() != '#' && line.front() != ';')
            *at << line;
    }
    return out;
}

}  // namespace crv::rclone
