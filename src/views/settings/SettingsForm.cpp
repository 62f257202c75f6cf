#include "views/settings/SettingsForm.h"

#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/FormSection.h"

#include <QAbstractButton>
#include <QVBoxLayout>

namespace qelt {

SettingsForm::SettingsForm(QWidget *parent)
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
    m_column->setContentsMargins(20, 20, 20, 20);
    m_column->setSpacing(20);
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

ElidedLabel *SettingsForm::caption(const ThemeStore &theme, const QString &text)
{
    // Captions run a sentence or three; the window is wide enough for them.
    constexpr int kCaptionLines = 6;
    auto *label = new ElidedLabel(theme, text);
    label->setFont(QELTTheme::captionFont());
    label->setColor(&ThemePalette::textMuted);
    label->setMaximumLines(kCaptionLines);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    label->setContentsMargins(0, 4, 0, 4);
    return label;
}

void SettingsForm::makeDestructive(const ThemeStore &theme, QAbstractButton *button)
{
    const auto paint = [button, &theme] {
        QPalette palette = button->palette();
        palette.setColor(QPalette::Active, QPalette::ButtonText, theme.palette().danger);
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, theme.palette().danger);
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, theme.palette().textMuted);
        button->setPalette(palette);
    };
    paint();
    QObject::connect(&theme, &ThemeStore::paletteChanged, button, paint);
}

} // namespace qelt
