#include "models/rules/LearningStoreRules.h"

#include "models/rules/DisplayText.h"

#include <QCollator>
#include <QStringList>

#include <algorithm>

namespace qelt::learning {

QString categoryLabel(const QString &raw)
{
    if (const auto known = routeCategoryFromRaw(raw))
        return title(*known);
    QString out = raw.toLower();
    bool wordStart = true;
    for (QChar &c : out) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    return out;
}

QList<PreferWinRow> PreferWinRow::rows(const WinCounts &from)
{
    QList<PreferWinRow> out;
    for (auto category = from.cbegin(); category != from.cend(); ++category) {
        for (auto model = category->cbegin(); model != category->cend(); ++model) {
            if (model.value() > 0)
                out.append({category.key() + u'|' + model.key(), category.key(), model.key(), model.value()});
        }
    }
    QCollator collator; // the user's locale
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(out.begin(), out.end(), [&collator](const PreferWinRow &a, const PreferWinRow &b) {
        if (a.wins != b.wins)
            return a.wins > b.wins;
        if (a.category != b.category)
            return collator.compare(a.category, b.category) < 0;
        return collator.compare(a.model, b.model) < 0;
    });
    return out;
}

QString label(StoreBrowserFilter filter)
{
    switch (filter) {
    case StoreBrowserFilter::activity: return QStringLiteral("Activity");
    case StoreBrowserFilter::judgements: return QStringLiteral("Judgements");
    case StoreBrowserFilter::chat: return QStringLiteral("Chat");
    case StoreBrowserFilter::analysis: return QStringLiteral("Analysis");
    case StoreBrowserFilter::all: return QStringLiteral("All");
    }
    return {};
}

bool keeps(StoreBrowserFilter filter, const QString &kind)
{
    switch (filter) {
    case StoreBrowserFilter::activity: return kind == u"judgement" || kind == u"chat_transaction";
    case StoreBrowserFilter::judgements: return kind == u"judgement";
    case StoreBrowserFilter::chat: return kind == u"chat_transaction";
    case StoreBrowserFilter::analysis: return kind == u"analysis_cache";
    case StoreBrowserFilter::all: return true;
    }
    return false;
}

QString kindTitle(const QString &kind)
{
    if (kind == u"judgement")
        return QStringLiteral("Judgement");
    if (kind == u"analysis_cache")
        return QStringLiteral("Analysis cache");
    if (kind == u"chat_transaction")
        return QStringLiteral("Chat transaction");
    return kind;
}

QString detailLine(const StoreRecordDTO &record)
{
    QStringList parts;
    if (record.model && !record.model->isEmpty())
        parts.append(*record.model);
    if (record.category && !record.category->isEmpty())
        parts.append(*record.category);
    if (record.categoryOverridden.value_or(false))
        parts.append(QStringLiteral("override"));
    if (record.cached.value_or(false))
        parts.append(QStringLiteral("cached"));
    if (record.costUsd)
        parts.append(display::dollars4(*record.costUsd));
    if (record.createdAt && !record.createdAt->isEmpty())
        parts.append(*record.createdAt);
    return parts.join(QStringLiteral(" \u00b7 "));
}

ClassificationDraft ClassificationDraft::from(const ClassificationRecordDTO &item)
{
    ClassificationDraft draft;
    draft.category = routeCategoryFromRaw(item.category).value_or(RouteCategory::general);
    if (item.accuracy) {
        draft.hasAccuracy = true;
        draft.accuracy = *item.accuracy;
    }
    return draft;
}

ClassificationSave saveArguments(const ClassificationRecordDTO &item, const ClassificationDraft &draft)
{
    ClassificationSave save;
    save.id = item.id;
    if (draft.categoryPicked || routeCategoryFromRaw(item.category))
        save.category = draft.category;
    if (draft.hasAccuracy)
        save.accuracy = draft.accuracy;
    save.removeAccuracy = !draft.hasAccuracy && item.accuracy.has_value();
    return save;
}

} // namespace qelt::learning
