#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace qelt {

// The symbols the screens name ("gearshape", "info.circle", …), drawn from
// the bundled SVG icon set and tinted with one colour.
bool hasSymbol(const QString &name);

// `pixelSize` square at `devicePixelRatio`; empty for an unknown name or a
// size below 1.
QPixmap symbolPixmap(const QString &name, const QColor &color, int pixelSize,
                     qreal devicePixelRatio = 1.0);

// An icon that renders the symbol at whatever size it is asked for; null
// for an unknown name.
QIcon symbolIcon(const QString &name, const QColor &color);

} // namespace qelt
