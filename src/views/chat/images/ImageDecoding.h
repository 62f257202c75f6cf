#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>

#include <functional>
#include <optional>

namespace qelt {

// A small file can declare a huge picture: pictures are decoded at most this
// large on their longer side, and one declaring more pixels than the other
// limit is not decoded at all.
inline constexpr int kMaxDecodedSide = 4096;
inline constexpr qint64 kMaxDeclaredPixels = 100'000'000;

// What to decode a picture of `declared` size to: that size, or scaled down
// to kMaxDecodedSide on its longer side; none when it is too large to decode.
std::optional<QSize> decodedSize(QSize declared);

// The bytes as an image in any format Qt's image plugins read (turned upright
// as its metadata says), no larger than `decodedSize` allows; a null image
// when they are none, or too large.
QImage decodeImage(const QByteArray &bytes);

// The same on a worker thread; `done` runs on the main thread, and not at all
// once `context` is gone.
void decodeImageInBackground(const QByteArray &bytes, QObject *context, std::function<void(const QImage &)> done);

// PNG bytes of the image; empty when encoding fails.
QByteArray encodePng(const QImage &image);

bool startsWithPngSignature(const QByteArray &bytes);

} // namespace qelt
