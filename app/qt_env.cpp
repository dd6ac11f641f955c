/*
 * Points the Qt runtime at a delivered folder layout by writing environment variables.
 * current_qt_env_bases gathers the base folders, and configure_qtwebengine_paths hands them to six
 * setters, which build candidate paths and test them on disk. For the helper, plugins, resources
 * and locales the first match wins; for QML modules and Linux libraries the matches are gathered
 * into one path list. The variables belong to the whole process and Qt reads several of them while
 * starting, so the call has to come before the application object and the web engine are created.
 */
#include "app/qt_env.h"

#include "base/paths.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace crv {
namespace {

// Joins parts; an empty base gives nothing at all, since a relative
// candidate would be looked up in whatever the current folder is.
QString join(const QString& base, const QStringList& parts, bool normalise = false)
{
    // An empty result stands for "no candidate": each of the tests below turns an empty path down,
    // so callers can list candidates without checking the bases first.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        return QString();
    fs::path p(base.toStdString());
    for (const QString& part : parts)
        p /= part.toStdString();
    // Folds the ".." steps by text alone, without reading the disk or following links:
    // "/opt/app/bin" with "..", "Resources", "resources" becomes "/opt/app/Resources/resources".
    if (normalise)
        p = p.lexically_normal();
    return QString::fromStdString(p.string());
}

bool exists(const QString& p)
{
    return !p.isEmpty() && QFileInfo::exists(p);
}
bool is_dir(const QString& p)
{
    return !p.isEmpty() && QFileInfo(p).isDir();
}

// A candidate's place in its list is its priority, so reordering a list changes which folder is
// chosen. An empty string means that none passed, and the callers then leave their variable as it
// was.
QString first(const QStringList& candidates, bool (*test)(const QString&))
{
    for (const QString& c : candidates)
        if (test(c))
            return c;
    return QString();
}

void set_env(const char* name, const QString& value)
{
    qputenv(name, value.toLocal8Bit());
}

// Asks for the .pak itself and not just the folder, so that an existing but empty resources folder
// does not hide a later candidate.
bool holds_pak(const QString& dir)
{
    if (dir.isEmpty())
        return false;
    const QFileInfo f(QDir(dir).filePath("qtwebengine_resources.pak"));
    return f.isFile();
}

bool holds_webengine_lib(const QString& dir)
{
    if (dir.isEmpty())
        return false;
    // The pattern also takes versioned names, so a folder with just libQt6WebEngineCore.so.6
    // passes.
    return !QDir(dir).entryList({"libQt6WebEngineCore.so*"}, QDir::AllEntries | QDir::System | QDir::Hidden).isEmpty();
}

}  // namespace

QtEnvBases current_qt_env_bases()
{
    QtEnvBases b;
    b.app_dir = application_folder();
    // Both bases are one folder here, so candidates that differ only in their base come out twice;
    // the setters that gather lists have to allow for that.
    b.module_dir = b.app_dir;
    b.qt_package_dir = QLibraryInfo::path(QLibraryInfo::PrefixPath);
    // Keeps set_plugin_paths from trying the plugin folders under qt_package_dir. The helper,
    // resource, locale and library setters still try that base.
    b.is_packaged = true;
#ifdef Q_OS_LINUX
    b.is_linux = true;
#else
    b.is_linux = false;
#endif
    return b;
}

void configure_qtwebengine_paths()
{
    configure_qtwebengine_paths(current_qt_env_bases());
}

