#pragma once

#include <QString>
#include <QStringView>

namespace qelt::test {

// Paths in the checkout and in the build tree, with `tail` appended
// ("/name.json"). Kept out of the test programs' own command lines, so a
// clone at another path still hits the compiler cache for them.
QString fixturesDir(QStringView tail = {});
QString sourcePath(QStringView tail = {});
QString buildPath(QStringView tail = {});

} // namespace qelt::test
