#pragma once
// The drive: rclone's mount of the account as a long-running child, its start,
// its end (asked for or not) and its folder.
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

namespace crv::rclone {

class RCloneProcesses;
class WrapperConfig;

class DriveMount : public QObject {
    Q_OBJECT
public:
    static constexpr int MOUNT_START_MS = 3000;
    static constexpr int MOUNT_STOP_MS = 5000;

    DriveMount(RCloneProcesses& processes, const WrapperConfig& config, QObject* parent);

    void mount(const QString& mount_point);
    void unmount();
    bool is_mounted() const;
    void open_folder();
    // Ends the mount's rclone (TERM first, so it unmounts itself) and clears a mount a kill left.
    void end_at_exit();

    // The next mount takes no writes: plain bytes must not reach a Vault folder
    // through the drive. Set from the GUI thread before the mount request.
    void set_read_only(bool read_only) { _read_only = read_only; }
    bool read_only() const { return _read_only; }
    // The folder of the latest mount request, while it stands.
    const std::optional<QString>& mount_point() const { return _mount_point; }
    QProcess* process() const { return _process.data(); }
    QStringList mount_args(const QString& mount_point) const;

signals:
    // Right before a mount's rclone starts.
    void starting();
    void started(bool success, const QString& message);
    void stopped(bool success, const QString& message);
    void folderOpened(bool success, const QString& message);
    void line(const QString& text);

private:
    void _prepare_mount_point(const QString& mount_point);
    // Starts rclone on the prepared folder; false when it did not start.
    bool _start(QProcess* proc, const QString& mount_point);
    void _handle_finished(int exit_code, QProcess::ExitStatus status);
    void _consume_output(QProcess* proc, QProcess::ProcessChannel channel);
    void _drop(QProcess* proc);

    RCloneProcesses& _processes;
    const WrapperConfig& _config;
    QPointer<QProcess> _process;
    std::optional<QString> _mount_point;
    bool _unmount_requested = false;
    std::atomic<bool> _read_only{true};
};

}  // namespace crv::rclone
