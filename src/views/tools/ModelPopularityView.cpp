#include "views/tools/ModelPopularityView.h"

#include "models/appstate/AppState.h"
#include "models/rules/ModelPriceText.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/HoverHelpBubble.h"
#include "views/kit/ScrollColumn.h"
#include "views/kit/FlyoutIconButton.h"
#include "views/kit/HairlineDivider.h"
#include "views/catalog/ModelRankingRow.h"
#include "views/kit/ToolScreenHeader.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace qelt {

namespace {

constexpr int kHeaderSymbolSize = 14;
constexpr int kErrorLines = 4;

const QString kCaption = QStringLiteral("OpenRouter ranking by tokens processed in the last week (`top-weekly`). "
                                        "Tap a model to use it in Manual mode.");

ElidedLabel *captionLabel(const ThemeStore &theme, const QString &text, const ThemeColor &color, QWidget *parent)
{
    auto *label = new ElidedLabel(theme, QString(), parent);
    label->setFont(QELTTheme::captionFont());
    label->setColor(color);
    label->setFullText(text);
    return label;
}

ModelRankingRowStyle popularityStyle()
{
    ModelRankingRowStyle style = ModelRankingRowStyle::caption();
    style.rankWidth = 40;
    style.idFont = QELTTheme::bodyFont();
    style.padding = QMargins(0, 8, 0, 8);
    style.firstBaseline = true;
    style.minimumPriceWidth = 120;
    style.selectedFill = ThemeColor(Qt::transparent);
    style.focusPolicy = Qt::StrongFocus; // the rows are this screen's controls
    return style;
}

QCoro::Task<> refreshRankings(AppState *state, bool force)
{
    co_await state->refreshWeeklyRankings(force);
}

} // namespace

ModelPopularityView::ModelPopularityView(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context),
      m_header(new ToolScreenHeader(context.theme, QStringLiteral("Model popularity"), QString(), this)),
      m_spinner(new BusySpinner(context.theme, 14, this)),
      m_refresh(new FlyoutIconButton(context.theme, QStringLiteral("arrow.clockwise"), kHeaderSymbolSize, this)),
      m_caption(new QLabel(this)),
      m_error(captionLabel(context.theme, QString(), &ThemePalette::danger, this)), m_loadingRow(new QWidget(this)),
      m_list(new ScrollColumn(this)), m_rowsLayout(new QVBoxLayout),
      m_rows([this](const QList<ModelRankingRow *> &rows) { placeRows(rows); }),
      m_empty(captionLabel(context.theme,
                           QStringLiteral("No weekly rankings available. Refresh to load from OpenRouter."),
                           &ThemePalette::textMuted, this))
{
    setObjectName(QStringLiteral("modelPopularityView"));
    setAccessibleName(QStringLiteral("Model popularity"));
    const ThemeStore &theme = context.theme;
    AppState &state = context.state;

    m_header->setHairlineVisible(false);
    m_header->setPadded(false);
    connect(m_header, &ToolScreenHeader::closeRequested, this, [&state] { state.activeToolPanel = std::nullopt; });
    m_spinner->setObjectName(QStringLiteral("modelPopularity.spinner"));
    m_refresh->setObjectName(QStringLiteral("modelPopularity.refresh"));
    hoverHelpBubble(m_refresh, QStringLiteral("Refresh weekly rankings from OpenRouter"), QString());
    connect(m_refresh, &QToolButton::clicked, this, [&state] { refreshRankings(&state, true); });
    m_header->addTrailingWidget(m_spinner);
    m_header->addTrailingWidget(m_refresh);

    // The one fixed text read as Markdown: the back-quoted word is code.
    m_caption->setObjectName(QStringLiteral("modelPopularity.caption"));
    m_caption->setTextFormat(Qt::MarkdownText);
    m_caption->setText(kCaption);
    m_caption->setWordWrap(true);
    m_caption->setFont(QELTTheme::captionFont());
    m_caption->setAccessibleName(QString(kCaption).remove(u'`'));
    const auto paintCaption = [this, &theme] {
        QPalette palette = m_caption->palette();
        palette.setColor(QPalette::WindowText, theme.palette().textMuted);
        m_caption->setPalette(palette);
    };
    paintCaption();
    connect(&theme, &ThemeStore::paletteChanged, m_caption, paintCaption);

    m_error->setObjectName(QStringLiteral("modelPopularity.error"));
    m_error->setMaximumLines(kErrorLines);
    m_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_loadingRow->setObjectName(QStringLiteral("modelPopularity.loading"));
    auto *loading = new QHBoxLayout(m_loadingRow);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(spacing::kRow);
    loading->addWidget(new BusySpinner(theme, 12, m_loadingRow));
    loading->addWidget(captionLabel(theme, QStringLiteral("Loading rankings…"), &ThemePalette::textMuted, m_loadingRow));
    loading->addStretch(1);

    m_list->setObjectName(QStringLiteral("modelPopularity.list"));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *rowsHolder = new QWidget;
    rowsHolder->setObjectName(QStringLiteral("modelPopularity.rows"));
    rowsHolder->setLayout(m_rowsLayout);
    m_rowsLayout->setContentsMargins(0, 0, spacing::kGroup, 0);
    m_rowsLayout->setSpacing(0);
    m_rowsLayout->addStretch(1);
    m_list->setContent(rowsHolder);
    m_rows.setTabAfter(m_refresh);

    m_empty->setObjectName(QStringLiteral("modelPopularity.empty"));
    m_empty->setMaximumLines(3);
    m_empty->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::kScreen, spacing::kScreen, spacing::kSheet, spacing::kScreen);
    column->setSpacing(spacing::kCard);
    column->addWidget(m_header);
    column->addWidget(m_caption);
    column->addWidget(new HairlineDivider(theme, this));
    column->addWidget(m_error);
    column->addWidget(m_loadingRow, 0, Qt::AlignTop);
    column->addWidget(m_list, 1);
    column->addWidget(m_empty, 0, Qt::AlignTop);
    // Takes the height the list leaves when the loading or empty text shows.
    column->addStretch(0);

    connect(&state, &AppState::modelsChanged, this, [this] { m_dirty = true; });
    connect(&state, &AppState::refreshed, this, [this] {
        if (m_dirty)
            sync();
    });
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
    sync();
}