namespace {

// The web engine's helper process, made executable where it is found.
void set_helper_path(const QtEnvBases& b)
{
    const QString& app = b.app_dir;
    const QString& mod = b.module_dir;
    const QString& qt = b.qt_package_dir;
    const QStringList helper_candidates{
        join(mod, {"Helpers", "QtWebEngineProcess.app", "Contents", "MacOS", "QtWebEngineProcess"}),
        join(mod, {"QtWebEngineProcess"}),
        join(qt, {"Qt", "lib", "QtWebEngineCore.framework", "Helpers", "QtWebEngineProcess.app", "Contents", "MacOS",
                  "QtWebEngineProcess"}),
        join(qt, {"Qt", "libexec", "QtWebEngineProcess"}),
        join(app, {"Helpers", "QtWebEngineProcess.app", "Contents", "MacOS", "QtWebEngineProcess"}),
        join(app, {"QtWebEngineProcess"}),
        join(app, {"..", "Helpers", "QtWebEngineProcess.app", "Contents", "MacOS", "QtWebEngineProcess"}, true),
    };
    const QString helper = first(helper_candidates, exists);
    if (!helper.isEmpty()) {
        set_env("QTWEBENGINEPROCESS_PATH", helper);
        // The error_code overloads report failure without throwing, so a helper on a read-only
        // disk does not stop the start. The execute bits are added to the mode already there, for
        // example 0644 becomes 0755, and nothing is changed when the mode could not be read.
        std::error_code ec;
        const fs::path p(helper.toStdString());
        const fs::perms mode = fs::status(p, ec).permissions();
        if (!ec)
            fs::permissions(p, mode | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::replace, ec);
    }
}

// Qt's plugins, and the platform plugins among them.
void set_plugin_paths(const QtEnvBases& b)
{
    const QString pkg = kQtPackageName;
    const QString& app = b.app_dir;
    const QString& mod = b.module_dir;
    const QString& qt = b.qt_package_dir;
    QStringList plugin_candidates{
        join(app, {"qt-plugins"}),
        join(app, {pkg, "qt-plugins"}),
        join(app, {pkg, "Qt", "plugins"}),
        join(app, {"..", "Resources", pkg, "qt-plugins"}, true),
        join(app, {"..", "Resources", pkg, "Qt", "plugins"}, true),
        join(mod, {"qt-plugins"}),
        join(mod, {pkg, "qt-plugins"}),
        join(mod, {pkg, "Qt", "plugins"}),
    };
    if (!b.is_packaged)
        plugin_candidates << join(qt, {"Qt", "plugins"}) << join(qt, {"qt-plugins"});
    const QString plugins = first(plugin_candidates, is_dir);
    if (!plugins.isEmpty()) {
        set_env("QT_PLUGIN_PATH", plugins);
        // Derived from the folder just chosen, so that the platform plugins come from the same set
        // as the others.
        set_env("QT_QPA_PLATFORM_PLUGIN_PATH", QDir(plugins).filePath("platforms"));
    }
}

// The web engine's resources (its .pak files).
void set_resource_path(const QtEnvBases& b)
{
    const QString pkg = kQtPackageName;
    const QString& app = b.app_dir;
    const QString& mod = b.module_dir;
    const QString& qt = b.qt_package_dir;
    const QStringList resource_candidates{
        join(mod, {pkg, "Qt", "resources"}),
        join(qt, {"Qt", "lib", "QtWebEngineCore.framework", "Resources"}),
        join(qt, {"Qt", "resources"}),
        join(app, {pkg, "Qt", "resources"}),
        join(app, {"..", "Resources", pkg, "Qt", "resources"}, true),
        join(app, {"..", "Resources", "resources"}, true),
    };
    const QString resources = first(resource_candidates, holds_pak);
    if (!resources.isEmpty())
        set_env("QTWEBENGINE_RESOURCES_PATH", resources);
}

// The web engine's locales.
void set_locale_path(const QtEnvBases& b)
{
    const QString pkg = kQtPackageName;
    const QString& app = b.app_dir;
    const QString& mod = b.module_dir;
    const QString& qt = b.qt_package_dir;
    const QStringList locale_candidates{
        join(qt, {"Qt", "lib", "QtWebEngineCore.framework", "Resources", "qtwebengine_locales"}),
        join(mod, {pkg, "Qt", "translations", "qtwebengine_locales"}),
        join(mod, {pkg, "Qt", "resources", "qtwebengine_locales"}),
        join(mod, {"qtwebengine_locales"}),
        join(app, {pkg, "Qt", "translations", "qtwebengine_locales"}),
        join(app, {pkg, "Qt", "resources", "qtwebengine_locales"}),
        join(app, {"..", "Resources", pkg, "Qt", "translations", "qtwebengine_locales"}, true),
        join(app, {"..", "Resources", pkg, "Qt", "resources", "qtwebengine_locales"}, true),
        join(app, {"..", "Resources", "qtwebengine_locales"}, true),
    };
    const QString locales = first(locale_candidates, is_dir);
    if (!locales.isEmpty())
        set_env("QTWEBENGINE_LOCALES_PATH", locales);
}

// QML modules shipped beside the program, ahead of any already named.
void set_qml_path(const QtEnvBases& b)
{
    const QString pkg = kQtPackageName;
    const QString& app = b.app_dir;
    const QString& mod = b.module_dir;
    const QString sep = ":";  // path-list separator of the systems we run on
    const QStringList qml_candidates{
        join(app, {pkg, "qml"}),
        join(app, {pkg, "Qt", "qml"}),
        join(app, {"..", "Resources", pkg, "qml"}, true),
        join(app, {"..", "Resources", pkg, "Qt", "qml"}, true),
        join(mod, {pkg, "qml"}),
        join(mod, {pkg, "Qt", "qml"}),
    };
    QStringList qml_paths;
    for (const QString& c : qml_candidates)
        if (is_dir(c))
            qml_paths << c;  // duplicates kept: both bases may name one folder
    if (!qml_paths.isEmpty()) {
        // With "/opt/app/qt6/qml" found and "/usr/qml" already set, the result is
        // "/opt/app/qt6/qml:/usr/qml". An empty earlier value is left out, as it would add a
        // trailing separator.
        const QString existing = qEnvironmentVariable("QML2_IMPORT_PATH");
        if (!existing.isEmpty())
            qml_paths << existing;
        set_env("QML2_IMPORT_PATH", qml_paths.join(sep));
    }
}

// The web engine's libraries, on Linux.
void set_library_path(const QtEnvBases& b)
{
    const QString pkg = kQtPackageName;
    const QString& app = b.app_dir;
    const QString& mod = b.module_dir;
    const QString& qt = b.qt_package_dir;
    const QString sep = ":";  // path-list separator of the systems we run on
    if (b.is_linux) {
        // The bare bases do not pass through join, so its test for an absolute path is repeated
        // for them here.
        const QStringList lib_dir_candidates{
            join(qt, {"Qt", "lib"}),
            qt.isEmpty() || !QDir::isAbsolutePath(qt) ? QString() : qt,
            join(app, {pkg, "Qt", "lib"}),
            join(app, {pkg}),
            join(mod, {pkg, "Qt", "lib"}),
            join(mod, {pkg}),
            QDir::isAbsolutePath(app) ? app : QString(),
            QDir::isAbsolutePath(mod) ? mod : QString(),
        };
        QStringList lib_dirs;
        // Duplicates are dropped before the disk is searched: with both bases "/opt/app",
        // "/opt/app/qt6/Qt/lib" is listed once. The order kept is the order in which the loader
        // will search.
        for (const QString& c : lib_dir_candidates)
            if (!c.isEmpty() && !lib_dirs.contains(c) && holds_webengine_lib(c))
                lib_dirs << c;
        if (!lib_dirs.isEmpty()) {
            // The dynamic loader reads this variable when a process starts, so the new value
            // serves child processes such as the web engine's helper, not the libraries of the
            // running one.
            const QString existing = qEnvironmentVariable("LD_LIBRARY_PATH");
            if (!existing.isEmpty())
                lib_dirs << existing;
            set_env("LD_LIBRARY_PATH", lib_dirs.join(sep));
        }
    }
}

}  // namespace

void configure_qtwebengine_paths(const QtEnvBases& b)
{
    // No setter reads a variable that another one writes, so their order does not matter.
    set_helper_path(b);
    set_plugin_paths(b);
    set_resource_path(b);
    set_locale_path(b);
    set_qml_path(b);
    set_library_path(b);
}

}  // namespace crv
