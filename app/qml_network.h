#pragma once
// What the window fetches itself (pictures, XMLHttpRequest) trusts exactly what the
// app's HTTPS client trusts: the same CA bundle, with the peer verified.
#include <QList>
#include <QQmlNetworkAccessManagerFactory>
#include <QSslCertificate>

#include <mutex>

class QQmlEngine;

namespace crv {

class AppNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    // Called on the QML engine's loader threads, the first time reads the bundle.
    QNetworkAccessManager* create(QObject* parent) override;

private:
    std::once_flag _read;
    QList<QSslCertificate> _authorities;
};

// Gives the engine a factory of its own (the engine does not take ownership: it lives for the process).
void use_app_network(QQmlEngine* engine);

}  // namespace crv
