#include "views/catalog/OpenRouterModelBrowserView.h"

#include "models/appstate/AppState.h"
#include "models/rules/ModelCatalogFilter.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/PrimaryButton.h"
#include "views/kit/RoundedCard.h"
#include "views/kit/ScrollColumn.h"
#include "views/kit/SheetPlacement.h"
#include "views/kit/ToolTipText.h"
#include "views/catalog/CatalogListModel.h"
#include "views/catalog/CatalogListView.h"
#include "views/catalog/CatalogRowDelegate.h"
#include "views/catalog/FilterChip.h"
#include "views/catalog/WeeklyRankingsBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qelt {

namespace {

constexpr int kEdge = 16;

ElidedLabel *caption(const ThemeStore &theme, const ThemeColor &color, QWidget *parent)
{
    auto *label = new ElidedLabel(theme, {}, parent);
    label->setFont(QELTTheme::captionFont());
    label->setColor(color);
    return label;
}

// A block of the sheet's column with its own padding.
QWidget *padded(QWidget *parent, QLayout *content, int left, int top, int right, int bottom)
{
    auto *holder = new QWidget(parent);
    holder->setLayout(content);
    content->setContentsMargins(left, top, right, bottom);
    return holder;
}

} // namespace

OpenRouterModelBrowserView::OpenRouterModelBrowserView(const ViewContext &context, const QString &title,
                                                       std::optional<RouteCategory> initialCategory,
                                                       std::function<void(const QString &)> onSelect,
                                                       QWidget *parent)
    : QDialog(parent), m_state(context.state), m_theme(context.theme), m_initialCategory(initialCategory),
      m_onSelect(std::move(onSelect)), m_category(initialCategory)
{
    setObjectName(QStringLiteral("modelBrowser"));
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    setAccessibleName(title);
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    centreOnParentWindow(this);

    // 1. Title and Cancel.
    auto *top = new QHBoxLayout;
    auto *heading = new ElidedLabel(m_theme, title, this);
    QFont semibold = QELTTheme::bodyFont();
    semibold.setWeight(QFont::DemiBold);
    heading->setFont(semibold);
    heading->setObjectName(QStringLiteral("modelBrowser.title"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("modelBrowser.cancel"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    top->addWidget(heading, 1);
    top->addWidget(m_cancel);

    // 2. Search.
    auto *searchCard = new RoundedCard(m_theme, this);
    searchCard->setFill(&ThemePalette::inputFill);
    searchCard->setStrokeWidth(0);
    searchCard->setCornerRadius(8);
    m_search = new QLineEdit(searchCard);
    m_search->setObjectName(QStringLiteral("modelBrowser.search"));
    m_search->setAccessibleName(QStringLiteral("Search OpenRouter models"));
    m_search->setPlaceholderText(QStringLiteral("Search OpenRouter models…"));
    m_search->setFrame(false);
    m_search->setFont(QELTTheme::bodyFont());
    auto *searchLayout = new QHBoxLayout(searchCard);
    searchLayout->setContentsMargins(spacing::kGroup, spacing::kGroup, spacing::kGroup, spacing::kGroup);
    searchLayout->addWidget(m_search);
    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(searchCard);
    connect(m_search, &QLineEdit::textChanged, this, [this] { refilter(); });

    // 3. Chips.
    auto *chipsHolder = new QWidget;
    auto *chips = new QHBoxLayout(chipsHolder);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(spacing::kRow);
    const auto addChip = [&](std::optional<RouteCategory> category) {
        auto *chip = new FilterChip(m_theme, category ? qelt::title(*category) : QStringLiteral("All"), chipsHolder);
        chip->setObjectName(QStringLiteral("modelBrowser.chip.") + (category ? rawValue(*category) : QStringLiteral("all")));
        if (category)
            setPlainToolTip(chip, ModelCatalogFilter::chipHelpText(*category));
        connect(chip, &QAbstractButton::clicked, this, [this, category] { selectCategory(category); });
        chips->addWidget(chip, 0, Qt::AlignVCenter);
        m_chips.append(chip);
    };
    addChip(std::nullopt);
    for (RouteCategory category : kAllRouteCategories)
        addChip(category);
    chips->addStretch(1);
    auto *chipScroll = new ScrollColumn(this);
    chipScroll->setObjectName(QStringLiteral("modelBrowser.chips"));
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setFocusPolicy(Qt::NoFocus);
    chipScroll->setContent(chipsHolder);
    chipScroll->setFixedHeight(chipsHolder->sizeHint().height());
    auto *chipRow = new QHBoxLayout;
    chipRow->addWidget(chipScroll);

    // 4. Status row.
    auto *status = new QHBoxLayout;
    status->setSpacing(spacing::kGroup);
    m_count = caption(m_theme, &ThemePalette::textMuted, this);
    m_count->setObjectName(QStringLiteral("modelBrowser.count"));
    m_categoryLabel = caption(m_theme, &ThemePalette::accent, this);
    m_categoryLabel->setObjectName(QStringLiteral("modelBrowser.category"));
    m_weeklyToggle = new FilterChip(m_theme, QStringLiteral("Weekly popular"), this);
    m_weeklyToggle->setObjectName(QStringLiteral("modelBrowser.weeklyToggle"));
    m_weeklyToggle->setSymbol(QStringLiteral("chart.bar.fill"));
    m_weeklyToggle->setOutlined(false);
    m_weeklyToggle->setAlwaysSemibold(true);
    setPlainToolTip(m_weeklyToggle, QStringLiteral("Show OpenRouter’s top models by tokens processed this week"));
    connect(m_weeklyToggle, &QAbstractButton::clicked, this, &OpenRouterModelBrowserView::toggleWeeklyRankings);
    m_spinner = new BusySpinner(m_theme, 14, this);
    m_spinner->setObjectName(QStringLiteral("modelBrowser.spinner"));
    m_refresh = new QToolButton(this);
    m_refresh->setObjectName(QStringLiteral("modelBrowser.refresh"));
    m_refresh->setAutoRaise(true);
    m_refresh->setAccessibleName(QStringLiteral("Refresh catalog from OpenRouter"));
    setPlainToolTip(m_refresh, QStringLiteral("Refresh catalog from OpenRouter"));
    connect(m_refresh, &QToolButton::clicked, this, &OpenRouterModelBrowserView::refresh);
    status->addWidget(m_count);
    status->addWidget(m_categoryLabel);
    status->addStretch(1);
    status->addWidget(m_weeklyToggle);
    status->addWidget(m_spinner);
    status->addWidget(m_refresh);

    // 5. Weekly box.
    m_weeklyBox = new WeeklyRankingsBox(m_theme, this);
    connect(m_weeklyBox, &WeeklyRankingsBox::picked, this, &OpenRouterModelBrowserView::pick);
    // Its rows come after the status row's controls, though they come later.
    m_weeklyBox->setTabAfter(m_refresh);
    auto *weeklyRow = new QHBoxLayout;
    weeklyRow->addWidget(m_weeklyBox);

    // 6. Catalog error.
    m_error = caption(m_theme, &ThemePalette::danger, this);
    m_error->setObjectName(QStringLiteral("modelBrowser.error"));
    m_error->setMaximumLines(3);
    auto *errorRow = new QHBoxLayout;
    errorRow->addWidget(m_error);

    // 7. The list or the empty state.
    m_model = new CatalogListModel(this);
    m_list = new CatalogListView(this);
    m_list->setObjectName(QStringLiteral("modelBrowser.list"));
    m_list->setAccessibleName(QStringLiteral("OpenRouter models"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new CatalogRowDelegate(m_theme, m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                if (m_syncingSelection || !current.isValid())
                    return;
                pick(current.data(CatalogListModel::IdRole).toString());
            });
    m_empty = new QWidget(this);
    m_empty->setObjectName(QStringLiteral("modelBrowser.empty"));
    m_emptyIcon = new QLabel(m_empty);
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyMessage = new ElidedLabel(m_theme, {}, m_empty);
    m_emptyMessage->setObjectName(QStringLiteral("modelBrowser.emptyMessage"));
    m_emptyMessage->setFont(QELTTheme::bodyFont());
    m_emptyMessage->setColor(&ThemePalette::textMuted);
    m_emptyMessage->setMaximumLines(4);
    m_emptyMessage->setAlignment(Qt::AlignCenter);
    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setContentsMargins(spacing::kEmpty, 0, spacing::kEmpty, 0);
    emptyLayout->setSpacing(spacing::kGroup);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(m_emptyIcon);
    emptyLayout->addWidget(m_emptyMessage);
    emptyLayout->addStretch(1);
    m_body = new QStackedWidget(this);
    m_body->addWidget(m_list);
    m_body->addWidget(m_empty);

    // 8. Select.
    auto *bottom = new QHBoxLayout;
    m_select = new QPushButton(QStringLiteral("Select"), this);
    m_select->setObjectName(QStringLiteral("modelBrowser.select"));
    m_select->setDefault(true);
    m_select->setAutoDefault(true);
    makePrimary(m_theme, m_select);
    connect(m_select, &QPushButton::clicked, this, [this] {
        if (m_selectedID)
            choose(*m_selectedID);
    });
    bottom->addStretch(1);
    bottom->addWidget(m_select);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(padded(this, top, kEdge, kEdge, kEdge, kEdge));
    column->addWidget(padded(this, searchRow, kEdge, 0, kEdge, 10));
    column->addWidget(padded(this, chipRow, kEdge, 0, kEdge, 10));
    column->addWidget(padded(this, status, kEdge, 0, kEdge, 8));
    m_weeklyHolder = padded(this, weeklyRow, kEdge, 0, kEdge, 10);
    column->addWidget(m_weeklyHolder);
    m_errorHolder = padded(this, errorRow, kEdge, 0, kEdge, 8);
    column->addWidget(m_errorHolder);
    column->addWidget(m_body, 1);
    column->addWidget(padded(this, bottom, kEdge, kEdge, kEdge, kEdge));

    m_weeklyHolder->setVisible(false);
    applyPalette();
    connect(&m_theme, &ThemeStore::paletteChanged, this, &OpenRouterModelBrowserView::applyPalette);
    connect(&m_state, &AppState::modelsChanged, this, &OpenRouterModelBrowserView::followState);
    refilter();
    m_search->setFocus();
}

FilterChip *OpenRouterModelBrowserView::chip(std::optional<RouteCategory> category) const
{
    if (!category)
        return m_chips.first();
    for (qsizetype i = 0; i < qsizetype(kAllRouteCategories.size()); ++i) {
        if (kAllRouteCategories[size_t(i)] == *category)
            return m_chips.at(i + 1);
    }
    return nullptr;
}

void OpenRouterModelBrowserView::choose(const QString &modelId)
{
    if (m_onSelect)
        m_onSelect(modelId);
    accept();
}

void OpenRouterModelBrowserView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    // Each time it comes on screen: the initial chip, and a first load only
    // when nothing is held.
    if (m_category != m_initialCategory) {
        m_category = m_initialCategory;
        refilter();
    }
    if (m_state.openRouterCatalog().isEmpty())
        m_state.refreshOpenRouterCatalog(QString(), true);
}

void OpenRouterModelBrowserView::selectCategory(std::optional<RouteCategory> category)
{
    m_selectedID.reset();
    const bool changed = m_category != category;
    m_category = category;
    if (changed)
        refilter();
    else
        showSelection();
}

void OpenRouterModelBrowserView::toggleWeeklyRankings()
{
    m_showWeekly = !m_showWeekly;
    if (m_showWeekly && m_state.openRouterWeeklyRankings().isEmpty())
        m_state.refreshWeeklyRankings(true);
    showStatus();
}

void OpenRouterModelBrowserView::refresh()
{
    // The catalog with the query as typed runs on after the sheet closes; the
    // rankings follow only while the sheet is there and shows its box.
    m_state.refreshCatalogThenRankings(m_search->text(), [sheet = QPointer(this)] {
        return sheet && sheet->showsWeeklyRankings();
    });
}

void OpenRouterModelBrowserView::pick(const QString &id)
{
    m_selectedID = id;
    showSelection();
}

void OpenRouterModelBrowserView::followState()
{
    if (!m_state.openRouterCatalog().isSharedWith(m_filteredFrom) || m_state.routingProfile() != m_profileFilteredWith)
        refilter();
    else
        showStatus();
}

void OpenRouterModelBrowserView::refilter()
{
    m_filteredFrom = m_state.openRouterCatalog();
    m_profileFilteredWith = m_state.routingProfile();
    const ModelCatalogFilter filter(m_filteredFrom, m_category, m_search->text(), m_profileFilteredWith);
    m_syncingSelection = true;
    m_model->setEntries(filter.filtered());
    m_syncingSelection = false;
    if (m_model->rowCount() == 0) {
        m_emptySymbol = m_category == RouteCategory::vision ? QStringLiteral("eye.slash")
                                                             : QStringLiteral("magnifyingglass");
        m_emptyMessage->setFullText(filter.emptyFilterMessage());
        applyPalette();
    }
    showSelection();
}

void OpenRouterModelBrowserView::showSelection()
{
    const int row = m_selectedID ? m_model->rowOf(*m_selectedID) : -1;
    m_syncingSelection = true;
    if (row >= 0) {
        const QModelIndex index = m_model->index(row);
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(index);
    } else {
        m_list->selectionModel()->clear();
    }
    m_syncingSelection = false;
    m_weeklyBox->setSelectedId(m_selectedID);
    m_select->setEnabled(m_selectedID.has_value());
    showStatus();
}

void OpenRouterModelBrowserView::showStatus()
{
    m_count->setFullText(ModelCatalogFilter::countText(m_model->rowCount()));
    m_categoryLabel->setVisible(m_category.has_value());
    if (m_category)
        m_categoryLabel->setFullText(QStringLiteral("· ") + qelt::title(*m_category));
    for (qsizetype i = 0; i < m_chips.size(); ++i) {
        const std::optional<RouteCategory> category =
            i == 0 ? std::nullopt : std::optional<RouteCategory>(kAllRouteCategories[size_t(i - 1)]);
        m_chips.at(i)->setSelected(category == m_category);
    }
    m_weeklyToggle->setSelected(m_showWeekly);
    m_weeklyToggle->setText(m_showWeekly ? QStringLiteral("Hide rankings") : QStringLiteral("Weekly popular"));
    m_weeklyToggle->setAccessibleName(m_weeklyToggle->text());
    m_weeklyToggle->updateGeometry();
    const bool catalogLoading = m_state.isLoadingOpenRouterCatalog();
    m_spinner->setVisible(catalogLoading || m_state.isLoadingWeeklyRankings());
    m_weeklyHolder->setVisible(m_showWeekly);
    if (m_showWeekly)
        m_weeklyBox->showRankings(m_state.openRouterWeeklyRankings(), m_state.isLoadingWeeklyRankings(),
                                  m_state.weeklyRankingsError());
    const std::optional<QString> &error = m_state.openRouterCatalogError();
    if (error)
        m_error->setFullText(*error);
    m_errorHolder->setVisible(error.has_value());
    const bool listShown = m_model->rowCount() > 0 || catalogLoading;
    m_body->setCurrentWidget(listShown ? static_cast<QWidget *>(m_list) : m_empty);
}

void OpenRouterModelBrowserView::applyPalette()
{
    const ThemePalette &palette = m_theme.palette();
    QPalette own = this->palette();
    own.setColor(QPalette::Window, palette.backgroundElevated);
    own.setColor(QPalette::Base, palette.backgroundElevated);
    own.setColor(QPalette::Text, palette.text);
    setPalette(own);
    QPalette field = m_search->palette();
    field.setColor(QPalette::Base, Qt::transparent);
    field.setColor(QPalette::Text, palette.text);
    field.setColor(QPalette::PlaceholderText, palette.textMuted);
    m_search->setPalette(field);
    m_refresh->setIcon(symbolIcon(QStringLiteral("arrow.clockwise"), palette.text));
    if (!m_emptySymbol.isEmpty())
        m_emptyIcon->setPixmap(symbolPixmap(m_emptySymbol, palette.textMuted, 28, devicePixelRatioF()));
}

} // namespace qelt
