#pragma once
// The tray's side of the engine: its commands as typed calls and the engine
// signals the tray listens to.
#include "tray/tray_commands.h"
#include "tray/tray_status.h"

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

// What the tray's status model reads of the engine.
class EngineTrayView : public crv::tray::TrayEngine {
public:
    explicit EngineTrayView(FTPEngine* engine) : _engine(engine) {}

    QString username() const override;
    bool is_connected() const override;
    bool offline() const override;
    bool sync_paused() const override;
    QString active_job_key() const override;
    QString job_remote_folder(const QString& key) const override;
    std::optional<QString> sync_jobs_json() const override;
    QObject* vault_ui() const override;
    void refresh_vault_keys() const override;

private:
    FTPEngine* _engine;
};

}  // namespace crv::engine
