#include "app/image_readers_ahead.h"

#include <QImageReader>

namespace crv {

void ImageReadersAhead::start()
{
    // Found by its name and content, as Qt Quick finds the shell's pictures.
    _read.start([] { QImageReader(QStringLiteral(":/icons/resources/logo_80.png")).read(); });
}

}  // namespace crv
