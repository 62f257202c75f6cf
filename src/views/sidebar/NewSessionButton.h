#pragma once

#include "theme/Spacing.h"

#include <QAbstractButton>

namespace qelt {

class ThemeStore;

// A plain button across the sidebar: the compose symbol, "New session" and
// the shortcut the application's New Session command has. The whole row is
// the click target.
class NewSessionButton final : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kIconFrame = 16;
    static constexpr int kSpacing = spacing::kGroup;
    static constexpr int kPaddingY = spacing::kSmall;

    explicit NewSessionButton(const ThemeStore &theme, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // While the label shows cut, the tooltip and the description hold it whole.
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect labelRect() const;
    QString shownText() const;

    const ThemeStore &m_theme;
};

} // namespace qelt
