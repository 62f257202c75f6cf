#pragma once

#include "models/BudgetCaps.h"

#include <QWidget>

#include <array>

class QGraphicsOpacityEffect;
class QLabel;

namespace qelt {

class Stepper;
class ThemeStore;

// The four spending caps as a grid: Soft and Hard across, Session and Daily
// down, each cell the amount beside a stepper in half-dollar steps. While
// the budget is off the grid keeps its values, is dimmed and takes no input.
class BudgetCapGrid final : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kStep = 0.5;
    static constexpr double kMaximum = 100;
    static constexpr qreal kDimmedOpacity = 0.45;

    enum Cap { sessionSoft, sessionHard, dailySoft, dailyHard };

    explicit BudgetCapGrid(const ThemeStore &theme, QWidget *parent = nullptr);

    void setCaps(const BudgetCaps &caps);
    void setActive(bool active);

    // "Off" at 0 or less, else "$%.2f"; the help beside it.
    static QString amountText(double usd);
    static QString amountHelp(double usd);

    QLabel *amountLabel(Cap cap) const { return m_cells[cap].amount; }
    Stepper *stepper(Cap cap) const { return m_cells[cap].stepper; }
    QWidget *grid() const { return m_grid; }

signals:
    // The caps with only one of them changed by its stepper.
    void capsRequested(const BudgetCaps &caps);

private:
    struct Cell
    {
        QWidget *frame = nullptr;
        QLabel *amount = nullptr;
        Stepper *stepper = nullptr;
    };

    Cell makeCell(const ThemeStore &theme, Cap cap, const QString &name);

    QWidget *m_grid;
    QGraphicsOpacityEffect *m_dim;
    std::array<Cell, 4> m_cells;
    BudgetCaps m_caps;
};

} // namespace qelt
