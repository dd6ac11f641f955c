#pragma once
// Bytes of a text preview turned into text: UTF-8, then UTF-16, then
// Windows-1252, then Latin-1, after a leading UTF-8 byte-order mark is dropped.
#include <QByteArray>
#include <QString>

namespace crv::preview {

QString decode_preview_text(QByteArray bytes);

}  // namespace crv::preview
