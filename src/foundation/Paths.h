#pragma once

#include "foundation/Result.h"

#include <QString>

namespace qelt::paths {

// The program's data folder (normally ~/.local/share/QELT), created with mode
// 0700 when missing. It holds the session cache, generated images, the
// managed MCP servers' configuration folders and the ".env" fallback.
Result<QString> dataFolder();
// The same folder's path, without creating it; empty when the system names no
// data location.
QString dataFolderPath();

// The program's read-only resources, "<executable's folder>/../share/qelt",
// so an install under /usr, ~/.local or an unpacked release archive each
// find their own; empty before the application object exists.
QString resourcesFolder();

// ~/.config/QELT/QELT.json ($XDG_CONFIG_HOME honoured).
QString settingsFile();

// Creates `path` and missing parents; the last folder gets mode 0700.
Result<void> ensurePrivateFolder(const QString &path);

} // namespace qelt::paths
