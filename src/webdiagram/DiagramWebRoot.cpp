#include "webdiagram/DiagramWebRoot.h"

#include "foundation/Paths.h"

#include <QDir>
#include <QFileInfo>

namespace qelt {

QString diagramWebRoot()
{
    const QString overridden = qEnvironmentVariable("QELT_WEB_ROOT");
    if (!overridden.isEmpty())
        return QDir::cleanPath(overridden);
    const QString resources = paths::resourcesFolder();
    if (!resources.isEmpty()) {
        const QString installed = resources + QStringLiteral("/web");
        if (QFileInfo::exists(installed + u'/' + QLatin1String(kMermaidLibraryPath)))
            return QDir::cleanPath(installed);
    }
    return QStringLiteral(QELT_BUILD_WEB_ROOT);
}

} // namespace qelt
