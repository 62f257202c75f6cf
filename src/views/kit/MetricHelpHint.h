#pragma once

#include "theme/Spacing.h"

#include <QAbstractButton>

class QLabel;

namespace qelt {

class Popover;
class ThemeStore;

// A small information icon that opens its help text in a popover under it;
// a second click on the icon, or a click anywhere else, closes it. Muted
// outline while closed, accent-filled while open.
class MetricHelpHint : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kPopoverWidth = 260;
    static constexpr int kPopoverMargin = spacing::kCard;
    static constexpr int kMinimumSide = 16;

    MetricHelpHint(const ThemeStore &theme, const QString &text, bool compact = true, QWidget *parent = nullptr);

    void setHelpText(const QString &text);
    QString helpText() const { return m_text; }
    bool isCompact() const { return m_compact; }

    bool isOpen() const { return m_open; }
    // What the icon shows now: "info.circle" or "info.circle.fill", in the
    // muted or the accent colour.
    QString symbolName() const;
    QColor symbolColor() const;
    int symbolPixels() const { return m_compact ? 9 : 11; }

    Popover *popover() const { return m_popover; }
    QLabel *popoverLabel() const { return m_label; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void toggle();
    void setOpen(bool open);
    void applyTheme();

    const ThemeStore &m_theme;
    QString m_text;
    bool m_compact;
    bool m_open = false;
    bool m_focusRing = false;
    Popover *m_popover;
    QLabel *m_label;
};

} // namespace qelt
