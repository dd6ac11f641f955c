/*
 * Turns the raw bytes of a preview into text by trying decoders from strictest to most lenient.
 * Each strict helper gives the whole text or nothing, so a failed attempt leaves no partial result
 * and the next one starts from the same bytes.
 */
#include "preview/text_decode.h"

#include <QStringDecoder>

#include <optional>

namespace crv::preview {
namespace {

std::optional<QString> strict_utf8(const QByteArray& bytes)
{
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily: converting its result to QString runs it, so hasError() has a
    // meaning only after this line. Being stateless, it also counts a sequence cut off at the end
    // as an error.
    QString out = d.decode(bytes);
    if (d.hasError())
        return std::nullopt;
    return out;
}

std::optional<QString> strict_utf16(QByteArray bytes)
{
    bool big = false;
    if (bytes.startsWith("\xFF\xFE")) {
        bytes.remove(0, 2);
    } else if (bytes.startsWith("\xFE\xFF")) {
        big = true;
        bytes.remove(0, 2);
    }
    // Without a mark the units are read as little-endian; an odd byte count cannot be UTF-16.
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    QString out;
    out.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        // The bytes 20 AC give 0x20AC when big-endian and 0xAC20 otherwise.
        out.append(QChar(static_cast<char16_t>(big ? (a << 8 | b) : (b << 8 | a))));
    }
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i].isHighSurrogate()) {
            if (i + 1 >= out.size() || !out[i + 1].isLowSurrogate())
                return std::nullopt;
            // Steps over the low half, which the next pass would otherwise reject as unpaired.
            ++i;
        } else if (out[i].isLowSurrogate()) {
            return std::nullopt;
        }
    }
    return out;
}

// The code page's upper half; 0 marks the five undefined bytes.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::optional<QString> strict_cp1252(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        char16_t u = c;
        if (c >= 0x80 && c < 0xA0) {
            // Byte 0x80 takes entry 0, the euro sign; bytes outside 0x80 to 0x9F equal their code
            // points.
            u = kCp1252High[c - 0x80];
            if (u == 0)
                return std::nullopt;
        }
        out.append(QChar(u));
    }
    return out;
}

}  // namespace

QString decode_preview_text(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    if (auto t = strict_utf8(bytes))
        return *t;
    if (auto t = strict_utf16(bytes))
        return *t;
    if (auto t = strict_cp1252(bytes))
        return *t;
    // Latin-1 gives every byte a character, so this last step cannot fail.
    return QString::fromLatin1(bytes);
}

}  // namespace crv::preview
