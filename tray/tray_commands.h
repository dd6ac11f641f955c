#pragma once
// What the tray asks of the engine and the engine events it listens to. The
// engine side implements it, so a renamed engine member breaks the build, not
// the menu at run time.
#include <QObject>
#include <QString>

namespace crv::tray {

class TrayCommands : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void set_sync_paused(bool paused) = 0;
    virtual void retry_failed() = 0;
    virtual QString get_setting(const QString& key, const QString& default_value) = 0;
    virtual bool get_dark_mode() = 0;
    // The language's strings as a JSON object text.
    virtual QString get_language_strings(const QString& code) = 0;
    // Hands a menu command ("upload", "files", "attention", "unlock") to the window.
    virtual void tray_action(const QString& action, const QString& arg) = 0;
    virtual void lock_vault() = 0;

signals:
    void transferStarted(const QString& name);
    void transferProgress(const QString& name, double progress, int filesDone, int filesTotal, const QString& message);
    void transferFinished(const QString& name, bool success, const QString& message);
    void syncJobsChanged();
    void syncPausedChanged();
    void vaultLocked();
};

}  // namespace crv::tray
