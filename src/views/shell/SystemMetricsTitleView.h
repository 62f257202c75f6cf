#pragma once

#include "views/kit/ThemeColor.h"

#include <QWidget>

#include <optional>

namespace qelt {

class SystemMetricsMonitor;
class ThemeStore;

// One figure of the metrics strip: icon, label and a right-aligned value,
// painted as one accessible element ("CPU 42%").
class MetricCell final : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kHotPercent = 85;
    static constexpr int kValueMinimumWidth = 36;

    MetricCell(const ThemeStore &theme, QString symbol, QString label, const QString &help,
               QWidget *parent = nullptr);

    void setValue(std::optional<double> percent);
    // "—" without a value, else the whole percent ("85%").
    QString valueText() const;
    // At or above 85 %, compared before rounding.
    bool isHot() const;
    QColor iconColor() const;
    QColor valueColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int valueWidth() const;

    const ThemeStore &m_theme;
    QString m_symbol;
    QString m_label;
    std::optional<double> m_value;
    QFont m_valueFont;
};

// The strip in the toolbar's centre: CPU, memory and disk use of the
// machine, redrawn whenever the sampler publishes.
class SystemMetricsTitleView final : public QWidget
{
    Q_OBJECT

public:
    SystemMetricsTitleView(SystemMetricsMonitor &metrics, const ThemeStore &theme, QWidget *parent = nullptr);

    MetricCell *cpu() const { return m_cpu; }
    MetricCell *memory() const { return m_memory; }
    MetricCell *disk() const { return m_disk; }

private:
    void refresh();

    SystemMetricsMonitor &m_metrics;
    MetricCell *m_cpu;
    MetricCell *m_memory;
    MetricCell *m_disk;
};

} // namespace qelt
