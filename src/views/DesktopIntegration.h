#pragma once

namespace qelt {

// Hands the core the desktop's facilities it cannot reach itself (opening a
// URL in the user's browser, the open dialog). Call once, after the
// QApplication exists.
void installDesktopIntegration();

} // namespace qelt
