/*
 * Turns a text into a usable file name and finds a path for it that is still free. unique_path
 * cleans the name with safe_file_name, then tries numbered variants until taken finds neither the
 * file nor its ".part" file.
 */
#include "base/local_names.h"

#include "base/name_parts.h"

#include <QList>
#include <QString>

namespace crv {

namespace fs = std::filesystem;

namespace {

bool taken(const fs::path& p)
{
    // symlink_status does not follow links, so a dangling link also counts as taken.
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) || fs::exists(fs::symlink_status(fs::path(p.string() + ".part"), ec));
}

}  // namespace

std::string safe_file_name(const std::string& name)
{
    QString s = QString::fromStdString(name);
    QString out;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u < 32 || QStringLiteral("\\/:*?\"<>|").contains(c))
            out += QLatin1Char('_');
        else
            out += c;
    }
    out = out.trimmed();
    while (out.startsWith('.'))
        out.remove(0, 1);
    while (out.endsWith('.'))
        out.chop(1);
    if (out.isEmpty())
        out = QStringLiteral("file");
    const std::string cleaned = out.toStdString();
    // Counted in code points, so the cut cannot split a surrogate pair.
    const QList<uint> points = out.toUcs4();
    if (points.size() > 120)
        out = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 120);
    std::string result = out.toStdString();
    if (result.size() <= kMaxNameBytes)
        return result;
    // Long characters: 120 of them can pass the file system's 255 bytes. Cut by bytes on a
    // character boundary and keep the extension.
    return cut_name_bytes(cleaned, kMaxNameBytes);
}

fs::path unique_path(const fs::path& folder, const std::string& name)
{
    const std::string safe = safe_file_name(name);
    const fs::path first = folder / fs::u8path(safe);
    if (!taken(first))
        return first;
    // With stem "a" and ext ".txt" the first variant is "a (2).txt".
    const auto [stem, ext] = split_ext(safe);
    for (int i = 2;; ++i) {
        const fs::path p = folder / fs::u8path(stem + " (" + std::to_string(i) + ")" + ext);
        if (!taken(p))
            return p;
    }
}

}  // namespace crv
