#pragma once

#include <QString>
#include <QStringList>

namespace qelt::text {

// Text that may reach a label with every secret in it replaced by
// "[REDACTED]": anything shaped like an OpenRouter key ("sk-or-" and at least
// eight key characters), and each of `known` (a key the user typed, say) of
// eight characters or more; shorter ones would take ordinary words along.
QString withoutSecrets(QString text, const QStringList &known = {});

} // namespace qelt::text
