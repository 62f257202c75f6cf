#include "views/tools/ToolScreenPlaceholder.h"

#include "models/appstate/AppState.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/HoverHelpBubble.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace qelt {

ToolScreenPlaceholder::ToolScreenPlaceholder(const ViewContext &context, const QString &title, QWidget *parent)
    : QWidget(parent)
{
    auto *heading = new QLabel(title, this);
    heading->setFont(QELTTheme::bodyFont());

    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("toolPanel.close"));
    close->setAutoRaise(true);
    close->setIconSize({16, 16});
    const auto paintIcon = [close, &theme = context.theme] {
        close->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), theme.palette().textMuted));
    };
    paintIcon();
    connect(&context.theme, &ThemeStore::paletteChanged, close, paintIcon);
    hoverHelpBubble(close, QStringLiteral("Close"), QString());
    connect(close, &QToolButton::clicked, this, [&state = context.state] { state.activeToolPanel = std::nullopt; });

    auto *header = new QHBoxLayout;
    header->addWidget(heading);
    header->addStretch();
    header->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->addLayout(header);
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

LearningView::LearningView(const ViewContext &context, QWidget *parent)
    : ToolScreenPlaceholder(context, QStringLiteral("Learning"), parent)
{
}

} // namespace qelt
