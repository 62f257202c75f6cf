#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace qelt {

// A tooltip that shows `text` exactly as written: escaped into a rich-text
// paragraph that keeps spaces and line breaks, so "<b>" from a model name or
// a prompt stays literal. Empty for an empty text, which shows no tooltip.
QString plainTextToolTip(const QString &text);

// Sets that tooltip on `widget`, and the text itself as its accessible
// description, so a screen reader reads the words, not the markup.
void setPlainToolTip(QWidget *widget, const QString &text);

// What a control showing texts cut puts in its tooltip and its accessible
// description: the whole of each text in `cut` that `help` does not hold
// already, one a line, then `help`.
QString withWholeTexts(const QStringList &cut, const QString &help = {});

} // namespace qelt
