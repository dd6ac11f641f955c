/*
 * Answers questions about a file name or an address by text alone, without touching the file or
 * the network. The name functions work from the extension or the shared kind table, and fall back
 * on the caller's kind when the extension is unknown. The address functions build the viewer link,
 * cut an address down for the log and decide whether another application may receive it. They keep
 * no state beyond constant tables.
 */
#include "preview/media_types.h"

#include "base/file_kinds.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QUrl>

namespace crv::preview {
namespace {

// True for empty text as well, which is what makes a name such as ".profile" count as having no
// extension.
bool only_dots(const QString& s)
{
    for (const QChar c : s)
        if (c != '.')
            return false;
    return true;
}

}  // namespace

QString extension_of(const QString& name)
{
    return QString::fromStdString(crv::file_extension(name.toStdString()));
}

QString display_name(const QString& name, const QString& remote_path)
{
    return name.isEmpty() ? remote_path.section('/', -1) : name;
}

QString kind_for_name(const QString& name)
{
    const std::string_view kind = crv::preview_kind_name(crv::file_kind(name.toStdString()));
    return QString::fromLatin1(kind.data(), qsizetype(kind.size()));
}

QString media_mime_for_name(const QString& name, const QString& kind)
{
    static const QHash<QString, QString> table = {
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"f4v", "video/mp4"},
        {"mov", "video/quicktime"},
        {"webm", "video/webm"},
        {"ogv", "video/ogg"},
        {"mkv", "video/x-matroska"},
        {"avi", "video/x-msvideo"},
        {"wmv", "video/x-ms-wmv"},
        {"asf", "video/x-ms-asf"},
        {"flv", "video/x-flv"},
        {"mpeg", "video/mpeg"},
        {"mpg", "video/mpeg"},
        {"mpe", "video/mpeg"},
        {"mp2", "video/mpeg"},
        {"vob", "video/mpeg"},
        {"ts", "video/mp2t"},
        {"m2ts", "video/mp2t"},
        {"mts", "video/mp2t"},
        {"3gp", "video/3gpp"},
        {"3g2", "video/3gpp2"},
        {"divx", "video/divx"},
        {"rm", "application/vnd.rn-realmedia"},
        {"rmvb", "application/vnd.rn-realmedia-vbr"},
        {"m3u8", "application/vnd.apple.mpegurl"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"aac", "audio/aac"},
        {"wav", "audio/wav"},
        {"flac", "audio/flac"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},
        {"wma", "audio/x-ms-wma"},
        {"aiff", "audio/aiff"},
        {"aif", "audio/aiff"},
    };
    // The keys are lower case and so is the extension looked up: "Clip.MKV" finds "mkv". An
    // unlisted one goes by kind, so "x.bin" of kind "audio" gets audio/mpeg.
    const auto it = table.constFind(extension_of(name));
    if (it != table.constEnd())
        return *it;
    return kind == "video" ? QStringLiteral("video/mp4") : QStringLiteral("audio/mpeg");
}

bool can_stream_natively(const QString& ext, const QString& kind)
{
    static const QSet<QString> video{"3g2", "3gp", "f4v", "m3u8", "m4v", "mov", "mp4"};
    static const QSet<QString> audio{"aac", "aif", "aiff", "flac", "m4a", "mp3", "wav"};
    // Every kind but "video" is checked against the audio set.
    return kind == "video" ? video.contains(ext) : audio.contains(ext);
}

QString document_viewer_url(const QString& viewer, const QString& source)
{
    // The viewer address must already end in "?" or "&", since no separator is added here.
    return viewer + "embedded=1&url=" + QString::fromLatin1(QUrl::toPercentEncoding(source));
}

QString loggable_url(const QString& url)
{
    const QUrl u(url);
    // Text that is no absolute address can't be taken apart by QUrl, so it is just cut at the
    // first question mark.
    if (!u.isValid() || u.scheme().isEmpty())
        return url.section('?', 0, 0);
    if (u.host() == "127.0.0.1" || u.host() == "localhost" || u.host() == "::1")
        return u.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    return u.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

bool may_open_outside(const QString& url, int own_port)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty() || !u.userInfo().isEmpty())
        return false;
    const QString scheme = u.scheme().toLower();
    if (scheme == "https")
        return true;
    // QUrl gives port -1 when the address names none, so plain http has to spell out our port to
    // pass.
    return scheme == "http" && own_port > 0 && u.host() == "127.0.0.1" && u.port() == own_port;
}

QString external_player_name(const QString& player_path)
{
    QString path = player_path;
    while (path.endsWith('/') || path.endsWith('\\'))
        path.chop(1);
    QString last = path.section('/', -1);
    // "/apps/Player.app/" loses its slash, then its extension, and gives "Player". A name with
    // nothing but dots before the last dot is kept whole.
    const qsizetype dot = last.lastIndexOf('.');
    if (dot >= 0 && !only_dots(last.left(dot)))
        last = last.left(dot);
    return last.isEmpty() ? QStringLiteral("External Player") : last;
}

}  // namespace crv::preview
