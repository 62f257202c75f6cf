#pragma once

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
    static constexpr int kGap = 4; // between the anchor's bottom edge and the panel

    explicit Popover(const ThemeStore &theme, QWidget *parent = nullptr);

    // Sizes the panel to its content, centres it under `anchor` (above it
    // when there is no room below), keeps it on the anchor's screen and
    // shows it.
    void showBelow(QWidget *anchor);

    // Resizes to the content: the width it asks for within the panel's
    // limits, and the height that width needs.
    void fitToContent();

signals:
    // Hidden, whatever closed it.
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    const ThemeStore &m_theme;
};

} // namespace qelt
