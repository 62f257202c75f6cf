#include "views/catalog/WeeklyRankingsBox.h"

#include "models/rules/ModelPriceText.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/ScrollColumn.h"
#include "views/catalog/ModelRankingRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qelt {

namespace {

ElidedLabel *caption(const ThemeStore &theme, const QString &text, const ThemeColor &color, QWidget *parent)
{
    auto *label = new ElidedLabel(theme, text, parent);
    label->setFont(QELTTheme::captionFont());
    label->setColor(color);
    return label;
}

} // namespace

WeeklyRankingsBox::WeeklyRankingsBox(const ThemeStore &theme, QWidget *parent)
    : RoundedCard(theme, parent), m_theme(theme), m_flame(new QLabel(this)),
      m_error(caption(theme, {}, &ThemePalette::danger, this)), m_loading(new QWidget(this)),
      m_none(caption(theme, QStringLiteral("No weekly rankings available. Refresh and try again."),
                     &ThemePalette::textMuted, this)),
      m_list(new ScrollColumn(this)), m_rowsHolder(new QWidget), m_rowsLayout(new QVBoxLayout(m_rowsHolder)),
      m_rows(KeyedWidgetList<QString, ModelRankingRow>::inLayout(*m_rowsLayout))
{
    setObjectName(QStringLiteral("weeklyRankings"));
    setFill(&ThemePalette::inputFill);
    setCornerRadius(10);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(spacing::kSmall);
    m_flame->setAccessibleName(QStringLiteral("Popular"));
    auto *title = caption(theme, QStringLiteral("Weekly popular on OpenRouter"), &ThemePalette::text, this);
    QFont semibold = QELTTheme::captionFont();
    semibold.setWeight(QFont::DemiBold);
    title->setFont(semibold);
    heading->addWidget(m_flame);
    heading->addWidget(title);
    heading->addStretch(1);
    heading->addWidget(caption(theme, QStringLiteral("Tokens this week · tap to select"), &ThemePalette::textMuted,
                               this));

    m_error->setObjectName(QStringLiteral("weeklyRankingsError"));
    m_error->setMaximumLines(3);
    m_none->setObjectName(QStringLiteral("weeklyRankingsNone"));
    m_loading->setObjectName(QStringLiteral("weeklyRankingsLoading"));
    auto *loadingRow = new QHBoxLayout(m_loading);
    loadingRow->setContentsMargins(0, spacing::kRow, 0, spacing::kRow);
    loadingRow->setSpacing(spacing::kRow);
    loadingRow->addWidget(new BusySpinner(theme, 12, m_loading));
    loadingRow->addWidget(caption(theme, QStringLiteral("Loading rankings…"), &ThemePalette::textMuted, m_loading));
    loadingRow->addStretch(1);

    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    m_rowsLayout->addStretch(1);
    m_list->setObjectName(QStringLiteral("weeklyRankingsList"));
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setContent(m_rowsHolder);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(spacing::kCard, spacing::kCard, spacing::kCard, spacing::kCard);
    layout->setSpacing(spacing::kRow);
    layout->addLayout(heading);
    layout->addWidget(m_error);
    layout->addWidget(m_loading);
    layout->addWidget(m_list);
    layout->addWidget(m_none);

    applyIconColor();
    connect(&theme, &ThemeStore::paletteChanged, this, &WeeklyRankingsBox::applyIconColor);
    showRankings({}, false, std::nullopt);
}

void WeeklyRankingsBox::applyIconColor()
{
    const int side = QFontMetrics(QELTTheme::captionFont()).height();
    m_flame->setPixmap(symbolPixmap(QStringLiteral("flame.fill"), m_theme.palette().text, side, devicePixelRatioF()));
}

void WeeklyRankingsBox::showRankings(const QList<OpenRouterWeeklyRankingDTO> &rankings, bool loading,
                                     const std::optional<QString> &error)
{
    if (error)
        m_error->setFullText(*error);
    m_error->setVisible(error.has_value());
    m_loading->setVisible(!error && loading && rankings.isEmpty());
    m_list->setVisible(!error && !rankings.isEmpty());
    m_none->setVisible(!error && !loading && rankings.isEmpty());
    if (!rankings.isSharedWith(m_shown) && rankings != m_shown)
        syncRows(rankings);
    m_shown = rankings;
}

void WeeklyRankingsBox::syncRows(const QList<OpenRouterWeeklyRankingDTO> &rankings)
{
    ModelRankingRowStyle style = ModelRankingRowStyle::caption();
    // Reached with Tab, not taken by a click: Return still goes to the sheet.
    style.focusPolicy = Qt::TabFocus;
    QStringList ids;
    ids.reserve(rankings.size());
    for (const OpenRouterWeeklyRankingDTO &entry : rankings)
        ids.append(entry.id);
    m_rows.sync(
        ids,
        [this, &style](int) {
            auto *row = new ModelRankingRow(m_theme, style, m_rowsHolder);
            connect(row, &QAbstractButton::clicked, this, [this, row] { emit picked(row->modelId()); });
            return row;
        },
        [this, &rankings](ModelRankingRow *row, int index) {
            const OpenRouterWeeklyRankingDTO &entry = rankings[index];
            row->setEntry(entry.rank, entry.id, entry.name,
                          display::pricePer1kText(entry.promptPer1k, entry.completionPer1k));
            row->setSelected(m_selected == entry.id);
        });
    int height = 0;
    for (const ModelRankingRow *row : m_rows.rows())
        height += row->sizeHint().height();
    // As tall as its rows, up to the limit; beyond it the list scrolls.
    m_list->setFixedHeight(qMin(height, kMaximumListHeight));
}

void WeeklyRankingsBox::setSelectedId(const std::optional<QString> &id)
{
    m_selected = id;
    for (ModelRankingRow *row : m_rows.rows())
        row->setSelected(id == row->modelId());
}

} // namespace qelt
