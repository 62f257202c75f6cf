#include "models/rules/ModelCatalogRules.h"

namespace qelt::catalog {

QStringList factoryShortlist()
{
    return {
        QStringLiteral("openai/gpt-4.1"),          QStringLiteral("openai/gpt-4.1-mini"),
        QStringLiteral("anthropic/claude-sonnet-4"), QStringLiteral("anthropic/claude-opus-4"),
        QStringLiteral("google/gemini-2.5-flash"),  QStringLiteral("meta-llama/llama-3.3-70b-instruct"),
    };
}

QStringList cleanedShortlist(const std::optional<QStringList> &stored)
{
    if (!stored)
        return factoryShortlist();
    QStringList cleaned;
    for (const QString &entry : *stored) {
        const QString id = entry.trimmed();
        if (!id.isEmpty() && !cleaned.contains(id))
            cleaned.append(id);
    }
    if (cleaned.isEmpty())
        return factoryShortlist();
    return cleaned.mid(0, kMaxShortlist);
}

} // namespace qelt::catalog
