#pragma once

#include "models/appstate/StateTypes.h"

#include <QAbstractButton>

namespace qelt {

class ThemeStore;

// One command of the slash palette: its id in the accent colour, then its
// one-line summary. The palette tints the highlighted row.
class SlashPaletteRow final : public QAbstractButton
{
    Q_OBJECT

public:
    SlashPaletteRow(const ThemeStore &theme, SlashCommand command, QWidget *parent = nullptr);

    const SlashCommand &command() const { return m_command; }
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    // The summary as drawn, cut to the row's width.
    QString shownSummary() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int summaryX() const;

    const ThemeStore &m_theme;
    SlashCommand m_command;
    bool m_highlighted = false;
};

} // namespace qelt
