#pragma once
// Small helpers the wrapper's source files share: output decoding, the filter
// flags of an argument list, and the mount point's state.
#include "base/platform.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace crv::rclone::parts {

inline const char* const kNoConfig = "Create the Corvane rclone config first.";

inline QString decode(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

inline std::runtime_error failure(const QString& text)
{
    return std::runtime_error(text.toStdString());
}

// `args` without the flags named: `plain` ones stand alone, `with_value` ones
// take the next argument unless written as "--flag=value".
inline QStringList without_flags(const QStringList& args, const QStringList& plain, const QStringList& with_value)
{
    QStringList out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString name = args[i].section('=', 0, 0);
        if (plain.contains(name))
            continue;
        if (with_value.contains(name)) {
            if (!args[i].contains('='))
                ++i;
            continue;
        }
        out << args[i];
    }
    return out;
}

// Flags that switch rclone's filters on; a single-file copy refuses every one of them.
inline const QStringList& filter_flags()
{
    static const QStringList filters{"--exclude",        "--exclude-from", "--exclude-if-present", "--include",
                                     "--include-from",   "--filter",       "--filter-from",        "--files-from",
                                     "--files-from-raw", "--min-size",     "--max-size",           "--min-age",
                                     "--max-age"};
    return filters;
}

inline QStringList without_filters(const QStringList& args)
{
    return without_flags(args, {}, filter_flags());
}

// The filter flags of `args` with their values, in order.
inline QStringList only_filters(const QStringList& args)
{
    QStringList out;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (!filter_flags().contains(args[i].section('=', 0, 0)))
            continue;
        out << args[i];
        if (!args[i].contains('=') && i + 1 < args.size())
            out << args[++i];
    }
    return out;
}

inline QString absolute_folder(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

inline bool is_mounted_on(const QString& folder)
{
    const QStringList points = crv::platform::mounted_points();
    if (points.contains(folder))
        return true;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return !canonical.isEmpty() && points.contains(canonical);
}

}  // namespace crv::rclone::parts
