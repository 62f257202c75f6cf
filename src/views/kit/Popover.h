#pragma once

#include "theme/Spacing.h"

#include <QFrame>

namespace qelt {

class ThemeStore;

// A popup panel on a raised surface with a hairline border, opened under
// the control it belongs to. A click outside closes it; that click is not
// passed on, so a click on the control that opened it only closes it. Give
// it a layout with the content.
class Popover : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kCornerRadius = 6;
    static constexpr int kGap = spacing::kTight; // between the anchor's bottom edge and the panel

    explicit Popover(const ThemeStore &theme, QWidget *parent = nullptr);

    // Sizes the panel to its content, centres it under `anchor` (above it
    // when there is no room below), keeps it on the anchor's screen and
    // shows it.
    void showBelow(QWidget *anchor);

    // Resizes to the content: the width it asks for within the panel's
    // limits, and the height that width needs.
    void fitToContent();

    // Whether the desktop composites windows, so a window's transparent
    // pixels show what lies behind it: always under Wayland; under X11 while
    // a compositing manager holds its selection. QELT_COMPOSITING=0|1
    // overrides. Without it the panel is an opaque rounded shape.
    static bool desktopComposites();
    bool isTranslucent() const { return m_translucent; }

signals:
    // Hidden, whatever closed it.
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    const ThemeStore &m_theme;
    bool m_translucent;
};

} // namespace qelt
