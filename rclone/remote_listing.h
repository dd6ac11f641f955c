#pragma once
// The file page's listing of one remote folder through rclone, and the account's usage.
#include <QObject>
#include <QString>

namespace crv::rclone {

class RCloneProcesses;
class WrapperConfig;

class RemoteListing : public QObject {
    Q_OBJECT
public:
    RemoteListing(RCloneProcesses& processes, const WrapperConfig& config, QObject* parent);

    // Answers `listed`: "[]" without an account or after a failed listing, the
    // unreadable-listing answer when rclone's output cannot be read.
    void list(const QString& remote_path, bool crypt, int generation);
    // Answers `usage` with `rclone about --json`'s object, "{}" when unknown.
    void about();
    // "Total" line of `rclone about`, spaces removed; empty when unknown.
    QString total_size(const QString& remote_name);

signals:
    void listed(const QString& files_json, const QString& remote_path, int generation);
    void usage(const QString& usage_json);

private:
    RCloneProcesses& _processes;
    const WrapperConfig& _config;
};

}  // namespace crv::rclone
