#pragma once

#include "views/kit/ThemeColor.h"

#include <QWidget>

namespace qelt {

class ThemeStore;

// A widget that paints its own colours from the theme: it keeps the store and
// repaints whenever the palette changes.
class ThemedWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ThemedWidget(const ThemeStore &theme, QWidget *parent = nullptr);

    const ThemeStore &theme() const { return m_theme; }
    // Under the current palette.
    QColor resolve(const ThemeColor &color) const;

private:
    const ThemeStore &m_theme;
};

} // namespace qelt
