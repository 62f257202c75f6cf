#include "models/VersionInfo.h"

namespace qelt {

VersionInfo VersionInfo::forThisBuild()
{
    VersionInfo info;
    info.shortVersion = QStringLiteral(QELT_VERSION);
    if (const QString build = QStringLiteral(QELT_BUILD_NUMBER); !build.isEmpty())
        info.buildVersion = build;
    return info;
}

} // namespace qelt
