#include "preview/media_kit.h"

#include "base/platform.h"
#include "preview/media_types.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <dlfcn.h>

namespace crv::media {

namespace {

Q_LOGGING_CATEGORY(lc_media, "preview.media")

MediaKit* load_kit()
{
    const QString name = QStringLiteral("libcrv_media.so");
    // Beside the executable as built and installed; then by its name, which also finds the copy a
    // test program links.
    const QStringList tries{QDir(QCoreApplication::applicationDirPath()).filePath(name), name};
    QString errors;
    for (const QString& path : tries) {
        void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            errors += QString::fromLocal8Bit(dlerror()) + "; ";
            continue;
        }
        using Entry = MediaKit* (*)();
        if (auto entry = reinterpret_cast<Entry>(dlsym(handle, "crv_media_kit")))
            return entry();
        errors += path + ": no entry; ";
    }
    qCWarning(lc_media).noquote() << "The media module could not be loaded: " + errors;
    return nullptr;
}

}  // namespace

PlayerOutside app_outside()
{
    PlayerOutside out;
    out.open_file = [](const QString& path) { crv::platform::open(path); };
    out.open_link = [](const QString& url) { crv::platform::open_link_by_file(url); };
    out.loggable_url = [](const QString& url) { return crv::preview::loggable_url(url); };
    return out;
}

MediaKit* media_kit()
{
    // Asked on the GUI thread only; a failed load is not tried again.
    static MediaKit* const kit = load_kit();
    return kit;
}

}  // namespace crv::media
