#include "views/settings/mcp/MCPManagedDetails.h"

#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeStore.h"
#include "views/desktop/LinuxWording.h"
#include "views/kit/BusySpinner.h"
#include "views/kit/ElidedLabel.h"
#include "views/settings/mcp/MCPStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qelt {

namespace {

constexpr int kIconSize = 12;

} // namespace

MCPManagedDetails::MCPManagedDetails(const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_description(new ElidedLabel(theme, {}, this)), m_icon(new QLabel(this)),
      m_tool(new QLabel(this)), m_spinner(new BusySpinner(theme, 12, this)), m_status(new ElidedLabel(theme, {}, this))
{
    setObjectName(QStringLiteral("mcp.managedDetails"));
    m_description->setFont(mcpstyle::caption());
    m_description->setColor(mcpstyle::secondary());
    m_description->setMaximumLines(6);
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_tool->setTextFormat(Qt::RichText);
    m_tool->setFont(mcpstyle::caption());
    m_tool->setWordWrap(true);
    m_status->setObjectName(QStringLiteral("mcp.managedStatus"));
    m_status->setFont(mcpstyle::caption2());
    m_status->setColor(mcpstyle::secondary());
    m_status->setMaximumLines(3);

    auto *toolLine = new QHBoxLayout;
    toolLine->setSpacing(spacing::kSmall);
    toolLine->addWidget(m_icon);
    toolLine->addWidget(m_tool, 1);
    toolLine->addWidget(m_spinner);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, spacing::kNudge, 0, spacing::kNudge);
    column->setSpacing(spacing::kTight);
    column->addWidget(m_description);
    column->addLayout(toolLine);
    column->addWidget(m_status);
    connect(&theme, &ThemeStore::paletteChanged, this, &MCPManagedDetails::paint);
}

void MCPManagedDetails::setFacts(const Facts &facts)
{
    if (m_shown && facts == m_facts)
        return;
    m_shown = true;
    m_facts = facts;
    m_description->setFullText(facts.codeScan ? wording::kCodeScanServerDescription
                                              : wording::kNmapServerDescription);
    m_spinner->setVisible(facts.busy);
    m_status->setFullText(facts.status);
    m_status->setVisible(!facts.status.isEmpty());
    paint();
}

QString MCPManagedDetails::toolText() const
{
    const QString tool = m_facts.codeScan ? QStringLiteral("semgrep") : QStringLiteral("nmap");
    if (m_facts.installed)
        return tool + QStringLiteral(" is installed");
    return tool + QStringLiteral(" not found — install with ")
        + (m_facts.codeScan ? wording::kSemgrepInstallCommand : wording::kNmapInstallCommand);
}

void MCPManagedDetails::paint()
{
    const ThemePalette &palette = m_theme.palette();
    const QString symbol = m_facts.installed ? QStringLiteral("checkmark.circle.fill")
                                             : QStringLiteral("exclamationmark.triangle.fill");
    const QColor tint = m_facts.installed ? palette.success : palette.warning;
    m_icon->setPixmap(symbolPixmap(symbol, tint, kIconSize, devicePixelRatioF()));
    m_icon->setAccessibleName(m_facts.installed ? QStringLiteral("Installed") : QStringLiteral("Not installed"));

    const QString tool = m_facts.codeScan ? QStringLiteral("semgrep") : QStringLiteral("nmap");
    const QString muted = mcpstyle::secondary().resolve(palette).name();
    QString html;
    if (m_facts.installed) {
        html = QStringLiteral("<span style=\"color:%1\">%2 is installed</span>").arg(muted, tool);
    } else {
        // The command in the primary style, so it reads as something to type.
        const QString command = m_facts.codeScan ? wording::kSemgrepInstallCommand : wording::kNmapInstallCommand;
        html = QStringLiteral("<span style=\"color:%1\">%2 not found — install with </span>"
                              "<span style=\"color:%3; font-family:'%4'\">%5</span>")
                   .arg(muted, tool, mcpstyle::primary().resolve(palette).name(),
                        mcpstyle::monoCaption().family(), command.toHtmlEscaped());
    }
    m_tool->setText(html);
    m_tool->setAccessibleName(toolText());
}

} // namespace qelt
