// The engine's drive-mount slots: requests to the rclone worker and its answers
// turned into the engine's `mounted`, the stored setting and the window's status.
#include "engine/ftp_engine.h"

#include "base/paths.h"
#include "engine/settings_store.h"
#include "vault/cor_vault.h"
#include "vault_ui/cor_vault_controller.h"
#include "rclone/mount_state.h"
#include "rclone/rclone_wrapper.h"

#include <QDebug>

void FTPEngine::mount_webdav(bool mount)
{
    const int request = ++_mount_requests;
    if (!mount) {
        _db->write("mounted", false);
        emit rclone_request_unmount();
        return;
    }
    const QStringList points = crv::get_suitable_mount_points();
    if (points.isEmpty())
        return;
    // Vault folders take no plain bytes, and the service cannot name them all
    // up front: the drive is writable only for an account known to have no Vault.
    _workers.start("CorvaneMountKeys", [this, request, point = points.first()] {
        bool read_only = true;
        try {
            _vault_ui->vault_core().load_keys();
            read_only = _vault_ui->vaultEnabled();
        } catch (const std::exception&) {
        }
        QMetaObject::invokeMethod(
            this,
            [this, request, point, read_only] {
                if (_shut_down || request != _mount_requests)
                    return;
                _rclone->parts().drive.set_read_only(read_only);
                emit rclone_request_mount(point);
            },
            Qt::QueuedConnection);
    });
}

namespace {
// Applies one worker answer; returns false when the answer was ignored.
bool apply_mount_change(bool& mounted, crv::engine::SettingsStore& db, const crv::rclone::MountStatusChange& change,
                        const char* log_line)
{
    if (change.ignored)
        return false;
    qDebug() << log_line;
    mounted = change.mounted;
    if (change.store)
        db.write("mounted", *change.store);
    return true;
}
}  // namespace

void FTPEngine::mountStarted(bool success, const QString& msg)
{
    const auto change = crv::rclone::on_mount_started(_mounted, success, msg);
    if (apply_mount_change(_mounted, *_db, change, success ? "Mount started" : "Mount failed to start"))
        emit qmlMountStatus(success, change.text);
}

void FTPEngine::mountStopped(bool success, const QString& msg)
{
    const auto change = crv::rclone::on_mount_stopped(_mounted, success, msg);
    if (apply_mount_change(_mounted, *_db, change, success ? "Mount stopped" : "Mount stopped unexpectedly"))
        emit qmlMountStatus(false, change.text);
}

void FTPEngine::open_mount_folder()
{
    emit rclone_request_folder_open();
}
