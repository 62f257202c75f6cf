#pragma once

#include "foundation/EnumTable.h"
#include "foundation/Json.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace qelt {

// One transcript entry. An assistant reply normally ends with the cost footer.
struct ChatMessage
{
    enum class Role { system, user, assistant };
    static constexpr EnumTable<Role, 3> kRoles{{
        {Role::system, u"system"},
        {Role::user, u"user"},
        {Role::assistant, u"assistant"},
    }};

    QUuid id = QUuid::createUuid();
    Role role = Role::user;
    QString content;

    bool operator==(const ChatMessage &) const = default;

    static QString roleString(Role role) { return enumToString(kRoles, role); }

    // Stored form: {"id": upper-case UUID, "role": raw string, "content": text}.
    QJsonObject toJson() const;
    static ChatMessage fromJson(const json::In &in);

    // Cost footer: written after every kept assistant reply, read back by the
    // bubble, the cache shortening and the session totals.
    struct TokenCounts
    {
        qint64 input = 0;
        qint64 output = 0;
        bool operator==(const TokenCounts &) const = default;
    };
    static QString formatActualCostFooter(double costUsd, const std::optional<QString> &model,
                                          std::optional<qint64> inputTokens, std::optional<qint64> outputTokens);
    static QString formatActualCostLabel(double costUsd, const std::optional<QString> &model,
                                         std::optional<qint64> inputTokens, std::optional<qint64> outputTokens);
    static QString stripActualCostFooter(const QString &text);
    static std::optional<double> actualCostUsd(const QString &text);
    static std::optional<QString> actualModelLeaf(const QString &text);
    static std::optional<TokenCounts> actualTokenCounts(const QString &text);

    // Comparison form and richness score used to collapse repeated messages.
    static QString normalizedForDedupe(const QString &text);
    static int contentRichness(const QString &text);

private:
    static QString formatActualCostBody(double costUsd, std::optional<qint64> inputTokens,
                                        std::optional<qint64> outputTokens);
};

} // namespace qelt
