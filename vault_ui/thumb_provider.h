#pragma once
// The image provider behind image://vaultthumb/<file code>?r=<revision>: it
// queues a cancellable thumbnail request and answers the QML image loader
// when the PNG arrives, or at once when the file gets no thumbnail.

#include "vault_ui/thumbs.h"

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace cor_vault_thumbs {

using RowLookup = std::function<std::optional<Json>(const QString& code)>;

// The file code of an address: cut before "?", slashes stripped at both ends.
QString code_of(const QString& image_id);

class ThumbResponse : public QQuickImageResponse {
    Q_OBJECT
public:
    ThumbResponse(const std::shared_ptr<VaultThumbs>& thumbs, const std::optional<Json>& row);
    ~ThumbResponse() override;

    QQuickTextureFactory* textureFactory() const override;
    QString errorString() const override;
    void cancel() override;
    // Set with finished: the loader may connect after a fast answer was sent.
    bool finished_sent() const { return _finished.load(); }

private:
    void _done(std::optional<Png> png);
    void _finish();

    QImage _image;
    QString _error;
    std::shared_ptr<ThumbJob> _job;
    std::atomic<bool> _finished{false};
    // Lets a late answer from a worker find out that the loader let go of us.
    struct Alive {
        std::recursive_mutex m;
        ThumbResponse* self = nullptr;
    };
    std::shared_ptr<Alive> _alive;
};

class ThumbProvider : public QQuickAsyncImageProvider {
public:
    ThumbProvider(std::shared_ptr<VaultThumbs> thumbs, RowLookup lookup);
    QQuickImageResponse* requestImageResponse(const QString& image_id, const QSize& requested_size) override;

private:
    const std::shared_ptr<VaultThumbs> _thumbs;
    const RowLookup _lookup;
};

std::unique_ptr<ThumbProvider> make_provider(std::shared_ptr<VaultThumbs> thumbs, RowLookup lookup);

}  // namespace cor_vault_thumbs
