#include "views/kit/DigitFont.h"

#include <QFontDatabase>
#include <QFontMetricsF>

namespace qelt {

QFont tabularDigitFont(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(u'0');
    for (char16_t digit = u'1'; digit <= u'9'; ++digit) {
        if (metrics.horizontalAdvance(QChar(digit)) != zero) {
            QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            fixed.setPixelSize(font.pixelSize());
            fixed.setWeight(font.weight());
            return fixed;
        }
    }
    return font;
}

} // namespace qelt
