#pragma once

#include <QString>
#include <QUrl>

namespace qelt {

// Where the diagram pages find their script library: $QELT_WEB_ROOT when set,
// else share/qelt/web beside the installed program, else the build tree's
// copy. No trailing slash.
QString diagramWebRoot();

// The library under the root.
inline constexpr char kMermaidLibraryPath[] = "npm/mermaid@11/dist/mermaid.min.js";

} // namespace qelt
