#pragma once

#include "services/PictureBytes.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>

#include <chrono>
#include <functional>
#include <optional>

namespace qelt {

using picturebytes::decodedSize;
using picturebytes::kMaxDecodedSide;
using picturebytes::kMaxDeclaredPixels;

// Pictures whose header declares at most this many pixels decode on the
// calling thread; everything else (every SVG drawing and JPEG) in the background.
inline constexpr qint64 kDecodeAtOncePixels = 1'000'000;
// A background decode that has not ended by then is given up: its caller
// gets no image and the pool (up to a limit) a thread in its place.
inline constexpr std::chrono::milliseconds kDecodeBound{15'000};

// The bytes as an image when they are PNG, JPEG, GIF, WebP or an SVG drawing
// that passes `picturebytes::checkSvg` (turned upright as its metadata says),
// no larger than `decodedSize` allows; a null image for anything else.
QImage decodeImage(const QByteArray &bytes);

// Whether `decodeImage` is cheap enough for the UI thread: a PNG, GIF or WebP
// declaring at most kDecodeAtOncePixels in its header (never a JPEG).
bool decodesAtOnce(const QByteArray &bytes);

// `decodeImage` on a worker of the decoding pool; `done` runs on the main
// thread, and not at all once `context` is gone.
void decodeImageInBackground(const QByteArray &bytes, QObject *context, std::function<void(const QImage &)> done);

// Any decode on that pool, held to `bound` once it runs: past it `done` gets
// a null image and the stuck worker no longer counts against the pool's size.
// While every thread holds a stuck decode, `done` gets a null image at once
// (or at its bound, when it was already waiting); quitting waits for none.
void runBoundedDecode(std::function<QImage()> work, QObject *context, std::function<void(const QImage &)> done,
                      std::chrono::milliseconds bound = kDecodeBound);

// PNG bytes of the image; empty when encoding fails.
QByteArray encodePng(const QImage &image);

bool startsWithPngSignature(const QByteArray &bytes);

} // namespace qelt
