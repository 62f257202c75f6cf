#include "views/settings/SettingsForm.h"

#include "theme/Spacing.h"
#include "views/kit/FormSection.h"

#include <QVBoxLayout>

namespace qelt {

SettingsForm::SettingsForm(QWidget *parent, Placement placement)
    : ScrollColumn(parent)
{
    // Its controls take the focus and scroll into view; the form itself is no stop.
    setFocusPolicy(Qt::NoFocus);
    auto *content = new QWidget;
    m_column = new QVBoxLayout(content);
    if (placement == Placement::sheet) {
        m_column->setContentsMargins(spacing::kScreen, 0, spacing::kScreen, 0);
        m_column->setSpacing(spacing::kBlock);
    } else {
        m_column->setContentsMargins(spacing::kSheet, spacing::kSheet, spacing::kSheet, spacing::kSheet);
        m_column->setSpacing(spacing::kSheet);
    }
    m_column->addStretch(1);
    setContent(content);
}

FormSection *SettingsForm::addSection(FormSection *section)
{
    addWidget(section);
    return section;
}

QWidget *SettingsForm::addWidget(QWidget *widget)
{
    // Before the closing stretch, so sections stay at the top.
    m_column->insertWidget(m_column->count() - 1, widget);
    return widget;
}

} // namespace qelt
