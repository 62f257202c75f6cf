#pragma once

#include "services/PictureBytes.h"
#include "services/PictureDecoder.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace qelt {

using picturebytes::decodedSize;
using picturebytes::kMaxDecodedSide;
using picturebytes::kMaxDeclaredPixels;

// The largest picture a reply's image is kept at: the most RoundedImage
// shows (its maximum width, and kMaxHeightPerWidth times that tall) in
// device pixels at `devicePixelRatio`.
QSize displayBox(qreal devicePixelRatio);

// The picture a decoder helper wrote back, sharing its pixels; a null image
// for a layout other than the one helpers answer in.
QImage toImage(const DecodedPicture &picture);

// PNG bytes of the image; empty when encoding fails.
QByteArray encodePng(const QImage &image);

bool startsWithPngSignature(const QByteArray &bytes);

} // namespace qelt
