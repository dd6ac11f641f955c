/*
 * Serves vault thumbnails to QML. The provider turns an address into a file code, looks up its row
 * and returns a ThumbResponse, which submits a job to VaultThumbs or fails at once. The PNG comes
 * back on a worker thread through _done, which decodes it and emits finished. The shared Alive
 * record and its mutex decide whether the response still exists at that moment.
 */
#include "vault_ui/thumb_provider.h"

#include "vault/service.h"

#include <QQuickTextureFactory>
#include <QTimer>

namespace cor_vault_thumbs {

QString code_of(const QString& image_id)
{
    // "/abc/?r=3" gives "abc"; an address of slashes alone gives an empty code.
    QString code = image_id.section(QLatin1Char('?'), 0, 0);
    qsizetype first = 0, last = code.size();
    while (first < last && code[first] == QLatin1Char('/'))
        ++first;
    while (last > first && code[last - 1] == QLatin1Char('/'))
        --last;
    return code.mid(first, last - first);
}

ThumbResponse::ThumbResponse(const std::shared_ptr<VaultThumbs>& thumbs, const std::optional<Json>& row)
    : _alive(std::make_shared<Alive>())
{
    _alive->self = this;
    if (!row || !VaultThumbs::wants(row)) {
        _error = QStringLiteral("no thumbnail");
        // Emitting from the constructor would reach nobody, so finished waits for the next turn of
        // the event loop.
        QTimer::singleShot(0, this, &ThumbResponse::_finish);
        return;
    }
    _job = thumbs->submit(*row, [alive = _alive](std::optional<Png> png) {
        // Held through _done, so the destructor on another thread waits until the answer is
        // complete. The mutex is recursive, which lets the same thread take it again from a
        // handler of finished.
        std::lock_guard g(alive->m);
        // The exception lands in VaultThumbs::_deliver, which logs it.
        if (!alive->self)
            throw std::runtime_error("the image loader let go of the response");
        alive->self->_done(std::move(png));
    });
}

ThumbResponse::~ThumbResponse()
{
    std::lock_guard g(_alive->m);
    _alive->self = nullptr;
}

QQuickTextureFactory* ThumbResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

QString ThumbResponse::errorString() const
{
    return _error;
}

void ThumbResponse::cancel()
{
    if (_job)
        _job->cancel();
}

void ThumbResponse::_done(std::optional<Png> png)
{
    if (png && !png->empty()) {
        const QImage image = QImage::fromData(QByteArray::fromStdString(*png));
        if (!image.isNull())
            _image = image;
    }
    // Missing, empty and undecodable PNGs all end as this error.
    if (_image.isNull())
        _error = QStringLiteral("no thumbnail");
    _finish();
}

void ThumbResponse::_finish()
{
    // Set before the signal, so a handler already sees finished_sent as true.
    _finished = true;
    emit finished();
}

ThumbProvider::ThumbProvider(std::shared_ptr<VaultThumbs> thumbs_, RowLookup lookup_)
    : _thumbs(std::move(thumbs_))
    , _lookup(std::move(lookup_))
{}

QQuickImageResponse* ThumbProvider::requestImageResponse(const QString& image_id, const QSize&)
{
    const QString code = code_of(image_id);
    return new ThumbResponse(_thumbs, _lookup ? _lookup(code) : std::nullopt);
}

std::unique_ptr<ThumbProvider> make_provider(std::shared_ptr<VaultThumbs> thumbs, RowLookup lookup)
{
    return std::make_unique<ThumbProvider>(std::move(thumbs), std::move(lookup));
}

}  // namespace cor_vault_thumbs
