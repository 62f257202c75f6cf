#include "views/settings/general/BudgetCapGrid.h"

#include "foundation/TextFormat.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "views/kit/DigitFont.h"
#include "views/kit/Stepper.h"
#include "views/settings/SettingsView.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include <cmath>

namespace qelt {

namespace {

constexpr int kAmountMinimumWidth = 40;
constexpr int kColumnSpacing = 20;
constexpr int kRowSpacing = 10;
constexpr int kCellSpacing = 8;

double &capOf(BudgetCaps &caps, BudgetCapGrid::Cap cap)
{
    switch (cap) {
    case BudgetCapGrid::sessionSoft:
        return caps.sessionSoftUsd;
    case BudgetCapGrid::sessionHard:
        return caps.sessionHardUsd;
    case BudgetCapGrid::dailySoft:
        return caps.dailySoftUsd;
    case BudgetCapGrid::dailyHard:
        break;
    }
    return caps.dailyHardUsd;
}

// The stepper counts half dollars.
qint64 steps(double usd)
{
    return qint64(std::llround(usd / BudgetCapGrid::kStep));
}

QLabel *header(const QString &text)
{
    auto *label = new QLabel(text);
    QFont font = QELTTheme::captionFont();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setFixedWidth(SettingsView::budgetCapColumnWidth);
    return label;
}

QLabel *rowLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFixedWidth(SettingsView::budgetRowLabelWidth);
    return label;
}

} // namespace

BudgetCapGrid::BudgetCapGrid(const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_grid(new QWidget(this)), m_dim(new QGraphicsOpacityEffect(m_grid))
{
    setObjectName(QStringLiteral("general.budgetCaps"));
    m_grid->setObjectName(QStringLiteral("general.budgetGrid"));
    // The dim sits on the inner grid so the row around it keeps full opacity.
    m_dim->setOpacity(1.0);
    m_dim->setEnabled(false);
    m_grid->setGraphicsEffect(m_dim);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    outer->addWidget(m_grid);
    outer->addStretch(1);

    auto *layout = new QGridLayout(m_grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(kColumnSpacing);
    layout->setVerticalSpacing(kRowSpacing);
    auto *corner = new QWidget;
    corner->setFixedWidth(SettingsView::budgetRowLabelWidth);
    layout->addWidget(corner, 0, 0);
    QLabel *soft = header(QStringLiteral("Soft"));
    soft->setObjectName(QStringLiteral("general.budgetHeader.soft"));
    QLabel *hard = header(QStringLiteral("Hard"));
    hard->setObjectName(QStringLiteral("general.budgetHeader.hard"));
    layout->addWidget(soft, 0, 1);
    layout->addWidget(hard, 0, 2);
    layout->addWidget(rowLabel(QStringLiteral("Session")), 1, 0);
    layout->addWidget(rowLabel(QStringLiteral("Daily")), 2, 0);

    m_cells[sessionSoft] = makeCell(theme, sessionSoft, QStringLiteral("Session soft cap"));
    m_cells[sessionHard] = makeCell(theme, sessionHard, QStringLiteral("Session hard cap"));
    m_cells[dailySoft] = makeCell(theme, dailySoft, QStringLiteral("Daily soft cap"));
    m_cells[dailyHard] = makeCell(theme, dailyHard, QStringLiteral("Daily hard cap"));
    layout->addWidget(m_cells[sessionSoft].frame, 1, 1);
    layout->addWidget(m_cells[sessionHard].frame, 1, 2);
    layout->addWidget(m_cells[dailySoft].frame, 2, 1);
    layout->addWidget(m_cells[dailyHard].frame, 2, 2);
    // Each heading ends where its amounts end, not over the steppers.
    const int stepperRoom = m_cells[sessionSoft].stepper->sizeHint().width() + kCellSpacing;
    for (QLabel *heading : {soft, hard})
        heading->setContentsMargins(0, 0, stepperRoom, 0);
    setCaps(m_caps);
}

BudgetCapGrid::Cell BudgetCapGrid::makeCell(const ThemeStore &theme, Cap cap, const QString &name)
{
    static const char *const kNames[] = {"sessionSoft", "sessionHard", "dailySoft", "dailyHard"};
    Cell cell;
    cell.frame = new QWidget;
    cell.frame->setObjectName(QStringLiteral("general.cap.") + QLatin1String(kNames[cap]));
    cell.frame->setFixedWidth(SettingsView::budgetCapColumnWidth);
    cell.amount = new QLabel;
    cell.amount->setTextFormat(Qt::PlainText);
    cell.amount->setFont(tabularDigitFont(QELTTheme::bodyFont()));
    cell.amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cell.amount->setMinimumWidth(kAmountMinimumWidth);
    cell.stepper = new Stepper(theme);
    cell.stepper->setRange(0, steps(kMaximum));
    cell.stepper->setAccessibleTitle(name);
    // The amount beside it says the value in dollars; the stepper's own
    // count of half dollars stays out of sight.
    cell.stepper->setCountVisible(false);
    auto *row = new QHBoxLayout(cell.frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kCellSpacing);
    row->addStretch(1);
    row->addWidget(cell.amount);
    row->addWidget(cell.stepper);
    connect(cell.stepper, &Stepper::stepRequested, this, [this, cap](qint64 halfDollars) {
        BudgetCaps changed = m_caps;
        capOf(changed, cap) = double(halfDollars) * kStep;
        emit capsRequested(changed);
    });
    return cell;
}

void BudgetCapGrid::setCaps(const BudgetCaps &caps)
{
    m_caps = caps;
    for (int i = 0; i < int(m_cells.size()); ++i) {
        const double usd = capOf(m_caps, Cap(i));
        const Cell &cell = m_cells[i];
        cell.amount->setText(amountText(usd));
        cell.frame->setToolTip(amountHelp(usd));
        cell.amount->setToolTip(cell.frame->toolTip());
        cell.stepper->setAccessibleDescription(cell.amount->text());
        cell.stepper->setValue(steps(usd));
    }
}

void BudgetCapGrid::setActive(bool active)
{
    m_grid->setEnabled(active);
    m_dim->setOpacity(active ? 1.0 : kDimmedOpacity);
    m_dim->setEnabled(!active);
}

QString BudgetCapGrid::amountText(double usd)
{
    return usd <= 0 ? QStringLiteral("Off") : QStringLiteral("$") + text::fixed(usd, 2);
}

QString BudgetCapGrid::amountHelp(double usd)
{
    return usd <= 0 ? QStringLiteral("Off — cap disabled") : QStringLiteral("$") + text::fixed(usd, 2) + QStringLiteral(" USD");
}

} // namespace qelt
