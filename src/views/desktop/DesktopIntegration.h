#pragma once

#include "views/desktop/FileDialogs.h"

#include <memory>

namespace qelt {

// Hands the core the desktop's facilities it cannot reach itself (opening a
// URL in the user's browser, the open dialog, through `dialogs`). Call once,
// after the QApplication exists.
void installDesktopIntegration(std::shared_ptr<FileDialogs> dialogs = std::make_shared<DesktopFileDialogs>());

} // namespace qelt
