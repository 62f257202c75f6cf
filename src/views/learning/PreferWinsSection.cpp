#include "views/learning/PreferWinsSection.h"

#include "models/appstate/AppState.h"
#include "models/rules/LearningStoreRules.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "views/kit/DigitFont.h"
#include "views/kit/ElidedLabel.h"

#include <QHBoxLayout>

namespace qelt {

namespace {

constexpr int kCategoryWidth = 88;

} // namespace

PreferWinLine::PreferWinLine(const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_category(learningparts::label(theme, learningparts::captionSemibold(), &ThemePalette::text)),
      m_model(learningparts::label(theme, QELTTheme::bodyFont(), &ThemePalette::text)),
      m_wins(learningparts::label(theme, tabularDigitFont(QELTTheme::bodyFont()), &ThemePalette::textMuted))
{
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 5, 0, 5);
    line->setSpacing(spacing::kRow);
    m_category->setFixedWidth(kCategoryWidth);
    m_model->setElideMode(Qt::ElideMiddle);
    m_model->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_wins->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(m_category);
    line->addWidget(m_model, 1);
    line->addSpacing(spacing::kRow);
    line->addWidget(m_wins);
}

void PreferWinLine::setWin(const learning::PreferWinRow &win)
{
    m_category->setFullText(win.categoryLabel());
    m_model->setFullText(win.model);
    m_wins->setFullText(QString::number(win.wins));
    setAccessibleName(win.categoryLabel() + QStringLiteral(", ") + win.model + QStringLiteral(", ")
                      + QString::number(win.wins));
}

PreferWinsSection::PreferWinsSection(const ViewContext &context, QWidget *parent)
    : FormSection(context.theme, QStringLiteral("Category Prefer wins"), parent), m_context(context),
      m_rows(KeyedWidgetList<QString, PreferWinLine>::inSection(*this, 1)),
      m_empty(learningparts::secondaryText(context.theme,
                                           QStringLiteral("No Prefer wins yet. Run Judge and Prefer a winner.")))
{
    setObjectName(QStringLiteral("learning.preferWins"));
    addRow(learningparts::description(
        context.theme, QStringLiteral("Models you Prefer in Judge (and explicit Prefer) ranked by category. Auto "
                                      "uses these when fingerprint history doesn\u2019t match.")));
    m_empty->setObjectName(QStringLiteral("learning.noWins"));
    addRow(m_empty);
    sync();
}

void PreferWinsSection::sync()
{
    const QList<learning::PreferWinRow> ranking = learning::PreferWinRow::rows(m_context.state.categoryPreferWins());
    const ThemeStore &theme = m_context.theme;
    const auto make = [&theme](int) { return new PreferWinLine(theme); };
    const auto fill = [&ranking](PreferWinLine *row, int index) { row->setWin(ranking[index]); };
    m_rows.sync(ranking, &learning::PreferWinRow::id, make, fill);
    m_empty->setVisible(ranking.isEmpty());
}

} // namespace qelt
