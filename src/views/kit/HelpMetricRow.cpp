#include "views/kit/HelpMetricRow.h"

#include "theme/ThemeStore.h"
#include "views/kit/MetricHelpHint.h"

#include <QHBoxLayout>
#include <QLabel>

namespace qelt {

HelpMetricRow::HelpMetricRow(const ThemeStore &theme, const QString &shownTitle, const QFont &titleFont,
                             const QString &help, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_title(new QLabel(this)), m_hint(new MetricHelpHint(theme, help, true, this))
{
    m_title->setObjectName(QStringLiteral("helpMetricTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(titleFont);
    m_title->setText(shownTitle);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    row->addWidget(m_hint, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(&theme, &ThemeStore::paletteChanged, this, &HelpMetricRow::applyTheme);
    applyTheme();
}

void HelpMetricRow::applyTheme()
{
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, m_theme.palette().textMuted);
    m_title->setPalette(palette);
}

} // namespace qelt
