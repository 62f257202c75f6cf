#include "views/analysis/CompareResultsView.h"

#include "models/appstate/AppState.h"
#include "models/rules/EquivalenceScore.h"
#include "models/rules/JudgeRules.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/analysis/CompareCard.h"
#include "views/analysis/PanelParts.h"
#include "views/kit/ElidedLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace qelt {

namespace {

constexpr int kBannerLines = 4;

} // namespace

CompareResultsView::CompareResultsView(const ViewContext &context, const QList<CompareResultDTO> &results,
                                       QWidget *parent)
    : QWidget(parent), m_context(context), m_results(results), m_banner(new ElidedLabel(context.theme, {}, this)),
      m_row(new QHBoxLayout)
{
    setObjectName(QStringLiteral("compareResults"));
    setAccessibleName(QStringLiteral("Judge results"));

    m_banner->setObjectName(QStringLiteral("compare.banner"));
    m_banner->setFont(QELTTheme::captionFont());
    m_banner->setColor(&ThemePalette::accent);
    m_banner->setMaximumLines(kBannerLines);

    m_row->setContentsMargins(spacing::kSheet, 0, spacing::kSheet, spacing::kCard);
    m_row->setSpacing(spacing::kCard);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, spacing::kCard, 0, 0);
    column->setSpacing(spacing::kGroup);
    auto *bannerRow = new QHBoxLayout;
    bannerRow->setContentsMargins(spacing::kSheet, 0, spacing::kSheet, 0);
    bannerRow->addWidget(m_banner);
    column->addLayout(bannerRow);
    column->addLayout(m_row, 1);

    connect(&context.state, &AppState::judgeChanged, this, &CompareResultsView::follow);
    connect(&context.theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
    follow();
}

void CompareResultsView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_context.theme.palette().background);
}

void CompareResultsView::setResults(const QList<CompareResultDTO> &results)
{
    m_results = results;
    follow();
}

void CompareResultsView::follow()
{
    const AppState &state = m_context.state;
    m_banner->setFullText(judge::banner(state.compareRouteCategory()));

    // One card per id; a repeated id shows once, at its first place.
    QList<CompareCard *> order;
    QHash<QString, CompareCard *> kept;
    QList<const CompareResultDTO *> shown;
    for (const CompareResultDTO &result : std::as_const(m_results)) {
        const QString id = result.id();
        if (kept.contains(id))
            continue;
        CompareCard *card = m_cards.take(id);
        if (!card)
            card = new CompareCard(m_context, result, this);
        kept.insert(id, card);
        order << card;
        shown << &result;
    }
    for (CompareCard *gone : std::as_const(m_cards)) {
        m_row->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    m_cards = kept;

    if (order != m_order) {
        for (CompareCard *card : std::as_const(m_order))
            m_row->removeWidget(card);
        for (CompareCard *card : std::as_const(order))
            m_row->addWidget(card, 1);
        m_order = order;
    }

    const QMap<QString, EquivalenceBreakdown> scores =
        EquivalenceScore::compute(m_results, state.compareAccuracyDraft());
    const QSet<QString> best = EquivalenceScore::bestModels(scores);
    for (qsizetype i = 0; i < m_order.size(); ++i) {
        const CompareResultDTO &result = *shown.at(i);
        m_order.at(i)->showResult(result, scores.value(result.model), best.contains(result.model));
        m_order.at(i)->show();
    }
}

} // namespace qelt
