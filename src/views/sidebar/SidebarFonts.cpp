#include "views/sidebar/SidebarFonts.h"

#include "theme/ThemeApplier.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>

namespace qelt::SidebarFonts {

namespace {

// `font` when its digits share one advance (DejaVu Sans's do), else the
// fixed font at the same size and weight, so figures line up row to row.
QFont withEvenDigits(const QFont &font)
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

QFont systemFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace

const QFont &title()
{
    return QELTTheme::bodyFont();
}

const QFont &caption()
{
    return QELTTheme::captionFont();
}

const QFont &costDigits()
{
    static const QFont font = withEvenDigits(QELTTheme::captionFont());
    return font;
}

const QFont &snippet()
{
    static const QFont font = systemFont(10, QFont::Normal);
    return font;
}

const QFont &percent()
{
    static const QFont font = withEvenDigits(systemFont(9, QFont::Medium));
    return font;
}

} // namespace qelt::SidebarFonts
