#include "views/chat/diagrams/DiagramLook.h"

#include <QFontDatabase>
#include <QWidget>

namespace qelt::diagramlook {

QColor pageBackground(bool dark)
{
    return dark ? QColor(0x1a, 0x1a, 0x1a) : QColor(0xff, 0xff, 0xff);
}

QFont monospaceFont(int pixelSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Normal);
    return font;
}

QString errorOverlayStyle(const ThemePalette &palette)
{
    const QColor ground = palette.backgroundElevated;
    return QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, 0.92); border-radius: 6px; padding: 8px; }")
        .arg(palette.danger.name())
        .arg(ground.red())
        .arg(ground.green())
        .arg(ground.blue());
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette colours = widget->palette();
    colours.setColor(QPalette::WindowText, colour);
    colours.setColor(QPalette::ButtonText, colour);
    colours.setColor(QPalette::Text, colour);
    widget->setPalette(colours);
}

} // namespace qelt::diagramlook
