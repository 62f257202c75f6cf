#include "views/chat/diagrams/DiagramLook.h"

#include "theme/FixedColours.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace qelt::diagramlook {

QColor pageBackground(bool dark)
{
    return fixedcolour::diagramPageBackground(dark);
}

QString errorOverlayStyle(const ThemePalette &palette)
{
    const QColor ground = palette.backgroundElevated;
    return QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, 0.92); border-radius: 6px; padding: 8px; }")
        .arg(palette.danger.name())
        .arg(ground.red())
        .arg(ground.green())
        .arg(ground.blue());
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette colours = widget->palette();
    colours.setColor(QPalette::WindowText, colour);
    colours.setColor(QPalette::ButtonText, colour);
    colours.setColor(QPalette::Text, colour);
    widget->setPalette(colours);
}

namespace {

QVBoxLayout *column(QWidget *view, const QString &accessibleName)
{
    view->setAccessibleName(accessibleName);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::kSmall);
    return column;
}

} // namespace

QVBoxLayout *stackView(QWidget *view, const QString &accessibleName, QWidget *chrome, QWidget *frame)
{
    QVBoxLayout *stack = column(view, accessibleName);
    stack->addWidget(chrome);
    stack->addWidget(frame);
    return stack;
}

QVBoxLayout *stackView(QWidget *view, const QString &accessibleName, QLayoutItem *header, QWidget *frame)
{
    QVBoxLayout *stack = column(view, accessibleName);
    stack->addItem(header);
    stack->addWidget(frame);
    return stack;
}

void prepareErrorLabel(QLabel *label)
{
    label->setObjectName(QStringLiteral("diagram.error"));
    label->setFont(QELTTheme::captionFont());
    // The error repeats what the reply wrote: as rich text its <img> tags
    // would be read, from any path, on this thread.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->hide();
}

} // namespace qelt::diagramlook
