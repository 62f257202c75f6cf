#pragma once

class QAbstractButton;

namespace qelt {

class ThemeStore;

// Text in the danger colour (dimmed while disabled), following the theme.
void makeDestructive(const ThemeStore &theme, QAbstractButton *button);

} // namespace qelt
