#pragma once

#include "services/wire/RouteMode.h"

#include <QWidget>

class QButtonGroup;
class QToolButton;

namespace qelt {

class AppState;
class ThemeStore;

// Three exclusive segments, Auto, Manual and Judge. Choosing one asks the
// state to change the mode; the selection always shows the state's mode.
// Assistive technology and the keyboard meet a radio group: one Tab stop on
// the chosen segment, arrow keys choose among them.
class ModePicker final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 260;

    ModePicker(AppState &state, const ThemeStore &theme, QWidget *parent = nullptr);

    QToolButton *segment(RouteMode mode) const;
    void follow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyPalette();

    AppState &m_state;
    const ThemeStore &m_theme;
    QButtonGroup *m_group;
};

} // namespace qelt
