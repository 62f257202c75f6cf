#pragma once

#include <QByteArray>

namespace qelt {

// `flags` with "--renderer-process-limit=1" appended, unless it already sets
// that limit: every diagram page then shares one renderer process.
QByteArray chromiumFlagsWithRendererLimit(const QByteArray &flags);

// Before the application object: the renderer limit in
// QTWEBENGINE_CHROMIUM_FLAGS and the sandbox switched off when running as
// root (Chromium refuses to start its sandbox then).
void prepareWebEngine();

} // namespace qelt
