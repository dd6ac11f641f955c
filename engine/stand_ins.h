#pragma once
// The Vault controller until the real one exists: it keeps the engine's
// wiring and property stable and never reports success for work it does not do.
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace cor_vault {
class CorVault;
}

namespace crv::stand_in {

class VaultController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QString thumbs_dir;
    // The account's Vault; none until the Vault controller exists.
    cor_vault::CorVault* vault = nullptr;
    void attach_jobs(QObject*) {}
    // Final wording of a finished transfer; no upload here is encrypted by the server.
    QString transfer_message(const QString&, bool, const QString& message) { return message; }
    void cancel_uploads() {}
    void sign_out() {}
    void shutdown() {}
    // The map of encrypted items stays empty until the Vault controller exists,
    // so every file takes the plain roads.
    QVariantMap row_for_code(const QString&) const { return {}; }
    QString code_for_path(const QString&) const { return {}; }
    QString open_file(const QString&) { return {}; }
    bool open_audio_url(const QString&, const QString&, const QString&) { return false; }
    Q_INVOKABLE bool is_encrypted_code(const QString&) const { return false; }
    Q_INVOKABLE void audio_stopped() {}
};

}  // namespace crv::stand_in
