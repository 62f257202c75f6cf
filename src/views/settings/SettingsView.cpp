#include "views/settings/SettingsView.h"

#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeStore.h"
#include "views/settings/appearance/AppearanceSettingsTab.h"
#include "views/settings/general/GeneralSettingsTab.h"
#include "views/settings/mcp/MCPSettingsTab.h"
#include "views/settings/models/ModelsSettingsTab.h"
#include "views/settings/subscription/SubscriptionSettingsTab.h"
#include "views/settings/systemprompt/SystemPromptSettingsTab.h"

#include <QPainter>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qelt {

namespace {

struct TabEntry
{
    const char *title;
    const char *symbol;
};

constexpr TabEntry kTabs[] = {
    {"General", "gearshape"},  {"Subscription", "creditcard"}, {"System Prompt", "doc.plaintext"},
    {"Models", "cpu"},         {"MCP", "server.rack"},         {"Appearance", "paintpalette"},
};

} // namespace

SettingsView::SettingsView(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_theme(context.theme), m_tabs(new QTabWidget(this))
{
    setObjectName(QStringLiteral("settingsView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, spacing::kRow, 0, 0);
    layout->addWidget(m_tabs);
    m_tabs->setDocumentMode(true);
    m_tabs->setAccessibleName(QStringLiteral("Preferences"));

    QWidget *pages[] = {
        new GeneralSettingsTab(context),     new SubscriptionSettingsTab(context),
        new SystemPromptSettingsTab(context), new ModelsSettingsTab(context),
        new MCPSettingsTab(context),          new AppearanceSettingsTab(context),
    };
    for (int i = 0; i < int(std::size(kTabs)); ++i) {
        const QString title = QString::fromLatin1(kTabs[i].title);
        pages[i]->setAccessibleName(title);
        m_tabs->addTab(pages[i], title);
    }
    m_tabs->setCurrentIndex(0);
    tintIcons();
    connect(&m_theme, &ThemeStore::paletteChanged, this, [this] {
        tintIcons();
        update();
    });
}

ThemeColor::Role SettingsView::sessionCacheColor(SessionCacheHealth health)
{
    switch (health) {
    case SessionCacheHealth::healthy:
        break;
    case SessionCacheHealth::ok:
        return &ThemePalette::preferredHighlight;
    case SessionCacheHealth::warn:
        return &ThemePalette::danger;
    }
    return &ThemePalette::textMuted;
}

void SettingsView::tintIcons()
{
    const QColor color = m_theme.palette().text;
    for (int i = 0; i < m_tabs->count(); ++i)
        m_tabs->setTabIcon(i, symbolIcon(QString::fromLatin1(kTabs[i].symbol), color));
}

void SettingsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_theme.palette().backgroundElevated);
}

} // namespace qelt
