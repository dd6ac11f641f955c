/*
 * Trims, joins and splits slash-separated paths in two text forms; slashes are trimmed only at the
 * ends, and `strip` does it for both forms.
 */
#include "base/remote_path.h"

namespace crv::remote_path {

namespace {

QString strip(const QString& text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text[b] == '/')
        ++b;
    while (e > b && text[e - 1] == '/')
        --e;
    return text.mid(b, e - b);
}

}  // namespace

QString normalize_api_path(const QString& path)
{
    return strip(path);
}

QString make_full_path(const QString& base, const QString& name)
{
    return strip(strip(base) + '/' + name);
}

QString parent_of(const QString& path)
{
    const QString n = strip(path);
    const qsizetype cut = n.lastIndexOf('/');
    // The second strip removes what a doubled slash leaves: "a//b" is cut to "a/", then to "a".
    return cut < 0 ? QString() : strip(n.left(cut));
}

QString clean_path(const QString& path)
{
    const QString inner = strip(path);
    return inner.isEmpty() ? QStringLiteral("/") : inner;
}

QString join_path(const QString& base, const QString& name)
{
    const QString b = clean_path(base);
    return b == QLatin1String("/") ? name : b + '/' + name;
}

QString parent_path(const QString& path)
{
    const QString c = clean_path(path);
    const qsizetype cut = c.lastIndexOf('/');
    // "a" gives "/", but for "/" the slash is found at 0 and left(0) is empty.
    return cut < 0 ? QStringLiteral("/") : c.left(cut);
}

}  // namespace crv::remote_path
