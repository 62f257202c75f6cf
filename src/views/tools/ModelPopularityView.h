#pragma once

#include "services/wire/CatalogWire.h"
#include "views/ViewContext.h"
#include "views/kit/KeyedWidgetList.h"
#include "views/kit/ScrollColumn.h"

#include <QList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace qelt {

class BusySpinner;
class ElidedLabel;
class FlyoutIconButton;
class HairlineDivider;
class ModelRankingRow;
class ToolScreenHeader;

// The tool flyout's weekly OpenRouter ranking: a row per model that picks
// it for Manual mode and leaves the flyout open. Showing it loads the
// ranking only when none is held; Refresh always asks for a fresh one.
class ModelPopularityView final : public QWidget
{
    Q_OBJECT

public:
    explicit ModelPopularityView(const ViewContext &context, QWidget *parent = nullptr);

    ToolScreenHeader *header() const { return m_header; }
    BusySpinner *headerSpinner() const { return m_spinner; }
    FlyoutIconButton *refreshButton() const { return m_refresh; }
    QLabel *caption() const { return m_caption; }
    ElidedLabel *errorLine() const { return m_error; }
    QWidget *loadingState() const { return m_loadingRow; }
    QScrollArea *list() const { return m_list; }
    ElidedLabel *emptyState() const { return m_empty; }
    const QList<ModelRankingRow *> &rows() const { return m_rows.rows(); }
    const QList<HairlineDivider *> &dividers() const { return m_dividers; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void sync();
    void syncRows(const QList<OpenRouterWeeklyRankingDTO> &rankings);
    void placeRows(const QList<ModelRankingRow *> &rows);

    ViewContext m_context;
    ToolScreenHeader *m_header;
    BusySpinner *m_spinner;
    FlyoutIconButton *m_refresh;
    QLabel *m_caption;
    ElidedLabel *m_error;
    QWidget *m_loadingRow;
    ScrollColumn *m_list;
    QVBoxLayout *m_rowsLayout;
    // A row per entry, kept by id: a Refresh keeps the focus and the scroll.
    KeyedWidgetList<QString, ModelRankingRow> m_rows;
    ElidedLabel *m_empty;
    QList<OpenRouterWeeklyRankingDTO> m_shown;
    QList<HairlineDivider *> m_dividers;
    bool m_dirty = false;
    bool m_loadStarted = false;
};

} // namespace qelt
