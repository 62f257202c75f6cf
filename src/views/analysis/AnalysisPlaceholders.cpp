#include "views/analysis/AnalysisPlaceholders.h"

namespace qelt {

CompareResultsView::CompareResultsView(const ViewContext &, const QList<CompareResultDTO> &results, QWidget *parent)
    : ScreenPlaceholder(QStringLiteral("Judge results"), QStringLiteral("compareResults"), parent), m_results(results)
{
}

RoutingAnalysisView::RoutingAnalysisView(const ViewContext &, QWidget *parent)
    : ScreenPlaceholder(QStringLiteral("Routing analysis"), QStringLiteral("routingAnalysis"), parent)
{
    setMinimumSize(480, 360);
}

} // namespace qelt
