#pragma once

#include <QUrl>

namespace qelt {

// Same scheme, host and port (a missing port is the scheme's own).
bool sameOrigin(const QUrl &a, const QUrl &b);

} // namespace qelt
