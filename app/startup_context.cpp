/*
 * Makes C++ reachable from QML in two ways: types registered for import, and named values set on a
 * QQmlContext. The second function runs the registration itself, so one call to it does both.
 * Imports and names are looked up when QML loads, so that call has to come before the window's QML
 * is loaded.
 */
#include "app/startup_context.h"

#include "app/line_icon.h"
#include "app/shell_header.h"
#include "app/shell_rows.h"
#include "base/site.h"
#include "engine/file_rows.h"
#include "engine/folder_view.h"

#include <QObject>
#include <QQmlContext>
#include <QtQml/qqml.h>
#include <QVariant>

namespace crv {

void register_window_types()
{
    qmlRegisterType<crv::engine::FileRows>("Corvane.Models", 1, 0, "CorFileRows");
    qmlRegisterType<crv::engine::FileRowsPart>("Corvane.Models", 1, 0, "CorFileRowsPart");
    qmlRegisterType<crv::engine::FolderView>("Corvane.Models", 1, 0, "CorFolderView");
    crv::register_line_icon();
    crv::register_shell_rows();
    crv::register_shell_header();
    // QML can name an uncreatable type, for instance to read its enums or to type a property, but
    // an attempt to create one fails with the text given here as the error.
    qmlRegisterUncreatableType<crv::engine::FileSelection>("Corvane.Models", 1, 0, "CorFileSelection",
                                                           QStringLiteral("made by its rows"));
    // The groups of a folder view's and its rows' state, each made by its owner.
    const QString made_by_owner = QStringLiteral("made by its owner");
    qmlRegisterUncreatableType<crv::engine::FileRowsOrder>("Corvane.Models", 1, 0, "CorFileRowsOrder", made_by_owner);
    qmlRegisterUncreatableType<crv::engine::FileRowLinks>("Corvane.Models", 1, 0, "CorFileRowLinks", made_by_owner);
    qmlRegisterUncreatableType<crv::engine::FolderPageState>("Corvane.Models", 1, 0, "CorFolderPageState",
                                                             made_by_owner);
    qmlRegisterUncreatableType<crv::engine::FolderPlace>("Corvane.Models", 1, 0, "CorFolderPlace", made_by_owner);
    qmlRegisterUncreatableType<crv::engine::FolderPaging>("Corvane.Models", 1, 0, "CorFolderPaging", made_by_owner);
    qmlRegisterUncreatableType<crv::engine::FolderFreshness>("Corvane.Models", 1, 0, "CorFolderFreshness",
                                                             made_by_owner);
    qmlRegisterUncreatableType<crv::engine::FolderDetails>("Corvane.Models", 1, 0, "CorFolderDetails", made_by_owner);
    qmlRegisterUncreatableType<crv::engine::FolderJobs>("Corvane.Models", 1, 0, "CorFolderJobs", made_by_owner);
}

void set_context_properties(QQmlContext* context, QObject* engine, QObject* tray_icon, const QString& version,
                            bool fuse_installed)
{
    register_window_types();
    // The context does not take ownership of the engine or the tray icon, so both have to outlive
    // the QML that uses them.
    context->setContextProperty("ftpEngine", engine);
    context->setContextProperty("iconTray", tray_icon);
    context->setContextProperty("crvsyncVersion", version);
    context->setContextProperty("fuseInstalled", fuse_installed);
    // The window builds its links to the service's web site from the one setting.
    context->setContextProperty("siteRootUrl", QString::fromStdString(crv::site_root()));
    static const char* const hints[][2] = {
        {"startPage", "CRV_START_PAGE"},     {"startPath", "CRV_START_PATH"},     {"startDialog", "CRV_START_DIALOG"},
        {"startDark", "CRV_DARK"},           {"startSelect", "CRV_START_SELECT"}, {"devAction", "CRV_DEV_ACTION"},
        {"devLoadMore", "CRV_DEV_LOADMORE"},
    };
    // An unset variable gives an empty string, so each name is defined in QML and unset looks the
    // same as set to nothing. The values stay strings: CRV_DARK=0 arrives as "0", which JavaScript
    // counts as true, so QML has to compare the text.
    for (const auto& h : hints)
        context->setContextProperty(h[0], qEnvironmentVariable(h[1]));
}

}  // namespace crv