void ModelPopularityView::sync()
{
    m_dirty = false;
    const AppState &state = m_context.state;
    const QList<OpenRouterWeeklyRankingDTO> rankings = state.openRouterWeeklyRankings();
    const bool loading = state.isLoadingWeeklyRankings();
    const std::optional<QString> error = state.weeklyRankingsError();
    m_spinner->setVisible(loading);
    if (error)
        m_error->setFullText(*error);
    m_error->setVisible(error.has_value());
    m_loadingRow->setVisible(loading && rankings.isEmpty());
    m_list->setVisible(!rankings.isEmpty());
    m_empty->setVisible(!loading && rankings.isEmpty());
    if (rankings != m_shown)
        syncRows(rankings);
}

void ModelPopularityView::syncRows(const QList<OpenRouterWeeklyRankingDTO> &rankings)
{
    m_shown = rankings;
    const ModelRankingRowStyle style = popularityStyle();
    AppState &state = m_context.state;
    QStringList ids;
    ids.reserve(rankings.size());
    for (const OpenRouterWeeklyRankingDTO &entry : rankings)
        ids.append(entry.id);
    m_rows.sync(
        ids,
        [this, &style, &state](int) {
            auto *row = new ModelRankingRow(m_context.theme, style, m_list->widget());
            connect(row, &QAbstractButton::clicked, this, [&state, row] { state.selectModel(row->modelId()); });
            return row;
        },
        [&rankings](ModelRankingRow *row, int index) {
            const OpenRouterWeeklyRankingDTO &entry = rankings[index];
            row->setEntry(entry.rank, entry.id, entry.name,
                          display::pricePer1kText(entry.promptPer1k, entry.completionPer1k));
            row->setHelp(QStringLiteral("Use ") + entry.id + QStringLiteral(" in Manual mode"));
        });
}

void ModelPopularityView::placeRows(const QList<ModelRankingRow *> &rows)
{
    while (m_rowsLayout->count() > 1) // all but the closing stretch
        delete m_rowsLayout->takeAt(0);
    // A divider between entries; an entry with the last entry's id is taken
    // for the last one.
    const QString lastId = rows.isEmpty() ? QString() : rows.last()->modelId();
    const qsizetype needed = std::count_if(rows.cbegin(), rows.cend(),
                                           [&lastId](const ModelRankingRow *row) { return row->modelId() != lastId; });
    while (m_dividers.size() > needed)
        delete m_dividers.takeLast();
    while (m_dividers.size() < needed)
        m_dividers.append(new HairlineDivider(m_context.theme, m_list->widget()));
    int at = 0;
    qsizetype divider = 0;
    for (ModelRankingRow *row : rows) {
        m_rowsLayout->insertWidget(at++, row);
        if (row->modelId() != lastId)
            m_rowsLayout->insertWidget(at++, m_dividers.at(divider++));
    }
}

void ModelPopularityView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    if (m_context.state.openRouterWeeklyRankings().isEmpty())
        refreshRankings(&m_context.state, false);
}

void ModelPopularityView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), m_context.theme.palette().backgroundElevated);
}

} // namespace qelt
