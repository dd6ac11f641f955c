#include "app/image_readers_ahead.h"

#include <QImageReader>

#include <exception>

namespace crv {

ImageReadersAhead::~ImageReadersAhead()
{
    if (_read.valid())
        _read.wait();
}

void ImageReadersAhead::start()
{
    try {
        // Found by its name and content, as Qt Quick finds the shell's pictures.
        _read = std::async(std::launch::async,
                           [] { QImageReader(QStringLiteral(":/icons/resources/logo_80.png")).read(); });
    } catch (const std::exception&) {
        // No thread to be had: the first frame reads them itself.
    }
}

}  // namespace crv
