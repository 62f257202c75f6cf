#include "models/rules/ModelCatalogFilter.h"

#include <QCollator>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace qelt {

namespace {

using Keywords = std::initializer_list<QStringView>;

constexpr Keywords kCoding{u"code", u"coder", u"coding", u"codestral", u"devstral", u"deepseek",
                           u"qwen", u"starcoder", u"codellama", u"wizardcoder", u"programmer"};
constexpr Keywords kSecurity{u"security", u"secure", u"cyber", u"claude", u"gpt-4", u"opus", u"sonnet"};
constexpr Keywords kReasoning{u"reason", u"o1", u"o3", u"o4", u"r1", u"opus", u"think", u"deepseek-r", u"qwq", u"pro"};
constexpr Keywords kVision{u"vision", u"image", u"vl-",     u"-vl",       u"multimodal", u"gemini",
                           u"gpt-4o", u"llava", u"pixtral", u"qwen2.5-vl", u"qwen-vl"};
constexpr Keywords kCost{u"mini", u"nano", u"lite", u"flash", u"haiku", u"small", u"3b", u"7b", u"8b"};
constexpr Keywords kPerformance{u"flash", u"mini", u"turbo", u"haiku", u"fast", u"lite", u"nano", u"instant"};
constexpr Keywords kStrong{u"opus", u"gpt-4.1", u"gpt-4o", u"sonnet-4", u"405b", u"large", u"pro", u"o1", u"o3"};
constexpr Keywords kSmall{u"mini", u"nano", u"lite", u"haiku", u"tiny"};
constexpr Keywords kGeneral{u"instruct", u"chat", u"llama", u"gpt", u"claude", u"gemini", u"mistral", u"qwen"};

bool isBlank(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// The entry as keyword tests read it: "id name", lower-cased once.
QString haystack(const OpenRouterCatalogModelDTO &model)
{
    QString text;
    text.reserve(model.id.size() + 1 + model.name.size());
    text.append(model.id).append(u' ').append(model.name);
    return std::move(text).toLower();
}

bool anyHit(const QString &hay, Keywords keywords)
{
    return std::any_of(keywords.begin(), keywords.end(), [&](QStringView k) { return hay.contains(k); });
}

bool isRecommendedAmong(const QString &id, const QStringList &recommended)
{
    return std::any_of(recommended.begin(), recommended.end(),
                       [&](const QString &r) { return ModelCatalogFilter::idsCorrespond(id, r); });
}

bool matchesKeywords(const OpenRouterCatalogModelDTO &model, RouteCategory category)
{
    switch (category) {
    case RouteCategory::coding: return anyHit(haystack(model), kCoding);
    case RouteCategory::security: return anyHit(haystack(model), kSecurity);
    case RouteCategory::reasoning: return anyHit(haystack(model), kReasoning);
    case RouteCategory::vision:
        if (const auto image = model.acceptsImageInput())
            return *image;
        return anyHit(haystack(model), kVision);
    case RouteCategory::cost:
        return model.promptPer1k <= ModelCatalogFilter::kCostCeilingPer1k || anyHit(haystack(model), kCost);
    case RouteCategory::performance: return anyHit(haystack(model), kPerformance);
    case RouteCategory::confidence: {
        const QString hay = haystack(model);
        return anyHit(hay, kStrong) && !anyHit(hay, kSmall);
    }
    case RouteCategory::general: return anyHit(haystack(model), kGeneral);
    }
    return false;
}

// A price that is not a number sorts after every price, so the order stays
// a strict weak one.
bool cheaper(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return !std::isnan(a) && std::isnan(b);
    return a < b;
}

struct Ranked
{
    const OpenRouterCatalogModelDTO *model;
    bool preferred;
};

// Reorders the pointed-to entries in place by the browser's priority.
void sortByPriority(std::vector<Ranked> &entries, RouteCategory category)
{
    QCollator collator; // the user's locale
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const bool byPrice = category == RouteCategory::cost;
    std::stable_sort(entries.begin(), entries.end(), [&](const Ranked &a, const Ranked &b) {
        if (a.preferred != b.preferred)
            return a.preferred;
        if (byPrice && (cheaper(a.model->promptPer1k, b.model->promptPer1k)
                        || cheaper(b.model->promptPer1k, a.model->promptPer1k)))
            return cheaper(a.model->promptPer1k, b.model->promptPer1k);
        return collator.compare(a.model->id, b.model->id) < 0;
    });
}

} // namespace

ModelCatalogFilter::ModelCatalogFilter(QList<OpenRouterCatalogModelDTO> catalog,
                                       std::optional<RouteCategory> category, QString query, RoutingProfile profile)
    : m_catalog(std::move(catalog))
    , m_category(category)
    , m_query(std::move(query))
    , m_profile(std::move(profile))
{
}

QStringList ModelCatalogFilter::recommendedIds(RouteCategory category, const RoutingProfile &profile)
{
    QStringList ids = RoutingProfile::recommendations(category);
    ids.append(profile.model(category));
    return ids;
}

bool ModelCatalogFilter::idsCorrespond(const QString &id, const QString &recommended)
{
    // Every id starts with the empty one; blank ids would match everything.
    if (isBlank(id) || isBlank(recommended))
        return false;
    return id.startsWith(recommended) || recommended.startsWith(id);
}

bool ModelCatalogFilter::isRecommended(const QString &id, RouteCategory category, const RoutingProfile &profile)
{
    return isRecommendedAmong(id, recommendedIds(category, profile));
}

bool ModelCatalogFilter::matches(const OpenRouterCatalogModelDTO &model, RouteCategory category,
                                 const RoutingProfile &profile)
{
    return isRecommended(model.id, category, profile) || matchesKeywords(model, category);
}

QList<OpenRouterCatalogModelDTO> ModelCatalogFilter::prioritize(const QList<OpenRouterCatalogModelDTO> &models,
                                                                 RouteCategory category, const RoutingProfile &profile)
{
    const QStringList recommended = recommendedIds(category, profile);
    std::vector<Ranked> entries;
    entries.reserve(models.size());
    for (const OpenRouterCatalogModelDTO &model : models)
        entries.push_back({&model, isRecommendedAmong(model.id, recommended)});
    sortByPriority(entries, category);
    QList<OpenRouterCatalogModelDTO> sorted;
    sorted.reserve(models.size());
    for (const Ranked &entry : entries)
        sorted.append(*entry.model);
    return sorted;
}

QList<OpenRouterCatalogModelDTO> ModelCatalogFilter::filtered() const
{
    const QString query = m_query.trimmed();
    const auto found = [&](const OpenRouterCatalogModelDTO &model) {
        return query.isEmpty() || model.id.contains(query, Qt::CaseInsensitive)
               || model.name.contains(query, Qt::CaseInsensitive);
    };

    QList<OpenRouterCatalogModelDTO> result;
    if (!m_category) {
        for (const OpenRouterCatalogModelDTO &model : m_catalog) {
            if (found(model))
                result.append(model);
        }
        return result;
    }

    // The search keeps the order and the sort is stable, so searching before
    // sorting gives the same list and sorts only what is left.
    const RouteCategory category = *m_category;
    const QStringList recommended = recommendedIds(category, m_profile);
    std::vector<Ranked> entries;
    for (const OpenRouterCatalogModelDTO &model : m_catalog) {
        if (!found(model))
            continue;
        const bool preferred = isRecommendedAmong(model.id, recommended);
        if (preferred || matchesKeywords(model, category))
            entries.push_back({&model, preferred});
    }
    sortByPriority(entries, category);
    result.reserve(qsizetype(entries.size()));
    for (const Ranked &entry : entries)
        result.append(*entry.model);
    return result;
}

QString ModelCatalogFilter::emptyFilterMessage() const
{
    if (m_catalog.isEmpty())
        return QStringLiteral("No models in the catalog yet. Refresh to load from OpenRouter.");
    if (m_category == RouteCategory::vision)
        return QStringLiteral("No Vision models match this filter. Try All, or refresh the catalog.");
    if (!m_category)
        return QStringLiteral("No models match this search.");
    return QStringLiteral("No ") + title(*m_category) + QStringLiteral(" models match this filter. Try All or adjust search.");
}

QString ModelCatalogFilter::countText(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" models");
}

QString ModelCatalogFilter::chipHelpText(RouteCategory category)
{
    switch (category) {
    case RouteCategory::coding: return QStringLiteral("Code, debugging, refactors, PRs");
    case RouteCategory::security: return QStringLiteral("Vulns, auth, threat modeling");
    case RouteCategory::reasoning: return QStringLiteral("Multi-step logic, math, deep analysis");
    case RouteCategory::vision: return QStringLiteral("Images, screenshots, diagrams");
    case RouteCategory::cost: return QStringLiteral("Cheap / short prompts");
    case RouteCategory::performance: return QStringLiteral("Low latency responses");
    case RouteCategory::confidence: return QStringLiteral("Highest capability when stakes are high");
    case RouteCategory::general: return QStringLiteral("Everyday Q&A and writing");
    }
    return {};
}

} // namespace qelt
