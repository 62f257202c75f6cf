#pragma once

#include <QString>
#include <QStringView>

namespace qelt::test {

// The tests' fixture folder in the source tree, with `tail` appended
// ("/name.json"). Kept out of the test programs' own command lines, so a
// clone at another path still hits the compiler cache for them.
QString fixturesDir(QStringView tail = {});

} // namespace qelt::test
