/*
 * Works out names and local folders for working copies, and decides whether a copy holds changes
 * the account lacks. The names come from plain text operations on API paths and typed names. For
 * the decision, a small JSON stamp with the time and size of the uploaded copy is written beside
 * it; later the copy's present stamp is compared with the recorded one.
 */
#include "preview/edit_files.h"

#include "base/atomic_file.h"
#include "base/json_text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <stdexcept>

namespace crv::edit {

namespace {

QString strip_slashes(QString p)
{
    while (p.startsWith('/'))
        p.remove(0, 1);
    while (p.endsWith('/'))
        p.chop(1);
    return p;
}

// The stamp sits beside the copy, hidden, one per edit folder.
QString stamp_path(const QString& copy_path)
{
    // For "/e/ab/notes.txt" this gives "/e/ab/.notes.txt.uploaded".
    const QFileInfo fi(copy_path);
    return fi.absolutePath() + "/." + fi.fileName() + ".uploaded";
}

}  // namespace

QString edit_folder_name(const QString& api_path)
{
    return QString::fromLatin1(QCryptographicHash::hash(api_path.toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
}

QString display_name(const QString& remote_path, const QString& name)
{
    const QString chosen = name.isEmpty() ? strip_slashes(remote_path) : name;
    return chosen.section('/', -1);
}

QString api_folder(const QString& api_path)
{
    const qsizetype cut = api_path.lastIndexOf('/');
    return cut < 0 ? QString() : api_path.left(cut);
}

QString join_api_path(const QString& folder, const QString& name)
{
    // Stripping after joining covers the root: an empty folder and "a.txt" make "/a.txt", which
    // becomes "a.txt".
    return strip_slashes(folder + "/" + name);
}

QString normalize_kind(const QString& kind)
{
    QString k = (kind.isEmpty() ? QStringLiteral("txt") : kind).toLower();
    while (k.startsWith('.'))
        k.remove(0, 1);
    return k;
}

QString base_name(const QString& name, const QString& kind, const QString& label)
{
    QString base = (name.isEmpty() ? "Untitled " + label : name).trimmed();
    // The kind is compared as given, so it must already be lower-case and without a dot, as
    // normalize_kind returns it. "Notes.TXT" with "txt" stays as it is; "Notes" becomes
    // "Notes.txt".
    if (!base.toLower().endsWith("." + kind))
        base += "." + kind;
    return base;
}

QString free_name(const QString& base, const QSet<QString>& taken)
{
    if (!taken.contains(base))
        return base;
    QString stem = base, ext;
    const qsizetype dot = base.lastIndexOf('.');
    // The last dot starts an extension only when something other than dots comes before it:
    // "a.tar.gz" becomes "a.tar (2).gz", while ".profile" has no extension and becomes ".profile
    // (2)".
    if (dot > 0 && base.left(dot).contains(QRegularExpression("[^.]"))) {
        stem = base.left(dot);
        ext = base.mid(dot);
    }
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        if (!taken.contains(candidate))
            return candidate;
    }
}

void make_private_folder(const QString& path)
{
    if (!QDir().mkpath(path))
        throw std::runtime_error(("could not create the folder " + path).toStdString());
    // mkpath succeeds for a folder that already exists, so the mode is set each time; parents made
    // on the way keep their own mode.
    if (::chmod(QFile::encodeName(path).constData(), 0700) != 0)
        throw std::runtime_error(("could not make the folder " + path + " private").toStdString());
}

std::optional<FileStamp> file_stamp(const QString& path)
{
    struct stat st {};
    // A folder or other special file gives no stamp, just like a missing path.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStamp{static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9,
                     static_cast<qint64>(st.st_size)};
}

void write_uploaded_stamp(const QString& copy_path, const FileStamp& stamp)
{
    const nlohmann::ordered_json j = {{"mtime", stamp.mtime}, {"size", stamp.size}};
    std::string error;
    // A failure is logged and not thrown: without a matching stamp the copy counts as not
    // uploaded, so its changes are kept.
    if (!crv::write_file_atomically(QFile::encodeName(stamp_path(copy_path)).toStdString(), crv::compact_json(j),
                                    error))
        qWarning("Edit in place: could not note the uploaded copy: %s", error.c_str());
}

std::optional<FileStamp> read_uploaded_stamp(const QString& copy_path)
{
    QFile f(stamp_path(copy_path));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // With exceptions off, broken text parses to a discarded value, which fails the is_object test
    // below and reads as no stamp.
    const auto j = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
    if (!j.is_object() || !j.contains("mtime") || !j["mtime"].is_number() || !j.contains("size") ||
        !j["size"].is_number_integer())
        return std::nullopt;
    return FileStamp{j["mtime"].get<double>(), j["size"].get<qint64>()};
}

bool has_changes_not_uploaded(const QString& copy_path)
{
    const auto now = file_stamp(copy_path);
    if (!now)
        return false;
    const auto uploaded = read_uploaded_stamp(copy_path);
    // Any difference counts, even an older time or a smaller size.
    return !uploaded || !(*uploaded == *now);
}

}  // namespace crv::edit
