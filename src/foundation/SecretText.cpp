#include "foundation/SecretText.h"

#include <QRegularExpression>

namespace qelt::text {

namespace {

constexpr qsizetype kShortestKnownSecret = 8;
const QString kRedacted = QStringLiteral("[REDACTED]");

} // namespace

QString withoutSecrets(QString text, const QStringList &known)
{
    for (const QString &secret : known) {
        if (secret.size() >= kShortestKnownSecret)
            text.replace(secret, kRedacted);
    }
    static const QRegularExpression openRouterKey(QStringLiteral("sk-or-[A-Za-z0-9_-]{8,}"));
    text.replace(openRouterKey, kRedacted);
    return text;
}

} // namespace qelt::text
