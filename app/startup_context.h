#pragma once
// What start-up hands the window: the engine, the tray icon, the version, the
// FUSE answer and the seven start hints from the environment.
#include <QString>

class QObject;
class QQmlContext;

namespace crv {

// The C++ types the window's QML makes itself: the file page's row slots (import Corvane.Models) and the
// line icons (import Corvane.Drawing).
void register_window_types();

// Registers the window's types, then sets, in this order: ftpEngine, iconTray, crvsyncVersion, fuseInstalled,
// startPage, startPath, startDialog, startDark, startSelect, devAction, devLoadMore.
void set_context_properties(QQmlContext* context, QObject* engine, QObject* tray_icon, const QString& version,
                            bool fuse_installed);

}  // namespace crv
