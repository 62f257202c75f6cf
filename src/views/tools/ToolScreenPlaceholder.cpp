#include "views/tools/ToolScreenPlaceholder.h"

#include "views/tools/ToolScreenHeader.h"

#include <QVBoxLayout>

namespace qelt {

ToolScreenPlaceholder::ToolScreenPlaceholder(const ViewContext &context, const QString &title, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new ToolScreenHeader(context, title, QString(), this));
    layout->addStretch();
}

ModelPopularityView::ModelPopularityView(const ViewContext &context, QWidget *parent)
    : ToolScreenPlaceholder(context, QStringLiteral("Model popularity"), parent)
{
}

LogAnalysisView::LogAnalysisView(const ViewContext &context, QWidget *parent)
    : ToolScreenPlaceholder(context, QStringLiteral("Log analysis"), parent)
{
}

} // namespace qelt
