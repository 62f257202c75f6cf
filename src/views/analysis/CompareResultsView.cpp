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
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

namespace qelt {

namespace {

constexpr int kBannerLines = 4;

QString moreAnswersText(qsizetype more, qsizetype shown)
{
    const QLocale locale;
    return (more == 1 ? QStringLiteral("%1 more answer came; only the first %2 are shown as cards.")
                      : QStringLiteral("%1 more answers came; only the first %2 are shown as cards."))
        .arg(locale.toString(more), locale.toString(shown));
}

} // namespace

CompareResultsView::CompareResultsView(const ViewContext &context, const QList<CompareResultDTO> &results,
                                       QWidget *parent)
    : QWidget(parent), m_context(context), m_results(results), m_banner(new ElidedLabel(context.theme, {}, this)),
      m_more(new ElidedLabel(context.theme, {}, this)), m_row(new QHBoxLayout),
      m_cards(KeyedWidgetList<QString, CompareCard>::inLayout(*m_row, 0, 1),
              KeyedWidgetList<QString, CompareCard>::Repeats::firstOnly)
{
    setObjectName(QStringLiteral("compareResults"));
    setAccessibleName(QStringLiteral("Judge results"));

    m_banner->setObjectName(QStringLiteral("compare.banner"));
    m_banner->setFont(QELTTheme::captionFont());
    m_banner->setColor(&ThemePalette::accent);
    m_banner->setMaximumLines(kBannerLines);

    m_more->setObjectName(QStringLiteral("compare.more"));
    m_more->setFont(QELTTheme::captionFont());
    m_more->setColor(&ThemePalette::textMuted);
    m_more->hide();

    m_row->setContentsMargins(spacing::kSheet, 0, spacing::kSheet, spacing::kCard);
    m_row->setSpacing(spacing::kCard);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, spacing::kCard, 0, 0);
    column->setSpacing(spacing::kGroup);
    auto *bannerRow = new QHBoxLayout;
    bannerRow->setContentsMargins(spacing::kSheet, 0, spacing::kSheet, 0);
    bannerRow->addWidget(m_banner);
    column->addLayout(bannerRow);
    auto *moreRow = new QHBoxLayout;
    moreRow->setContentsMargins(spacing::kSheet, 0, spacing::kSheet, 0);
    moreRow->addWidget(m_more);
    column->addLayout(moreRow);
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

    // One card per id; a repeated id shows once, at its first place. A run
    // that brought more answers than fit side by side shows the first few
    // and says how many more came (every one was counted in the spend).
    QStringList ids;
    QSet<QString> distinct;
    for (const CompareResultDTO &result : std::as_const(m_results)) {
        const QString id = result.id();
        if (!distinct.contains(id)) {
            if (distinct.size() == kMaxCards)
                break;
            distinct.insert(id);
        }
        ids.append(id);
    }
    const qsizetype taken = ids.size();
    const qsizetype more = m_results.size() - taken;
    m_more->setVisible(more > 0);
    m_more->setFullText(more > 0 ? moreAnswersText(more, distinct.size()) : QString());
    const QList<CompareResultDTO> shown = m_results.mid(0, taken);
    const QMap<QString, EquivalenceBreakdown> scores = EquivalenceScore::compute(shown, state.compareAccuracyDraft());
    const QSet<QString> best = EquivalenceScore::bestModels(scores);
    m_cards.sync(
        ids, [this](int index) { return new CompareCard(m_context, m_results[index], this); },
        [this, &scores, &best](CompareCard *card, int index) {
            const CompareResultDTO &result = m_results[index];
            card->showResult(result, scores.value(result.model), best.contains(result.model));
            card->show();
        });
}

} // namespace qelt
