#include "views/kit/ScreenPlaceholder.h"

#include "theme/ThemeApplier.h"

namespace qelt {

ScreenPlaceholder::ScreenPlaceholder(const QString &name, const QString &objectName, QWidget *parent)
    : QLabel(name, parent)
{
    setObjectName(objectName);
    setTextFormat(Qt::PlainText);
    setFont(QELTTheme::captionFont());
    setAlignment(Qt::AlignCenter);
    setEnabled(false);
}

} // namespace qelt
