#include "webdiagram/EngineStart.h"

#include <QOpenGLContext>

// The engine's own start-up routine, exported by Qt WebEngine Core. It runs
// by itself only when the library is loaded before the application object.
namespace QtWebEngineCore {
void initialize();
}

namespace qelt {

void startWebEngine()
{
    if (!QOpenGLContext::globalShareContext())
        QtWebEngineCore::initialize();
}

} // namespace qelt
