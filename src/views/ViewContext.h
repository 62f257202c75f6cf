#pragma once

namespace qelt {

class AppState;
class Clipboard;
class FileDialogs;
class ThemeStore;

// What every screen is handed: the one state, the theme and the desktop's
// dialogs and clipboard.
struct ViewContext
{
    AppState &state;
    ThemeStore &theme;
    FileDialogs &fileDialogs;
    Clipboard &clipboard;
};

} // namespace qelt
