#pragma once

#include <QColor>

// The colours that do not follow the theme: the brand's gold, the diagram
// pages' own grounds, and black at an opacity for shadows and outlines.
namespace qelt::fixedcolour {

inline QColor brandGold()
{
    return QColor::fromRgbF(0.922f, 0.749f, 0.357f);
}

// The intelligence panel's "tools on" figure.
inline QColor toolsOn()
{
    return QColor::fromRgbF(0.95f, 0.8f, 0.2f);
}

inline QColor shade(qreal opacity)
{
    return QColor::fromRgbF(0, 0, 0, float(opacity));
}

// A slider's thumb, white in every theme.
inline QColor thumb()
{
    return QColor(Qt::white);
}

inline QColor diagramPageBackground(bool dark)
{
    return dark ? QColor(0x1a, 0x1a, 0x1a) : QColor(0xff, 0xff, 0xff);
}

inline QColor diagramPageText(bool dark)
{
    return dark ? QColor(0xe8, 0xe8, 0xe8) : QColor(0x1a, 0x1a, 0x1a);
}

} // namespace qelt::fixedcolour
