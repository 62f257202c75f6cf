#pragma once

#include <QList>
#include <QRectF>
#include <QString>

class QWidget;

namespace qelt::test {

// One run of text as a widget's painter hands it to the paint engine, and
// where it stands in the rendered root's coordinates.
struct PaintedText
{
    QString text;
    QRectF rect;
};

// Every text `root` and the children it shows draw, in paint order; runs of
// one string split by font fallback come back joined.
QList<PaintedText> paintedTexts(QWidget *root);

// The texts `root` shows cut (with "…") whose whole text a person cannot
// read: the tooltip at the text and the accessible description of what
// stands there (for an item of a list, its name will do) must hold every
// text a cut one could be. One line per fault, empty when none; every text
// shown with "…" goes to `shownCut`.
QStringList cutTextsNotReadWhole(QWidget *root, QStringList *shownCut = nullptr);

} // namespace qelt::test
