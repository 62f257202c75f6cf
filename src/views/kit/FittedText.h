#pragma once

#include <QFontMetrics>
#include <QString>

namespace qelt {

// `text` as drawn in `width` pixels: whole when it fits as a size hint
// measures it (eliding alone sums fractional advances and can cut a text
// given exactly its width), else elided.
QString fittedText(const QFontMetrics &metrics, const QString &text, int width,
                   Qt::TextElideMode mode = Qt::ElideRight);

} // namespace qelt
