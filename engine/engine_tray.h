#pragma once
// The tray's side of the engine: its commands as typed calls and the engine
// signals the tray listens to.
#include "tray/tray_commands.h"

class FTPEngine;

namespace crv::engine {

class EngineTrayCommands : public crv::tray::TrayCommands {
    Q_OBJECT
public:
    // A child of `engine`.
    explicit EngineTrayCommands(FTPEngine* engine);

    void set_sync_paused(bool paused) override;
    void retry_failed() override;
    QString get_setting(const QString& key, const QString& default_value) override;
    bool get_dark_mode() override;
    QString get_language_strings(const QString& code) override;
    void tray_action(const QString& action, const QString& arg) override;
    void lock_vault() override;

private:
    FTPEngine* _engine;
};

}  // namespace crv::engine
