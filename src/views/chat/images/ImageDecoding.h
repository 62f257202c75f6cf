#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>

#include <functional>

namespace qelt {

// The bytes as an image in any format Qt's image plugins read (turned upright
// as its metadata says); a null image when they are none.
QImage decodeImage(const QByteArray &bytes);

// The same on a worker thread; `done` runs on the main thread, and not at all
// once `context` is gone.
void decodeImageInBackground(const QByteArray &bytes, QObject *context, std::function<void(const QImage &)> done);

// PNG bytes of the image; empty when encoding fails.
QByteArray encodePng(const QImage &image);

bool startsWithPngSignature(const QByteArray &bytes);

} // namespace qelt
