#pragma once

#include "webdiagram/DiagramBrowser.h"

#include <QString>
#include <QStringList>

namespace qelt::diagrammodule {

// Where the web diagram module is looked for: only $QELT_MODULE_DIR when it
// is set, else lib/qelt beside the program (the build tree) and then
// ../lib/qelt (an installed bin/qelt).
QStringList folders(const QString &applicationFolder);

struct Loaded
{
    DiagramBrowserFactory factory = nullptr;
    // Why there is no factory: the loader's own words, one per folder tried.
    QString error;
};

// The module from the first of `folders` it loads from, never unloaded;
// nothing unless prepareWebEngine() ran before the application object.
Loaded load(const QStringList &folders);

// This process's factory: the module is loaded on the first call only. Null,
// after one warning, when it cannot be.
DiagramBrowserFactory factory();

} // namespace qelt::diagrammodule
