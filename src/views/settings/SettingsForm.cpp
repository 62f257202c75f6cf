#include "views/settings/SettingsForm.h"

#include "views/kit/FormSection.h"

#include <QVBoxLayout>

namespace qelt {

SettingsForm::SettingsForm(QWidget *parent, Placement placement)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window's own background shows through.
    viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    if (placement == Placement::sheet) {
        m_column->setContentsMargins(16, 0, 16, 0);
        m_column->setSpacing(14);
    } else {
        m_column->setContentsMargins(20, 20, 20, 20);
        m_column->setSpacing(20);
    }
    m_column->addStretch(1);
    setWidget(content);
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
