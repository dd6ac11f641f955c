#pragma once
// Uploads of the files and folders a person picks (a macOS bundle packed first),
// and downloads of one item, each one titled transfer.
#include <QObject>
#include <QString>
#include <QStringList>

namespace crv::rclone {

class RemoteListing;
class TransferRunner;
class WrapperConfig;

class UploadsDownloads : public QObject {
    Q_OBJECT
public:
    UploadsDownloads(TransferRunner& runner, const WrapperConfig& config, RemoteListing& listing, QObject* parent);

    // One transfer per item, then the folder is listed again (or `uploaded` asks its owner to).
    void upload(const QStringList& paths, const QString& remote_path, bool crypt);
    // Into a free name of the folder, through a ".part" name; answers `finished` with "Download".
    void download(const QString& remote_path, const QString& destination_folder, const QString& name, bool is_folder,
                  bool crypt);

    static bool is_macos_package_bundle(const QString& path);
    // A file download that rclone put inside a folder of its own name is made a file again.
    static QString flatten_file_download_target(const QString& target);

signals:
    // Plain uploads into this folder ended: the engine re-lists it through the service, whose
    // rows carry what rclone's listing lacks (the Vault shield, sharing and other flags).
    void uploaded(const QString& remote_path);
    void finished(const QString& action, bool success, const QString& message);
    void line(const QString& text);

private:
    struct Source {
        QString source;
        QString name;
        QString cleanup;  // temporary folder to remove afterwards, or empty
    };
    // Throws std::runtime_error with a text when a bundle cannot be packed.
    Source _prepare_upload_source(const QString& source);
    // Moves what rclone wrote under `written` to `target` once `copied`; false, with the reason
    // kept, when it cannot. What is left of a failed download is removed.
    bool _place(bool copied, QString written, const QString& target, const QString& local_name, bool is_folder);

    TransferRunner& _runner;
    const WrapperConfig& _config;
    RemoteListing& _listing;
};

}  // namespace crv::rclone
