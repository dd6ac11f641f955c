// File names as rclone's local backend spells them, and back.
#include "rclone/file_tree.h"

#include "base/file_utils.h"

#include <QStringTokenizer>

#include <algorithm>

namespace crv::rclone {

namespace {

constexpr char16_t kQuote = u'\u201b';  // "‛"

// A control character's look-alike: U+2401 to U+241F, and U+2421 for DEL.
bool is_look_alike(char16_t c)
{
    return (c >= 0x2401 && c <= 0x241f) || c == 0x2421;
}

bool is_control(char16_t c)
{
    return (c >= 0x01 && c < 0x20) || c == 0x7f;
}

// Printable ASCII, which rclone spells as it is: most names, told apart without a copy.
bool plain(char16_t c)
{
    return c >= 0x20 && c < 0x7f;
}

}  // namespace

std::optional<QString> rclone_name_of_local(const QByteArray& name)
{
    if (std::all_of(name.cbegin(), name.cend(), [](char c) { return plain(static_cast<unsigned char>(c)); }))
        return QString::fromLatin1(name);
    const QString text = QString::fromUtf8(name);
    // Invalid UTF-8 comes back from rclone as U+FFFD, a name no copy can find.
    if (text.toUtf8() != name)
        return std::nullopt;
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == kQuote)
            return std::nullopt;  // rclone lists it doubled and then cannot open it
        if (is_control(c))
            out += QChar(c == 0x7f ? char16_t(0x2421) : char16_t(0x2400 + c));
        else if (is_look_alike(c))
            out += QString(QChar(kQuote)) + ch;
        else
            out += ch;
    }
    return out;
}

std::optional<QByteArray> local_name_of_rclone(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c == kQuote) {
            if (i + 1 >= name.size() || !is_look_alike(name[i + 1].unicode()))
                return std::nullopt;
            out += name[++i];
        } else if (is_look_alike(c)) {
            out += QChar(c == 0x2421 ? char16_t(0x7f) : char16_t(c - 0x2400));
        } else if (c == 0 || c == '/' || is_control(c)) {
            return std::nullopt;  // this computer would list it under another name
        } else {
            out += QChar(c);
        }
    }
    QByteArray bytes = out.toUtf8();
    if (bytes.size() > crv::MAX_NAME_BYTES)
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> local_path_of_rclone(const QString& rel)
{
    // Printable ASCII names of a file name's length at most, none "." or "..": the path as it is.
    bool simple = !rel.isEmpty() && std::all_of(rel.cbegin(), rel.cend(), [](QChar c) { return plain(c.unicode()); });
    for (const QStringView part : qTokenize(rel, u'/'))
        simple = simple && !part.isEmpty() && part != u"." && part != u".." && part.size() <= crv::MAX_NAME_BYTES;
    if (simple)
        return rel.toLatin1();
    QByteArray out;
    for (const QString& part : rel.split('/')) {
        const std::optional<QByteArray> name = local_name_of_rclone(part);
        if (!name)
            return std::nullopt;
        if (!out.isEmpty())
            out += '/';
        out += *name;
    }
    return out;
}

}  // namespace crv::rclone
