#include "views/kit/HelpMetricTitle.h"

#include <QApplication>

namespace qelt {

namespace {
QFont titleFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(HelpMetricTitle::kTitlePixels);
    font.setWeight(QFont::DemiBold);
    return font;
}
} // namespace

HelpMetricTitle::HelpMetricTitle(const ThemeStore &theme, const QString &title, const QString &help, bool uppercase,
                                 QWidget *parent)
    : HelpMetricRow(theme, uppercase ? title.toUpper() : title, titleFont(), help, parent)
{
}

} // namespace qelt
