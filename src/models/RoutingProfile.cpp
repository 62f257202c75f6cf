#include "models/RoutingProfile.h"

#include <set>

namespace qelt {

namespace {

template<typename P> // RoutingProfile or const RoutingProfile
auto &field(P &profile, RouteCategory category)
{
    for (const auto &[item, member] : categoryFields<RoutingProfile>()) {
        if (item == category)
            return profile.*member;
    }
    Q_UNREACHABLE();
}

} // namespace

const RoutingProfile &RoutingProfile::defaultProfile()
{
    static const RoutingProfile profile{
        QStringLiteral("openai/gpt-4.1"),
        QStringLiteral("anthropic/claude-sonnet-4"),
        QStringLiteral("anthropic/claude-opus-4"),
        QStringLiteral("google/gemini-2.5-flash"),
        QStringLiteral("openai/gpt-4.1-mini"),
        QStringLiteral("google/gemini-2.5-flash"),
        QStringLiteral("anthropic/claude-opus-4"),
        QStringLiteral("meta-llama/llama-3.3-70b-instruct"),
    };
    return profile;
}

QStringList RoutingProfile::recommendations(RouteCategory category)
{
    const QString gpt41 = QStringLiteral("openai/gpt-4.1");
    const QString gpt41mini = QStringLiteral("openai/gpt-4.1-mini");
    const QString sonnet = QStringLiteral("anthropic/claude-sonnet-4");
    const QString opus = QStringLiteral("anthropic/claude-opus-4");
    const QString flash = QStringLiteral("google/gemini-2.5-flash");
    const QString llama = QStringLiteral("meta-llama/llama-3.3-70b-instruct");
    switch (category) {
    case RouteCategory::coding: return {gpt41, sonnet, flash};
    case RouteCategory::security: return {sonnet, opus, gpt41};
    case RouteCategory::reasoning: return {opus, gpt41, sonnet};
    case RouteCategory::vision: return {flash, gpt41, sonnet};
    case RouteCategory::cost: return {gpt41mini, llama, flash};
    case RouteCategory::performance: return {flash, gpt41mini, llama};
    case RouteCategory::confidence: return {opus, sonnet, gpt41};
    case RouteCategory::general: return {llama, gpt41mini, gpt41};
    }
    return {};
}

QString RoutingProfile::model(RouteCategory category) const
{
    return field(*this, category);
}

void RoutingProfile::setModel(const QString &modelId, RouteCategory category)
{
    field(*this, category) = modelId;
}

QStringList RoutingProfile::selectedModels() const
{
    std::set<QString> distinct;
    for (const auto &[category, member] : categoryFields<RoutingProfile>())
        distinct.insert(this->*member);
    return QStringList(distinct.begin(), distinct.end());
}

QJsonObject RoutingProfile::toJson() const
{
    QJsonObject object;
    for (const auto &[category, member] : categoryFields<RoutingProfile>())
        object.insert(rawValue(category), this->*member);
    return object;
}

RoutingProfile RoutingProfile::fromJson(const json::In &in)
{
    RoutingProfile profile = defaultProfile();
    for (const auto &[category, member] : categoryFields<RoutingProfile>()) {
        if (auto id = in[rawValue(category)].optString())
            profile.*member = *id;
    }
    return profile;
}

APIRoutingProfile RoutingProfile::toAPI() const
{
    APIRoutingProfile profile;
    const auto from = categoryFields<RoutingProfile>();
    const auto to = categoryFields<APIRoutingProfile>();
    for (size_t i = 0; i < from.size(); ++i)
        profile.*(to[i].second) = this->*(from[i].second);
    return profile;
}

} // namespace qelt
