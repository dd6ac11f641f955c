#include "vault_ui/file_kinds.h"

#include "base/local_names.h"
#include "vault/batch.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>

namespace cor_vault_qt {

const std::set<std::string> IMAGE_EXTS = {"bmp", "gif", "heic", "jpeg", "jpg", "png", "svg", "webp"};
const std::set<std::string> VIDEO_EXTS = {"3g2", "3gp", "asf",  "avi", "divx", "f4v",  "flv",  "m2ts", "m3u8",
                                          "m4v", "mkv", "mov",  "mp2", "mp4",  "mpe",  "mpeg", "mpg",  "mts",
                                          "ogv", "rm",  "rmvb", "ts",  "vob",  "webm", "wmv"};
const std::set<std::string> AUDIO_EXTS = {"aac", "aif", "aiff", "flac", "m4a", "mp3",
                                          "oga", "ogg", "opus", "wav",  "wma"};
const std::set<std::string> TEXT_EXTS = {"cfg", "conf", "css", "csv", "htm", "html", "ini", "js",  "json", "log", "md",
                                         "nfo", "py",   "sh",  "srt", "ts",  "txt",  "vtt", "xml", "yaml", "yml"};

std::string extension_of(std::optional<std::string_view> name)
{
    std::string_view n = name.value_or("");
    if (const auto slash = n.rfind('/'); slash != std::string_view::npos)
        n.remove_prefix(slash + 1);
    const auto start = n.find_first_not_of('.');
    if (start == std::string_view::npos)
        return {};
    n.remove_prefix(start);
    const auto dot = n.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    std::string ext(n.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

std::string kind_of(std::optional<std::string_view> name)
{
    const std::string ext = extension_of(name);
    if (IMAGE_EXTS.count(ext))
        return "image";
    if (VIDEO_EXTS.count(ext))
        return "video";
    if (AUDIO_EXTS.count(ext))
        return "audio";
    if (TEXT_EXTS.count(ext))
        return "text";
    return "other";
}

namespace {

std::optional<QString> strict(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    QStringDecoder d(encoding, QStringConverter::Flag::Stateless);
    QString out = d.decode(bytes);
    if (d.hasError())
        return std::nullopt;
    return out;
}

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
    if (auto s = strict(QStringConverter::Utf8, b))
        return *s;
    if (auto s = utf16(b))
        return *s;
    if (auto s = cp1252(b))
        return *s;
    return QString::fromLatin1(b.data(), b.size());
}

std::filesystem::path _unique_path(const std::filesystem::path& folder, const std::string& name)
{
    // The safe name keeps 120 characters; cut the stem, not the extension.
    const QString whole = QString::fromStdString(name).trimmed();
    const auto [stem, ext] = cor_vault::split_ext(whole.toStdString());
    const QList<uint> stem_points = QString::fromStdString(stem).toUcs4();
    const qsizetype ext_points = QString::fromStdString(ext).toUcs4().size();
    std::string fitted = whole.toStdString();
    if (stem_points.size() + ext_points > 120 && ext_points > 1 && ext_points <= 32)
        fitted = QString::fromUcs4(reinterpret_cast<const char32_t*>(stem_points.constData()), 120 - ext_points)
                     .toStdString() +
                 ext;
    return crv::unique_path(folder, fitted);
}

}  // namespace cor_vault_qt
