#include "views/shell/SystemMetricsTitleView.h"

#include "foundation/TextFormat.h"
#include "models/SystemMetricsMonitor.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/desktop/LinuxWording.h"
#include "views/kit/AccessibleRole.h"
#include "views/kit/DigitFont.h"
#include "views/kit/ToolTipText.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>

namespace qelt {

namespace {

constexpr int kIconSize = 12;
constexpr int kPartSpacing = spacing::kTight;

} // namespace

MetricCell::MetricCell(const ThemeStore &theme, QString symbol, QString label, const QString &help, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_symbol(std::move(symbol)), m_label(std::move(label)),
      m_valueFont(tabularDigitFont(QELTTheme::captionFont()))
{
    setAccessibleRole(this, QAccessible::StaticText);
    setFont(QELTTheme::captionFont());
    setPlainToolTip(this, help);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setValue(std::nullopt);
    connect(&theme, &ThemeStore::paletteChanged, this, qOverload<>(&QWidget::update));
}

void MetricCell::setValue(std::optional<double> percent)
{
    const QString before = valueText();
    m_value = percent;
    setAccessibleName(m_label + u' ' + valueText());
    if (valueText() != before)
        updateGeometry();
    update();
}

QString MetricCell::valueText() const
{
    return m_value ? text::fixed(*m_value, 0) + u'%' : QStringLiteral("\u2014");
}

bool MetricCell::isHot() const
{
    return m_value && *m_value >= kHotPercent;
}

QColor MetricCell::iconColor() const
{
    return isHot() ? m_theme.palette().danger : m_theme.palette().textMuted;
}

QColor MetricCell::valueColor() const
{
    return isHot() ? m_theme.palette().danger : m_theme.palette().text;
}

int MetricCell::valueWidth() const
{
    return qMax(kValueMinimumWidth, QFontMetrics(m_valueFont).horizontalAdvance(valueText()));
}

QSize MetricCell::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = kIconSize + kPartSpacing + metrics.horizontalAdvance(m_label) + kPartSpacing + valueWidth();
    return {width, qMax(kIconSize, qMax(metrics.height(), QFontMetrics(m_valueFont).height()))};
}

void MetricCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const ThemePalette &palette = m_theme.palette();
    const int middle = height() / 2;
    painter.drawPixmap(0, middle - kIconSize / 2,
                       symbolPixmap(m_symbol, iconColor(), kIconSize, devicePixelRatioF()));

    int x = kIconSize + kPartSpacing;
    const int labelWidth = fontMetrics().horizontalAdvance(m_label);
    painter.setFont(font());
    painter.setPen(palette.textMuted);
    painter.drawText(QRect(x, 0, labelWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);

    x += labelWidth + kPartSpacing;
    painter.setFont(m_valueFont);
    painter.setPen(valueColor());
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignRight | Qt::AlignVCenter, valueText());
}

SystemMetricsTitleView::SystemMetricsTitleView(SystemMetricsMonitor &metrics, const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_metrics(metrics),
      m_cpu(new MetricCell(theme, QStringLiteral("cpu"), QStringLiteral("CPU"), QStringLiteral("System CPU use"), this)),
      m_memory(new MetricCell(theme, QStringLiteral("memorychip"), QStringLiteral("MEM"), wording::kMemoryHelp, this)),
      m_disk(new MetricCell(theme, QStringLiteral("internaldrive"), QStringLiteral("DISK"),
                            QStringLiteral("Home volume disk space in use"), this))
{
    setObjectName(QStringLiteral("toolbar.metrics"));
    setAccessibleRole(this, QAccessible::Grouping);
    setAccessibleName(QStringLiteral("Machine metrics"));
    setPlainToolTip(this, QStringLiteral("Machine metrics while QELT is running"));
    m_cpu->setObjectName(QStringLiteral("metrics.cpu"));
    m_memory->setObjectName(QStringLiteral("metrics.memory"));
    m_disk->setObjectName(QStringLiteral("metrics.disk"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(spacing::kRow, 0, spacing::kRow, 0);
    row->setSpacing(spacing::kBlock);
    for (MetricCell *cell : {m_cpu, m_memory, m_disk})
        row->addWidget(cell, 0, Qt::AlignVCenter);

    connect(&metrics, &SystemMetricsMonitor::changed, this, &SystemMetricsTitleView::refresh);
    refresh();
}

void SystemMetricsTitleView::refresh()
{
    m_cpu->setValue(m_metrics.cpuReady() ? std::optional(m_metrics.cpuPercent()) : std::nullopt);
    m_memory->setValue(m_metrics.memoryPercent());
    m_disk->setValue(m_metrics.diskPercent());
}

} // namespace qelt
