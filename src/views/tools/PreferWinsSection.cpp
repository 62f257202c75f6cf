#include "views/tools/PreferWinsSection.h"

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

PreferWinsSection::PreferWinsSection(const ViewContext &context, QWidget *parent)
    : FormSection(context.theme, QStringLiteral("Category Prefer wins"), parent), m_context(context),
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
    QStringList keys;
    for (const auto &row : ranking)
        keys.append(row.id);
    const ThemeStore &theme = m_context.theme;
    const auto make = [&theme](int) {
        auto *row = new QWidget;
        row->setProperty("preferWinRow", true);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 5, 0, 5);
        line->setSpacing(spacing::kRow);
        auto *category = learningparts::label(theme, learningparts::captionSemibold(), &ThemePalette::text);
        category->setFixedWidth(kCategoryWidth);
        auto *model = learningparts::label(theme, QELTTheme::bodyFont(), &ThemePalette::text);
        model->setElideMode(Qt::ElideMiddle);
        model->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto *wins = learningparts::label(theme, tabularDigitFont(QELTTheme::bodyFont()), &ThemePalette::textMuted);
        wins->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        category->setObjectName(QStringLiteral("category"));
        model->setObjectName(QStringLiteral("model"));
        wins->setObjectName(QStringLiteral("wins"));
        line->addWidget(category);
        line->addWidget(model, 1);
        line->addSpacing(spacing::kRow);
        line->addWidget(wins);
        return row;
    };
    const auto fill = [&ranking](QWidget *row, int index) {
        const learning::PreferWinRow &win = ranking[index];
        row->findChild<ElidedLabel *>(QStringLiteral("category"))->setFullText(win.categoryLabel());
        row->findChild<ElidedLabel *>(QStringLiteral("model"))->setFullText(win.model);
        row->findChild<ElidedLabel *>(QStringLiteral("wins"))->setFullText(QString::number(win.wins));
        row->setAccessibleName(win.categoryLabel() + QStringLiteral(", ") + win.model + QStringLiteral(", ")
                               + QString::number(win.wins));
    };
    m_rows.sync(*this, 1, keys, make, fill);
    m_empty->setVisible(ranking.isEmpty());
}

} // namespace qelt
