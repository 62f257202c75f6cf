#include "support/Fixtures.h"

namespace qelt::test {

QString fixturesDir(QStringView tail)
{
    QString path = QStringLiteral(QELT_FIXTURES_DIR);
    return path.append(tail);
}

} // namespace qelt::test
