#pragma once

#include "foundation/EnumTable.h"
#include "services/wire/LearningStoreWire.h"
#include "services/wire/RouteCategory.h"

#include <QList>
#include <QString>

#include <optional>

// What the learning-store browser derives from the store's published lists.
namespace qelt::learning {

// The display title of a stored route category: the category's title when
// the string is exactly one of the eight raw values, else the string with
// each word capitalised ("web search" -> "Web Search", "CODING" -> "Coding").
QString categoryLabel(const QString &raw);

// One line of the Prefer-wins ranking.
struct PreferWinRow
{
    QString id; // category + "|" + model
    QString category;
    QString model;
    qint64 wins = 0;

    QString categoryLabel() const { return learning::categoryLabel(category); }
    bool operator==(const PreferWinRow &) const = default;

    // Every count above 0, most wins first; equal wins by category, then
    // (same category string only) by model, both case-insensitively in the
    // user's locale. Categories that differ only in letter case keep the
    // order the map gives them.
    static QList<PreferWinRow> rows(const WinCounts &from);
};

// The record filter of the browser.
enum class StoreBrowserFilter { activity, judgements, chat, analysis, all };

inline constexpr EnumTable<StoreBrowserFilter, 5> kStoreBrowserFilters{{
    {StoreBrowserFilter::activity, u"activity"},
    {StoreBrowserFilter::judgements, u"judgements"},
    {StoreBrowserFilter::chat, u"chat"},
    {StoreBrowserFilter::analysis, u"analysis"},
    {StoreBrowserFilter::all, u"all"},
}};

inline QString rawValue(StoreBrowserFilter filter) { return enumToString(kStoreBrowserFilters, filter); }
inline std::optional<StoreBrowserFilter> storeBrowserFilterFromRaw(QStringView raw)
{
    return enumFromString(kStoreBrowserFilters, raw);
}
QString label(StoreBrowserFilter filter);
// Whether `filter` lists a record of `kind` (compared exactly).
bool keeps(StoreBrowserFilter filter, const QString &kind);

// "Judgement", "Analysis cache", "Chat transaction", or the kind itself.
QString kindTitle(const QString &kind);

// Model, category, "override", "cached", "$%.4f" cost and the creation
// time, each when present, joined with " · "; empty with none.
QString detailLine(const StoreRecordDTO &record);

// What a classification row has chosen.
struct ClassificationDraft
{
    RouteCategory category = RouteCategory::general;
    double accuracy = 0.8;
    bool hasAccuracy = false;
    bool categoryPicked = false; // the user chose from the menu

    // The row's values when it is first shown.
    static ClassificationDraft from(const ClassificationRecordDTO &item);
};

// The arguments of AppState::updateClassification for a Save.
struct ClassificationSave
{
    QString id;
    std::optional<RouteCategory> category;
    std::optional<double> accuracy;
    bool removeAccuracy = false;

    bool operator==(const ClassificationSave &) const = default;
};

// The category is left out only when the stored one is none of the eight
// and the user did not pick one, so the gateway's own is never rewritten
// to general unasked. An accuracy switched off that was stored is removed.
ClassificationSave saveArguments(const ClassificationRecordDTO &item, const ClassificationDraft &draft);

} // namespace qelt::learning
