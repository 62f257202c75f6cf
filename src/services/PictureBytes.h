#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

namespace qelt::picturebytes {

// A small file can declare a huge picture: pictures are decoded at most this
// large on their longer side, and one declaring more pixels than the other
// limit is not decoded at all. An SVG drawing and every picture inside it
// share that one pixel budget.
inline constexpr int kMaxDecodedSide = 4096;
inline constexpr qint64 kMaxDeclaredPixels = 100'000'000;
// Work a drawing may ask of a renderer before it draws: the element copies
// its <use> references expand to, and the attributes of one element (XML
// readers check them pairwise).
inline constexpr qint64 kMaxUseInstances = 4000;
inline constexpr int kMaxAttributes = 256;

// The formats a reply's picture may have; nothing else is decoded.
enum class Format { unknown, png, jpeg, gif, webp, svg };

// The format the bytes themselves say (signatures; SVG for XML text), never
// what a URL or a MIME header claims.
Format sniff(const QByteArray &bytes);
// "png", "jpg", "gif", "webp", "svg"; empty for unknown.
QString extension(Format format);

// The size a PNG, JPEG, GIF or WebP header declares; none for anything else
// or a header cut short.
std::optional<QSize> rasterDeclaredSize(const QByteArray &bytes);

// What to decode a picture of `declared` size to: that size, or scaled down
// to kMaxDecodedSide on its longer side; none when it is too large to decode.
std::optional<QSize> decodedSize(QSize declared);

// Why an SVG drawing is refused, or `closed` when nothing in it points
// outside itself and its pictures fit the pixel budget.
enum class SvgVerdict {
    closed,
    malformed,          // not well-formed XML, no <svg> root, or compressed
    doctypeSubset,      // a DOCTYPE with an internal subset (entity declarations)
    entityReference,    // an entity the document does not define itself
    styleSheetLink,     // <?xml-stylesheet?>
    externalReference,  // href or url(...) to anything but #fragment or an inline raster
    styleImport,        // @import, or an escape that could hide one
    nestedNotRaster,    // an inline picture whose bytes are no PNG, JPEG, GIF or WebP
    tooLarge,           // the drawing and its pictures declare over the budget
    tooComplex,         // too many attributes on one element, or <use> copies past the bound (or in a loop);
                        // for a browser's markup also a reference it could resolve otherwise than counted
};

// The one check SVG bytes pass before any renderer reads them: Qt's reader
// follows references to local files (a FIFO hangs it, /dev/stdin blocks it)
// and decodes nested pictures at whatever size they declare.
SvgVerdict checkSvg(const QByteArray &bytes);

// The work bounds of checkSvg alone (attributes, <use> copies), for markup a
// browser page shows: there references reach nothing, but the work is the
// same. Markup that is not well-formed XML passes only without any <use>.
// References are resolved as the browser resolves them (only href, then
// xlink:href, and id; fragments cleaned and percent-decoded).
SvgVerdict checkSvgWork(const QByteArray &bytes);

} // namespace qelt::picturebytes
