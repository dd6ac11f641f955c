/*
 * Answers questions about file names, turns decrypted bytes into text and picks local paths. The
 * extension sets are filled once, at program start, from crv::file_kind_table, while lookups by
 * name go straight to crv. decode_text tries strict, utf16 and cp1252 in that order; a decoder
 * that can't accept the bytes gives nothing, which passes them on to the next. _unique_path
 * shortens a long name before crv::unique_path sees it.
 */
#include "vault_ui/file_kinds.h"

#include "base/file_kinds.h"
#include "base/local_names.h"
#include "vault/batch.h"

#include <QList>
#include <QStringDecoder>

namespace cor_vault_qt {

namespace {

// A kind with no row in the table gives an empty set; of several rows for one kind, the first
// would count.
std::set<std::string> extensions_of(crv::FileKind kind)
{
    for (const auto& [k, exts] : crv::file_kind_table())
        if (k == kind)
            return std::set<std::string>(exts.begin(), exts.end());
    return {};
}

}  // namespace

const std::set<std::string> IMAGE_EXTS = extensions_of(crv::FileKind::image);
const std::set<std::string> VIDEO_EXTS = extensions_of(crv::FileKind::video);
const std::set<std::string> AUDIO_EXTS = extensions_of(crv::FileKind::audio);
const std::set<std::string> TEXT_EXTS = extensions_of(crv::FileKind::text);

std::string extension_of(std::optional<std::string_view> name)
{
    return crv::file_extension(name.value_or(""));
}

std::string kind_of(std::optional<std::string_view> name)
{
    switch (crv::file_kind(name.value_or(""))) {
    case crv::FileKind::image:
        return "image";
    case crv::FileKind::video:
        return "video";
    case crv::FileKind::audio:
        return "audio";
    case crv::FileKind::text:
        return "text";
    default:
        return "other";
    }
}

namespace {

std::optional<QString> strict(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes an error instead of input to be
    // continued.
    QStringDecoder d(encoding, QStringConverter::Flag::Stateless);
    // decode does its work when converted to QString, so hasError means nothing before this line.
    QString out = d.decode(bytes);
    if (d.hasError())
        return std::nullopt;
    return out;
}

// Without a byte-order mark the bytes are read as little-endian: 41 00 becomes U+0041. An odd
// length or an unpaired surrogate rejects the input.
std::optional<QString> utf16(QByteArrayView b)
{
    if (b.size() % 2)
        return std::nullopt;
    bool little = true;
    if (b.size() >= 2 && uchar(b[0]) == 0xFF && uchar(b[1]) == 0xFE) {
        b = b.sliced(2);
    } else if (b.size() >= 2 && uchar(b[0]) == 0xFE && uchar(b[1]) == 0xFF) {
        little = false;
        b = b.sliced(2);
    }
    QString out;
    out.reserve(b.size() / 2);
    for (qsizetype i = 0; i < b.size(); i += 2) {
        const char16_t u =
            little ? char16_t(uchar(b[i]) | uchar(b[i + 1]) << 8) : char16_t(uchar(b[i]) << 8 | uchar(b[i + 1]));
        out.append(QChar(u));
    }
    // Every surrogate must be paired.
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate())
            ++i;
        else if (out[i].isSurrogate())
            return std::nullopt;
    }
    return out;
}

std::optional<QString> cp1252(QByteArrayView b)
{
    // Characters for bytes 0x80 to 0x9F, with 0 for the unassigned ones: 0x80 gives U+20AC, while
    // 0x81 rejects the whole input. Bytes outside this range equal their code point.
    static const char16_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    QString out;
    out.reserve(b.size());
    for (char c : b) {
        const uchar u = uchar(c);
        if (u >= 0x80 && u < 0xA0) {
            if (!high[u - 0x80])
                return std::nullopt;
            out.append(QChar(high[u - 0x80]));
        } else {
            out.append(QChar(u));
        }
    }
    return out;
}

}  // namespace

QString decode_text(const std::string& raw)
{
    QByteArrayView b(raw.data(), qsizetype(raw.size()));
    if (b.startsWith("\xEF\xBB\xBF"))
        b = b.sliced(3);
    // UTF-8 goes first because it is the strictest test; utf16 accepts nearly any input of even
    // length.
    if (auto s = strict(QStringConverter::Utf8, b))
        return *s;
    if (auto s = utf16(b))
        return *s;
    if (auto s = cp1252(b))
        return *s;
    // Latin-1 has a character for every byte, so decoding can't fail. A lone 0x81 ends up here.
    return QString::fromLatin1(b.data(), b.size());
}

std::filesystem::path _unique_path(const std::filesystem::path& folder, const std::string& name)
{
    // The safe name keeps 120 characters; cut the stem, not the extension.
    const QString whole = QString::fromStdString(name).trimmed();
    const auto [stem, ext] = cor_vault::split_ext(whole.toStdString());
    // Lengths are counted in code points, so a cut can't split a surrogate pair or a UTF-8
    // sequence.
    const QList<uint> stem_points = QString::fromStdString(stem).toUcs4();
    const qsizetype ext_points = QString::fromStdString(ext).toUcs4().size();
    std::string fitted = whole.toStdString();
    // A stem of 130 points with an extension of 4 keeps its first 116. The sum being over 120
    // ensures that the stem has that many points to read. With an extension of at most 1 or over
    // 32 points, the trimmed name goes on uncut.
    if (stem_points.size() + ext_points > 120 && ext_points > 1 && ext_points <= 32)
        fitted = QString::fromUcs4(reinterpret_cast<const char32_t*>(stem_points.constData()), 120 - ext_points)
                     .toStdString() +
                 ext;
    return crv::unique_path(folder, fitted);
}

}  // namespace cor_vault_qt
