#include "views/kit/ToolTipText.h"

#include <QWidget>

namespace qelt {

QString plainTextToolTip(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Qt guesses plain or rich text per tooltip; a leading tag makes it rich
    // every time, and the escaping keeps the data from being read as markup.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget *widget, const QString &text)
{
    widget->setToolTip(plainTextToolTip(text));
    widget->setAccessibleDescription(text);
}

} // namespace qelt
