/*
 * Remembers in memory whether a remote keeps modification times. Looking up and storing both build
 * the same key from the remote's configuration sections, the RCLONE_ environment and a stamp of
 * the program. A change in any of these gives another key, so an outdated answer is simply not
 * found and nothing has to be invalidated. When no key can be built, nothing is looked up or
 * stored.
 */
#include "rclone/remote_features.h"

#include "rclone/rclone_config.h"

#include <QFile>
#include <QMutexLocker>
#include <QProcessEnvironment>

#include <map>
#include <set>
#include <sys/stat.h>

namespace crv::rclone {

namespace {

// The remote a section stands on: the name before ":" of its `remote = ` value.
QByteArray underlying(const QList<QByteArray>& lines)
{
    // The first `remote` line decides. "remote = base:enc" gives "base"; a value without a colon,
    // such as a local path, or with a leading colon gives nothing, which ends the chain in
    // sections_of.
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0 || line.left(eq).trimmed() != "remote")
            continue;
        const QByteArray value = line.mid(eq + 1).trimmed();
        const qsizetype colon = value.indexOf(':');
        return colon > 0 ? value.left(colon) : QByteArray();
    }
    return {};
}

// Size, modification time and inode join the path, so a program replaced in place gets a new
// stamp. Empty when the file cannot be examined.
QByteArray program_stamp(const QString& exe_path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(exe_path).constData(), &st) != 0)
        return {};
    return QFile::encodeName(exe_path) + ' ' + QByteArray::number(qint64(st.st_size)) + ' ' +
           QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ' +
           QByteArray::number(quint64(st.st_ino));
}

}  // namespace

QByteArray RemoteFeatures::sections_of(const QByteArray& config, const QByteArray& name)
{
    const std::map<QByteArray, QList<QByteArray>> sections = config_section_lines(config);
    QByteArray out;
    std::set<QByteArray> seen;
    // A remote that stands on itself, or a longer circle, ends where it comes round.
    for (QByteArray at = name; !at.isEmpty() && seen.insert(at).second;) {
        // An unknown first name leaves the result empty, while a missing section further on keeps
        // what was gathered. With "vault" standing on "base:enc", the result is [vault] followed
        // by [base].
        const auto it = sections.find(at);
        if (it == sections.end())
            break;
        out += '[' + at + "]\n" + it->second.join('\n') + '\n';
        at = underlying(it->second);
    }
    return out;
}

QByteArray RemoteFeatures::_key(const QString& config_path, const QString& spec) const
{
    QFile f(config_path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Only the name selects the sections, "vault" for "vault:docs", but the whole spec enters the
    // key below, so two paths of one remote have separate answers.
    const QByteArray remote = spec.section(':', 0, 0).toUtf8();
    const QByteArray sections = sections_of(f.readAll(), remote);
    const QByteArray program = program_stamp(_exe_path);
    if (sections.isEmpty() || program.isEmpty())
        return {};
    // rclone also takes a remote's settings, and any flag, from its environment.
    QByteArray env;
    const QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    QStringList keys = e.keys();
    // Sorted so that the same settings always give the same key bytes.
    keys.sort();
    for (const QString& k : std::as_const(keys))
        if (k.startsWith(QLatin1String("RCLONE_")))
            env += (k + '=' + e.value(k)).toUtf8() + '\n';
    return spec.toUtf8() + '\n' + program + '\n' + env + sections;
}

std::optional<bool> RemoteFeatures::keeps_times(const QString& config_path, const QString& spec) const
{
    const QByteArray key = _key(config_path, spec);
    if (key.isEmpty())
        return std::nullopt;
    // Taken only after the key is built, so reading the file does not hold up other threads.
    QMutexLocker l(&_lock);
    const auto it = _keeps_times.constFind(key);
    return it == _keeps_times.cend() ? std::nullopt : std::optional<bool>(*it);
}

void RemoteFeatures::remember(const QString& config_path, const QString& spec, bool keeps)
{
    const QByteArray key = _key(config_path, spec);
    if (key.isEmpty())
        return;
    QMutexLocker l(&_lock);
    _keeps_times.insert(key, keeps);
}

}  // namespace crv::rclone
