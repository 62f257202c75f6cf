#include "views/kit/Dimmed.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace qelt {

void setDimmed(QWidget *widget, bool dimmed, qreal opacity)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (!effect) {
        if (!dimmed)
            return;
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    if (dimmed && !qFuzzyCompare(effect->opacity(), opacity))
        effect->setOpacity(opacity);
    if (effect->isEnabled() != dimmed)
        effect->setEnabled(dimmed);
}

qreal dimmedOpacity(const QWidget *widget)
{
    const auto *effect = qobject_cast<const QGraphicsOpacityEffect *>(widget->graphicsEffect());
    return effect && effect->isEnabled() ? effect->opacity() : 1.0;
}

} // namespace qelt
