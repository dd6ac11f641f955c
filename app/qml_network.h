#pragma once
// What the window fetches itself (pictures, XMLHttpRequest) trusts exactly what the
// app's HTTPS client trusts: the same CA bundle, with the peer verified.
#include <QList>
#include <QQmlNetworkAccessManagerFactory>
#include <QSslCertificate>

class QQmlEngine;

namespace crv {

class AppNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    // Reads the bundle now: `create` runs on the QML engine's loader threads.
    AppNetworkFactory();
    QNetworkAccessManager* create(QObject* parent) override;

private:
    QList<QSslCertificate> _authorities;
};

// Gives the engine a factory of its own (the engine does not take ownership: it lives for the process).
void use_app_network(QQmlEngine* engine);

}  // namespace crv
