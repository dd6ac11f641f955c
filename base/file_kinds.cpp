/*
 * Sorts files into kinds by extension alone: a name is cut down to its lower-case extension, the
 * extension is looked up in one fixed table, and the kind is turned into a word for the window or
 * the previews. Nothing here opens a file, and an extension the table does not hold ends as
 * FileKind::other.
 */
#include "base/file_kinds.h"

#include <algorithm>
#include <cctype>

namespace crv {

const std::vector<std::pair<FileKind, std::vector<std::string_view>>>& file_kind_table()
{
    // Built once, on first use, and only read afterwards; the views point at string literals,
    // which last as long as the program.
    static const std::vector<std::pair<FileKind, std::vector<std::string_view>>> table = {
        {FileKind::image, {"jpg", "jpeg", "png", "gif", "bmp", "webp", "svg", "heic"}},
        {FileKind::video,
         {"mp4", "m4v", "f4v", "mov", "webm", "ogv", "mkv", "avi", "wmv",  "asf", "flv",  "mpeg", "mpg",
          "mpe", "mp2", "vob", "ts",  "m2ts", "mts", "3gp", "3g2", "divx", "rm",  "rmvb", "m3u8"}},
        {FileKind::audio, {"mp3", "wav", "m4a", "aac", "flac", "ogg", "oga", "opus", "wma", "aiff", "aif"}},
        {FileKind::pdf, {"pdf"}},
        {FileKind::office, {"doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "rtf"}},
        {FileKind::text, {"txt", "md",   "csv", "json", "xml", "log", "html", "htm", "yml", "yaml", "ini",
                          "cfg", "conf", "sh",  "py",   "js",  "ts",  "css",  "srt", "vtt", "nfo"}},
        {FileKind::archive, {"zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz", "dmg", "iso"}},
    };
    return table;
}

std::string file_extension(std::string_view name)
{
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    // The leading dots go first, so ".tar.gz" becomes "tar.gz" and gives "gz", while ".bashrc" is
    // left without a dot and gives nothing.
    const auto start = name.find_first_not_of('.');
    if (start == std::string_view::npos)
        return {};
    name.remove_prefix(start);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
        // Only ASCII is lowered: bytes from 0x80 up belong to UTF-8 sequences, which a byte-wise
        // tolower could break.
        return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
    });
    return ext;
}

FileKind kind_of_extension(std::string_view lower_ext)
{
    if (lower_ext.empty())
        return FileKind::other;
    for (const auto& [kind, exts] : file_kind_table())
        if (std::find(exts.begin(), exts.end(), lower_ext) != exts.end())
            return kind;
    return FileKind::other;
}

FileKind file_kind(std::string_view name)
{
    // The temporary string lives until the end of this statement, so the view passed on stays
    // valid.
    return kind_of_extension(file_extension(name));
}

std::string_view kind_name(FileKind kind)
{
    // There is no default label, so a compiler can warn when a new kind has no word here.
    switch (kind) {
    case FileKind::image:
        return "Image";
    case FileKind::video:
        return "Video";
    case FileKind::audio:
        return "Audio";
    case FileKind::pdf:
        return "PDF";
    case FileKind::office:
        return "Office";
    case FileKind::text:
        return "Text";
    case FileKind::archive:
        return "Archive";
    case FileKind::other:
        break;
    }
    return "File";
}

std::string_view preview_kind_name(FileKind kind)
{
    switch (kind) {
    case FileKind::image:
        return "image";
    case FileKind::video:
        return "video";
    case FileKind::audio:
        return "audio";
    case FileKind::text:
        return "text";
    default:
        return "document";
    }
}

}  // namespace crv
