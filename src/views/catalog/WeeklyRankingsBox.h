#pragma once

#include "services/wire/CatalogWire.h"
#include "views/kit/KeyedWidgetList.h"
#include "views/kit/RoundedCard.h"
#include "views/kit/ScrollColumn.h"

#include <QList>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace qelt {

class BusySpinner;
class ElidedLabel;
class ModelRankingRow;

// The catalog sheet's weekly popularity box: a heading, then the load error,
// "Loading rankings…" (only while nothing is held yet), the ranking rows in a
// list at most 180 px high, or the note that there are none. A tap on a row
// emits picked() with its id.
class WeeklyRankingsBox final : public RoundedCard
{
    Q_OBJECT

public:
    static constexpr int kMaximumListHeight = 180;

    explicit WeeklyRankingsBox(const ThemeStore &theme, QWidget *parent = nullptr);

    // What the state holds now; a row stays while its entry does.
    void showRankings(const QList<OpenRouterWeeklyRankingDTO> &rankings, bool loading,
                      const std::optional<QString> &error);
    void setSelectedId(const std::optional<QString> &id);

    const QList<ModelRankingRow *> &rows() const { return m_rows.rows(); }
    QScrollArea *list() const { return m_list; }
    // Tab reaches the rows right after `anchor`.
    void setTabAfter(QWidget *anchor) { m_rows.setTabAfter(anchor); }

signals:
    void picked(const QString &id);

private:
    void syncRows(const QList<OpenRouterWeeklyRankingDTO> &rankings);
    void applyIconColor();

    const ThemeStore &m_theme;
    QLabel *m_flame;
    ElidedLabel *m_error;
    QWidget *m_loading;
    ElidedLabel *m_none;
    ScrollColumn *m_list;
    QWidget *m_rowsHolder;
    QVBoxLayout *m_rowsLayout;
    KeyedWidgetList<QString, ModelRankingRow> m_rows;
    QList<OpenRouterWeeklyRankingDTO> m_shown;
    std::optional<QString> m_selected;
};

} // namespace qelt
