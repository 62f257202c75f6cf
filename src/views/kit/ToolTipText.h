#pragma once

#include <QString>

class QWidget;

namespace qelt {

// A tooltip that shows `text` exactly as written: escaped into a rich-text
// paragraph that keeps spaces and line breaks, so "<b>" from a model name or
// a prompt stays literal. Empty for an empty text, which shows no tooltip.
QString plainTextToolTip(const QString &text);

// Sets that tooltip on `widget`, and the text itself as its accessible
// description, so a screen reader reads the words, not the markup.
void setPlainToolTip(QWidget *widget, const QString &text);

} // namespace qelt
