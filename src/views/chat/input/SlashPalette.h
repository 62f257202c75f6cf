#pragma once

#include "models/appstate/StateTypes.h"

#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace qelt {

class AppState;
class SlashPaletteRow;
class ThemeStore;

// True while the slash palette shows: a typed "/" prefix matches some
// command and Escape has not closed it since the last typed change.
bool slashPaletteShown(const AppState &state);

// The commands matching the draft, one clickable row each, the highlighted
// one being the state's index clamped to the rows. A click runs that row.
class SlashPalette final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 460;
    static constexpr int kCornerRadius = 12;

    SlashPalette(AppState &state, const ThemeStore &theme, QWidget *parent = nullptr);

    // Rebuilds the rows when the matching commands changed, and moves the
    // highlight.
    void follow();
    // Row shown highlighted; -1 with no rows.
    int highlightedRow() const { return m_highlighted; }
    QList<SlashCommand> rows() const { return m_commands; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppState &m_state;
    const ThemeStore &m_theme;
    QVBoxLayout *m_column;
    QList<SlashCommand> m_commands;
    QList<SlashPaletteRow *> m_rows;
    QList<QWidget *> m_dividers;
    int m_highlighted = -1;
};

} // namespace qelt
