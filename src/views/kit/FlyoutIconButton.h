#pragma once

#include <QToolButton>

namespace qelt {

class ThemeStore;

// A borderless symbol button of the flyout's screens, tinted textMuted and
// following the theme. Its hover help and accessible name come from the
// screen (hoverHelpBubble, or setAccessibleName where there is no help).
class FlyoutIconButton final : public QToolButton
{
    Q_OBJECT

public:
    FlyoutIconButton(const ThemeStore &theme, const QString &symbol, int pixelSize, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }

private:
    void applyIcon();

    const ThemeStore &m_theme;
    QString m_symbol;
};

} // namespace qelt
