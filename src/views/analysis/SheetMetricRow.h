#pragma once

#include <QWidget>

class QProgressBar;

namespace qelt {

class ElidedLabel;
class ThemeStore;

// A row of the routing-analysis sheet: label and help, the percentage, and
// a short bar that stays within empty and full whatever the value.
class SheetMetricRow final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBarWidth = 80;
    static constexpr int kBarSteps = 1000;

    SheetMetricRow(const ThemeStore &theme, const QString &label, const QString &help, bool emphasize,
                   QWidget *parent = nullptr);
    void setValue(double value);

    ElidedLabel *valueLabel() const { return m_value; }
    QProgressBar *bar() const { return m_bar; }

private:
    ElidedLabel *m_value;
    QProgressBar *m_bar;
};

} // namespace qelt
