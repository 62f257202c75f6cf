#include "views/analysis/AnalysisPlaceholders.h"

namespace qelt {

CompareResultsView::CompareResultsView(const ViewContext &, const QList<CompareResultDTO> &results, QWidget *parent)
    : ScreenPlaceholder(QStringLiteral("Judge results"), QStringLiteral("compareResults"), parent), m_results(results)
{
}

IntelligencePanelView::IntelligencePanelView(const ViewContext &, int maxPanelHeight, QWidget *parent)
    : ScreenPlaceholder(QStringLiteral("Intelligence panel"), QStringLiteral("intelligencePanel"), parent)
{
    setMinimumHeight(120);
    setMaximumHeight(maxPanelHeight);
}

RoutingAnalysisView::RoutingAnalysisView(const ViewContext &, QWidget *parent)
    : ScreenPlaceholder(QStringLiteral("Routing analysis"), QStringLiteral("routingAnalysis"), parent)
{
    setMinimumSize(480, 360);
}

} // namespace qelt
