#pragma once

#include "views/ViewContext.h"

#include <QWidget>

namespace qelt {

class SettingsView;

// The preferences window. One exists at a time; opening it again raises it.
// Each showing takes its title and its place over the main window one
// event-loop turn later, and refreshes the statuses the tabs show; a theme
// change while it is shown brings it back over the main window. On a screen
// too small for it the window takes what the screen has and its tabs scroll.
class SettingsWindow final : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize kSize{720, 700};

    explicit SettingsWindow(const ViewContext &context, QWidget *parent = nullptr);

    SettingsView *view() const { return m_view; }

    // Schedules the window step (title, then centring) for the next turn.
    void applyWindowChrome();
    // Where the window step puts the window now; none when it stays put.
    std::optional<QPoint> centredPosition() const;
    // kSize, cut to what fits in `area` with a margin on each side, given
    // how much the window manager's frame adds to the window.
    static QSize fittedSize(const QRect &area, QSize frame);

signals:
    // The window step ran.
    void windowChromeApplied();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void windowStep();
    // Takes kSize, or what the screen leaves of it.
    void fitToScreen();
    // Moves the window to centredPosition(), unless the platform places windows itself.
    void centerPreferencesWindow();

    AppState &m_state;
    SettingsView *m_view;
};

} // namespace qelt
