#pragma once

#include "theme/ThemePalette.h"

#include <QColor>

namespace qelt {

// A colour a widget draws with: a palette role (optionally at an opacity),
// resolved against whatever palette the theme store holds now, or a fixed
// colour that no theme changes.
class ThemeColor
{
public:
    using Role = QColor ThemePalette::*;

    ThemeColor(Role role, qreal opacity = 1.0) : m_role(role), m_opacity(opacity) {}
    ThemeColor(const QColor &fixed) : m_fixed(fixed) {}
    ThemeColor(Qt::GlobalColor fixed) : m_fixed(fixed) {}

    QColor resolve(const ThemePalette &palette) const
    {
        if (!m_role)
            return m_fixed;
        QColor color = palette.*m_role;
        color.setAlphaF(color.alphaF() * m_opacity);
        return color;
    }

private:
    Role m_role = nullptr;
    qreal m_opacity = 1.0;
    QColor m_fixed;
};

} // namespace qelt
