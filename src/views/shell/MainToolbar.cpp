#include "views/shell/MainToolbar.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeStore.h"
#include "views/kit/HoverHelpBubble.h"
#include "views/shell/QELTTitleWordmarkView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QToolButton>

namespace qelt {

namespace {
enum ToolIndex { learning, modelPopularity, logAnalysis, preferences, quit };
} // namespace

const QList<MainToolbar::Tool> &MainToolbar::tools()
{
    static const QList<Tool> table{
        {"toolbar.learning", "brain", QStringLiteral("Learning"), QStringLiteral("Stored judgements and classifications")},
        {"toolbar.modelPopularity", "chart.bar.fill", QStringLiteral("Model popularity"),
         QStringLiteral("OpenRouter weekly rankings by token volume")},
        {"toolbar.logAnalysis", "doc.text.magnifyingglass", QStringLiteral("Log analysis"),
         QStringLiteral("Recent OpenRouter API transactions")},
        {"toolbar.preferences", "gearshape", QStringLiteral("Preferences"),
         QStringLiteral("Gateway, subscription, models, and appearance")},
        {"toolbar.quit", "rectangle.portrait.and.arrow.right", QStringLiteral("Quit QELT"), QString()},
    };
    return table;
}

MainToolbar::MainToolbar(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_grid(new QGridLayout(this))
{
    setObjectName(QStringLiteral("mainToolbar"));
    m_grid->setContentsMargins(spacing::kCard, spacing::kSmall, spacing::kCard, spacing::kSmall);
    m_grid->setHorizontalSpacing(spacing::kRow);
    // Equal outer columns keep the centre slot centred in the window.
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(2, 1);

    m_grid->addWidget(new QELTTitleWordmarkView(context, this), 0, 0, Qt::AlignLeft | Qt::AlignVCenter);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(spacing::kNudge);
    for (int i = 0; i < tools().size(); ++i) {
        const Tool &tool = tools()[i];
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(tool.objectName));
        button->setAutoRaise(true);
        button->setIconSize({17, 17});
        button->setFocusPolicy(Qt::TabFocus);
        hoverHelpBubble(button, tool.title, tool.detail);
        connect(button, &QToolButton::clicked, this, [this, i] { run(i); });
        buttons->addWidget(button);
        m_buttons.append(button);
    }
    m_grid->addLayout(buttons, 0, 2, Qt::AlignRight | Qt::AlignVCenter);

    repaintIcons();
    connect(&context.theme, &ThemeStore::paletteChanged, this, &MainToolbar::repaintIcons);
}

void MainToolbar::setCentreWidget(QWidget *widget)
{
    m_grid->addWidget(widget, 0, 1, Qt::AlignCenter);
}

void MainToolbar::repaintIcons()
{
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setIcon(symbolIcon(QString::fromLatin1(tools()[i].symbol), m_context.theme.palette().text));
}

void MainToolbar::run(int tool)
{
    AppState &state = m_context.state;
    switch (tool) {
    case learning: state.openToolPanel(ToolPanel::learning); break;
    case modelPopularity: state.openToolPanel(ToolPanel::modelPopularity); break;
    case logAnalysis: state.openToolPanel(ToolPanel::logAnalysis); break;
    case preferences: emit openPreferencesRequested(); break;
    case quit: state.quitApplication(); break;
    }
}

} // namespace qelt
