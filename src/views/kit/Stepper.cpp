#include "views/kit/Stepper.h"

#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/AccessibleRole.h"
#include "views/kit/DigitFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include <algorithm>

namespace qelt {

namespace {

QToolButton *arrowButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIconSize({12, 12});
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

Stepper::Stepper(const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_label(new QLabel(this)), m_down(arrowButton(this)), m_up(arrowButton(this))
{
    setAccessibleRole(this, QAccessible::Grouping);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(tabularDigitFont(QELTTheme::bodyFont()));
    m_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_down->setObjectName(QStringLiteral("stepper.decrement"));
    m_up->setObjectName(QStringLiteral("stepper.increment"));
    setAccessibleTitle(QString());

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing::kTight);
    row->addWidget(m_label);
    row->addWidget(m_down);
    row->addWidget(m_up);

    connect(m_up, &QToolButton::clicked, this, [this] {
        emit stepRequested(std::clamp(m_value > m_maximum - m_step ? m_maximum : m_value + m_step, m_minimum, m_maximum));
    });
    connect(m_down, &QToolButton::clicked, this, [this] {
        emit stepRequested(std::clamp(m_value < m_minimum + m_step ? m_minimum : m_value - m_step, m_minimum, m_maximum));
    });
    connect(&theme, &ThemeStore::paletteChanged, this, &Stepper::paintArrows);
    paintArrows();
    refresh();
}

void Stepper::setRange(qint64 minimum, qint64 maximum)
{
    m_minimum = minimum;
    m_maximum = std::max(minimum, maximum);
    refresh();
}

void Stepper::setStep(qint64 step)
{
    m_step = std::max<qint64>(1, step);
}

void Stepper::setValue(qint64 value)
{
    m_value = value;
    refresh();
}

void Stepper::setAccessibleTitle(const QString &name)
{
    setAccessibleName(name);
    const QString suffix = name.isEmpty() ? QString() : QStringLiteral(" ") + name;
    m_up->setAccessibleName(QStringLiteral("Increase") + suffix);
    m_down->setAccessibleName(QStringLiteral("Decrease") + suffix);
    m_up->setToolTip(m_up->accessibleName());
    m_down->setToolTip(m_down->accessibleName());
    m_label->setAccessibleName(name);
}

void Stepper::setCountVisible(bool visible)
{
    m_label->setVisible(visible);
}

QString Stepper::shownText() const
{
    return m_label->text();
}

void Stepper::refresh()
{
    m_label->setText(QString::number(m_value));
    m_label->setAccessibleDescription(m_label->text());
    m_up->setEnabled(m_value < m_maximum);
    m_down->setEnabled(m_value > m_minimum);
}

void Stepper::paintArrows()
{
    const QColor color = m_theme.palette().text;
    m_up->setIcon(symbolIcon(QStringLiteral("chevron.up"), color));
    m_down->setIcon(symbolIcon(QStringLiteral("chevron.down"), color));
}

} // namespace qelt
