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

QString withWholeTexts(const QStringList &cut, const QString &help)
{
    QStringList lines;
    for (const QString &text : cut) {
        if (!text.isEmpty() && !help.contains(text) && !lines.contains(text))
            lines.append(text);
    }
    if (!help.isEmpty())
        lines.append(help);
    return lines.join(u'\n');
}

} // namespace qelt
