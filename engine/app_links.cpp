#include "engine/app_links.h"

#include "app/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <stdexcept>

#ifndef CRV_LEGACY_SCRAMBLE_KEY
#define CRV_LEGACY_SCRAMBLE_KEY "crv000"
#endif

namespace crv::engine {
namespace {

QString find_rclone()
{
    QStringList tried;
    for (const QString& name : {QStringLiteral("corvane"), QStringLiteral("rclone")}) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
        tried << name;
    }
    throw std::runtime_error(("Rclone executable not found. Tried: " + tried.join(", ")).toStdString());
}

AppLinks defaults()
{
    AppLinks l;
    l.rclone_path = find_rclone;
    l.rclone_config_path = [] { return QDir(crv::get_working_app_folder()).filePath("rcfscor.conf"); };
    l.legacy_unscramble = [](const QString& text) { return xor_scramble(text, QStringLiteral(CRV_LEGACY_SCRAMBLE_KEY)); };
    return l;
}

std::atomic<bool> g_fuse{false};

}  // namespace

AppLinks& app_links()
{
    static AppLinks links = defaults();
    return links;
}

void reset_app_links() { app_links() = defaults(); }

void set_fuse_installed(bool installed) { g_fuse = installed; }
bool fuse_installed() { return g_fuse; }

QString xor_scramble(const QString& text, const QString& key)
{
    if (text.isEmpty())
        return text;
    const QList<uint> k = key.toUcs4();
    if (k.isEmpty())
        throw std::invalid_argument("The scrambler key must not be empty");
    const QList<uint> t = text.toUcs4();
    QList<uint> out;
    out.reserve(t.size());
    for (qsizetype i = 0; i < t.size(); ++i)
        out.append(t[i] ^ k[i % k.size()]);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(out.constData()), out.size());
}

}  // namespace crv::engine
