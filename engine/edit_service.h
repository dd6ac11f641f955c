#pragma once
// Edit in place, saving text from the page's editor and new files from
// templates: the edit sessions, their watcher and upload timers, and the edit
// folder. Downloads and uploads run on the engine's workers; the answers leave
// through the signals, emitted on those workers.
#include "engine/api.h"
#include "engine/workers.h"
#include "preview/edit_replace.h"
#include "preview/edit_session.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class QFileSystemWatcher;
class QTimer;
class RCloneWrapper;
struct EngineServicesTestAccess;

namespace cor_vault_qt {
class CorVaultController;
}

struct NewFileKind {
    std::string_view kind;
    std::string_view label;
    std::string_view template_path;  // empty: a text file holding one line feed
};

namespace crv::engine {

// What edit in place needs of the engine.
class EditHost {
public:
    virtual ~EditHost() = default;
    // One call of the service API; nothing when no readable answer came. Any thread.
    virtual std::optional<Json> api_get(const QString& op, const ApiParams& params) = 0;
    // The file's download link; empty when the service gave none. Any thread.
    virtual QString direct_link(const QString& remote_path, const QString& file_code) = 0;
    virtual RCloneWrapper* rclone() = 0;
    virtual cor_vault_qt::CorVaultController* vault() = 0;
    // True when a plain action on a Vault path stops here (refused, or waiting for a check).
    virtual bool vault_blocks(const QString& action, const QString& folder, const std::function<QString()>& reason,
                              std::function<void()> retry) = 0;
    // Reloads the first page of a folder's listing.
    virtual void reload_listing(const QString& folder) = 0;
    // The folder that holds the edit folder.
    virtual QString state_dir() const = 0;
};

class EditService : public QObject {
    Q_OBJECT

public:
    static constexpr std::array<NewFileKind, 5> NEW_FILE_KINDS = {{
        {"docx", "Document", ":/templates/resources/templates/blank.docx"},
        {"xlsx", "Spreadsheet", ":/templates/resources/templates/blank.xlsx"},
        {"pptx", "Presentation", ":/templates/resources/templates/blank.pptx"},
        {"txt", "Text file", ""},
        {"md", "Markdown", ""},
    }};

    EditService(std::unique_ptr<EditHost> host, Workers& workers, QObject* parent = nullptr);

    void edit_file_locally(const QString& remote_path, const QString& file_code, const QString& name);
    void stop_editing(const QString& local_path);
    void save_text_file(const QString& remote_path, const QString& file_code, const QString& name,
                        const QString& content);
    void create_new_file(const QString& folder_path, const QString& kind, const QString& name);

    // On the owner's thread: a downloaded copy opens, the watcher saw a change.
    void open_local_path(const QString& local_path);
    void edited_file_changed(const QString& path);
    void edited_dir_changed(const QString& folder);

    // Uploads and downloads in flight end early.
    void stop() { _stopping = true; }
    const crv::edit::SessionTable& sessions() const { return _sessions; }
    QFileSystemWatcher* watcher() const { return _watcher; }

signals:
    void actionFinished(const QString& action, bool success, const QString& message);
    void fileCreated(const QString& folderPath, const QString& name);
    void sessionsChanged(const QString& sessionsJson);
    // From a worker: the copy is ready; the owner calls open_local_path on its own thread.
    void openLocalPathRequested(const QString& localPath);

private:
    friend struct ::EngineServicesTestAccess;

    int _debounce_ms = 2500;  // tests shorten it
    // Uploads a local file to an API path with rclone; throws on failure.
    void _rclone_copyto(const QString& local_path, const QString& remote_path);
    QList<Json> _list_all_files_in_folder(const QString& folder_path);
    crv::edit::Replacement _replace_remote_file(const QString& local_path, const QString& remote_path,
                                                const QString& file_code, const QString& name);
    void _schedule_edit_upload(const QString& local_path);
    void _upload_edited_file(const QString& local_path);
    void _emit_edit_sessions();
    // The edit root, private to this user; throws when it cannot be made.
    QString _edit_dir();
    crv::edit::RemoteIo _edit_remote_io();

    std::unique_ptr<EditHost> _host;
    Workers& _workers;
    QFileSystemWatcher* _watcher = nullptr;
    crv::edit::SessionTable _sessions;
    QHash<QString, QTimer*> _save_timers;
    std::atomic<bool> _stopping{false};
};

}  // namespace crv::engine
