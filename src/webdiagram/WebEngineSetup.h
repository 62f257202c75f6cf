#pragma once

#include <QByteArray>

namespace qelt {

// `flags` with "--renderer-process-limit=1" appended, unless it already sets
// that limit: every diagram page then shares one renderer process.
QByteArray chromiumFlagsWithRendererLimit(const QByteArray &flags);

// `flags` with "--no-zygote" appended when the engine runs without its
// sandbox (`sandboxOff`, or "--no-sandbox" among the flags), unless already
// there. The zygotes exist to start sandboxed renderers; without a sandbox
// they are two more engine processes to start for the one renderer a helper
// runs. Chromium refuses the flag while its sandbox is on.
QByteArray chromiumFlagsWithoutZygote(const QByteArray &flags, bool sandboxOff);

// Before the application object: the sandbox switched off when running as
// root (Chromium refuses to start its sandbox then), and the renderer limit
// and, without a sandbox, no zygotes in QTWEBENGINE_CHROMIUM_FLAGS.
void prepareWebEngine();

} // namespace qelt
