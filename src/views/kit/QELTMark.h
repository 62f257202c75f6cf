#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

#include <optional>

class QSvgRenderer;

// The product's logo artwork ("QELTMark") and the ways it is drawn.
namespace qelt::QELTMark {

// Where the logo's SVG lives among the program's resources.
QString resourcePath();

// The logo's renderer, loaded on first use; invalid when the resource is
// missing. GUI thread only.
QSvgRenderer &renderer();

// The radius a logo of side `side` is clipped to: `cornerRadius` when given,
// else 22 % of the side. 0 gives a plain square.
qreal clipRadius(qreal side, std::optional<qreal> cornerRadius);

// The artwork aspect-fit and centred in a `side` square at
// `devicePixelRatio`, transparent outside a rounded rectangle of `radius`.
// Null when `side` is not positive or the renderer holds no artwork.
QImage render(QSvgRenderer &renderer, qreal side, qreal radius, qreal devicePixelRatio);

// The logo at any size with the default corners, for the window and the
// tray; null when `svgPath` holds no readable SVG.
QIcon icon(const QString &svgPath = resourcePath());

} // namespace qelt::QELTMark
