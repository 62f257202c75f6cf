#include "views/learning/StoreRecordRow.h"

#include "models/appstate/AppState.h"
#include "models/rules/LearningStoreRules.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "views/kit/DestructiveButton.h"
#include "views/kit/ElidedLabel.h"
#include "views/learning/LearningParts.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace qelt {

StoreRecordRow::StoreRecordRow(AppState &state, const ThemeStore &theme, QWidget *parent)
    : QWidget(parent),
      m_kind(learningparts::label(theme, learningparts::captionSemibold(), &ThemePalette::textMuted, 1, this)),
      m_snippet(learningparts::label(theme, QELTTheme::bodyFont(), &ThemePalette::text, 2, this)),
      m_detail(learningparts::label(theme, QELTTheme::captionFont(), &ThemePalette::textMuted, 1, this)),
      m_remove(new QPushButton(QStringLiteral("Remove"), this))
{
    m_detail->setMinimumHeight(m_detail->fontMetrics().height()); // an empty line too
    m_remove->setObjectName(QStringLiteral("record.remove"));
    m_remove->setFlat(true);
    makeDestructive(theme, m_remove);
    connect(m_remove, &QPushButton::clicked, this, [this, &state] { state.deleteStoreRecord(m_record.id); });

    auto *texts = new QVBoxLayout;
    texts->setSpacing(spacing::kTight);
    texts->addWidget(m_kind);
    texts->addWidget(m_snippet);
    texts->addWidget(m_detail);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    row->setSpacing(spacing::kCard);
    row->addLayout(texts, 1);
    row->addSpacing(spacing::kRow);
    row->addWidget(m_remove, 0, Qt::AlignTop);
}

void StoreRecordRow::setRecord(const StoreRecordDTO &record)
{
    if (m_filled && record == m_record)
        return;
    m_filled = true;
    m_record = record;
    m_kind->setFullText(learning::kindTitle(record.kind));
    m_snippet->setFullText(
                           record.promptSnippet.isEmpty() ? QStringLiteral("(no snippet)") : record.promptSnippet);
    m_detail->setFullText(learning::detailLine(record));
    m_remove->setAccessibleDescription(m_snippet->fullText());
}

} // namespace qelt
