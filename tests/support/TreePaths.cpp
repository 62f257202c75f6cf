#include "support/TreePaths.h"

namespace qelt::test {

namespace {

QString joined(QString head, QStringView tail)
{
    return head.append(tail);
}

} // namespace

QString fixturesDir(QStringView tail)
{
    return joined(QStringLiteral(QELT_SOURCE_ROOT "/tests/fixtures"), tail);
}

QString sourcePath(QStringView tail)
{
    return joined(QStringLiteral(QELT_SOURCE_ROOT), tail);
}

QString buildPath(QStringView tail)
{
    return joined(QStringLiteral(QELT_BUILD_ROOT), tail);
}

} // namespace qelt::test
