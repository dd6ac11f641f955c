#pragma once
// Actions on one remote item from the file page: delete, rename, new folder,
// paste, and the preview copy. Each runs rclone on the calling thread and
// answers once.
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace crv::rclone {

class RCloneProcesses;
class WrapperConfig;

class FileActions : public QObject {
    Q_OBJECT
public:
    // `crypt`: true for the encrypted remote; no value for the one the switch names.
    FileActions(RCloneProcesses& processes, const WrapperConfig& config, QObject* parent);

    void remove(const QString& remote_path, std::optional<bool> crypt);
    void rename(const QString& remote_path, const QString& new_name, std::optional<bool> crypt);
    void make_folder(const QString& remote_path, std::optional<bool> crypt);
    void paste(const QString& source_path, const QString& destination_folder, const QString& name, const QString& mode,
               bool is_folder, bool crypt);
    void preview(const QString& remote_path);

signals:
    void finished(const QString& action, bool success, const QString& message);
    // A paste ended (after its `finished`): the folders whose listing it may have changed.
    void pasted(const QStringList& folders);
    void previewReady(const QString& url, const QString& kind, const QString& name, const QString& remotePath);
    // The preview copy's end, naming the remote file; the engine hears it from here.
    void previewFinished(const QString& remotePath, bool success, const QString& message);

private:
    RCloneProcesses& _processes;
    const WrapperConfig& _config;
};

}  // namespace crv::rclone
