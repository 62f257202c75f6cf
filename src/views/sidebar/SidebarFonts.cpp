#include "views/sidebar/SidebarFonts.h"

#include "theme/ThemeApplier.h"
#include "views/kit/DigitFont.h"

#include <QGuiApplication>

namespace qelt::SidebarFonts {

namespace {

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
    static const QFont font = tabularDigitFont(QELTTheme::captionFont());
    return font;
}

const QFont &snippet()
{
    static const QFont font = systemFont(10, QFont::Normal);
    return font;
}

const QFont &percent()
{
    static const QFont font = tabularDigitFont(systemFont(9, QFont::Medium));
    return font;
}

} // namespace qelt::SidebarFonts
