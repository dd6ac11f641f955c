#include "app/qml_network.h"

#include "base/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QQmlEngine>
#include <QSslConfiguration>
#include <QSslSocket>

namespace crv {

namespace {

class TrustedAccess : public QNetworkAccessManager {
public:
    TrustedAccess(QList<QSslCertificate> authorities, QObject* parent)
        : QNetworkAccessManager(parent)
        , _authorities(std::move(authorities))
    {}

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override
    {
        if (request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
            return QNetworkAccessManager::createRequest(op, request, data);
        QNetworkRequest trusted(request);
        QSslConfiguration tls = trusted.sslConfiguration();
        tls.setCaCertificates(_authorities);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        trusted.setSslConfiguration(tls);
        return QNetworkAccessManager::createRequest(op, trusted, data);
    }

private:
    const QList<QSslCertificate> _authorities;
};

}  // namespace

QNetworkAccessManager* AppNetworkFactory::create(QObject* parent)
{
    // Read at the first fetch, not at start-up: parsing the bundle costs the first frame
    // more than a tenth of a second, and most windows fetch nothing over the network.
    std::call_once(_read, [this] {
        _authorities = QSslCertificate::fromPath(QString::fromStdString(crv::http::ca_file()), QSsl::Pem);
    });
    return new TrustedAccess(_authorities, parent);
}

void use_app_network(QQmlEngine* engine)
{
    // One per engine; each is kept until the process ends, as the engine may ask it at any time.
    engine->setNetworkAccessManagerFactory(new AppNetworkFactory());
}

}  // namespace crv
