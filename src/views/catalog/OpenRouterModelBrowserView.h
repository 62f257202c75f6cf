#pragma once

#include "models/RoutingProfile.h"
#include "services/wire/CatalogWire.h"
#include "services/wire/RouteCategory.h"
#include "views/ViewContext.h"

#include <QDialog>
#include <QList>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace qelt {

class BusySpinner;
class CatalogListModel;
class ElidedLabel;
class FilterChip;
class WeeklyRankingsBox;

// The model catalog sheet: search, category chips, the weekly popularity box
// and the list. It keeps only what it shows (search text, chip, selection,
// whether the box is open); the catalog and rankings live in the state.
// Select calls `onSelect` with the selected id and closes; Cancel closes
// without calling it.
class OpenRouterModelBrowserView final : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 560;

    OpenRouterModelBrowserView(const ViewContext &context, const QString &title,
                               std::optional<RouteCategory> initialCategory,
                               std::function<void(const QString &modelId)> onSelect, QWidget *parent = nullptr);

    std::optional<RouteCategory> initialCategory() const { return m_initialCategory; }
    // Confirms `modelId` as the user's pick: hands it on and closes.
    void choose(const QString &modelId);

    std::optional<QString> selectedID() const { return m_selectedID; }
    std::optional<RouteCategory> categoryFilter() const { return m_category; }
    bool showsWeeklyRankings() const { return m_showWeekly; }

    // The chip of `category`; none is "All".
    FilterChip *chip(std::optional<RouteCategory> category) const;
    QLineEdit *searchField() const { return m_search; }
    QListView *list() const { return m_list; }
    CatalogListModel *listModel() const { return m_model; }
    FilterChip *weeklyToggle() const { return m_weeklyToggle; }
    QToolButton *refreshButton() const { return m_refresh; }
    QPushButton *selectButton() const { return m_select; }
    QPushButton *cancelButton() const { return m_cancel; }
    WeeklyRankingsBox *weeklyBox() const { return m_weeklyBox; }
    // The symbol the empty state shows now ("eye.slash" or "magnifyingglass").
    QString emptyStateSymbol() const { return m_emptySymbol; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void selectCategory(std::optional<RouteCategory> category);
    void toggleWeeklyRankings();
    void refresh();
    void pick(const QString &id);
    void followState();
    void refilter();
    void showSelection();
    void showStatus();
    void applyPalette();

    AppState &m_state;
    const ThemeStore &m_theme;
    std::optional<RouteCategory> m_initialCategory;
    std::function<void(const QString &)> m_onSelect;

    std::optional<QString> m_selectedID;
    std::optional<RouteCategory> m_category;
    bool m_showWeekly = false;
    // What the list was last filtered from.
    QList<OpenRouterCatalogModelDTO> m_filteredFrom;
    RoutingProfile m_profileFilteredWith;
    bool m_syncingSelection = false;

    QPushButton *m_cancel;
    QLineEdit *m_search;
    QList<FilterChip *> m_chips; // "All" first, then the categories in order
    ElidedLabel *m_count;
    ElidedLabel *m_categoryLabel;
    FilterChip *m_weeklyToggle;
    BusySpinner *m_spinner;
    QToolButton *m_refresh;
    QWidget *m_weeklyHolder;
    WeeklyRankingsBox *m_weeklyBox;
    QWidget *m_errorHolder;
    ElidedLabel *m_error;
    QStackedWidget *m_body;
    CatalogListModel *m_model;
    QListView *m_list;
    QWidget *m_empty;
    QLabel *m_emptyIcon;
    ElidedLabel *m_emptyMessage;
    QString m_emptySymbol;
    QPushButton *m_select;
};

} // namespace qelt
