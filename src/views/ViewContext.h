#pragma once

namespace qelt {

class AppState;
class Clipboard;
class FileDialogs;
class ReplyMedia;
class ThemeStore;

// What every screen is handed: the one state, the theme, the desktop's
// dialogs and clipboard, and what replies' images and diagrams share (none
// where a screen shows no replies).
struct ViewContext
{
    AppState &state;
    ThemeStore &theme;
    FileDialogs &fileDialogs;
    Clipboard &clipboard;
    ReplyMedia *replyMedia = nullptr;
};

} // namespace qelt
