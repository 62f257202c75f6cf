#pragma once

#include "services/wire/JudgeWire.h"
#include "views/ViewContext.h"
#include "views/kit/ScreenPlaceholder.h"

#include <QList>

namespace qelt {

// The Judge results, side by side.
class CompareResultsView final : public ScreenPlaceholder
{
    Q_OBJECT

public:
    CompareResultsView(const ViewContext &context, const QList<CompareResultDTO> &results, QWidget *parent = nullptr);
    void setResults(const QList<CompareResultDTO> &results) { m_results = results; }
    qsizetype resultCount() const { return m_results.size(); }

private:
    QList<CompareResultDTO> m_results;
};

// The routing analysis, shown in a sheet.
class RoutingAnalysisView final : public ScreenPlaceholder
{
    Q_OBJECT

public:
    explicit RoutingAnalysisView(const ViewContext &context, QWidget *parent = nullptr);
};

} // namespace qelt
