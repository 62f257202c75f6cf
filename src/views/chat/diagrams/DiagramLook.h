#pragma once

#include "theme/ThemePalette.h"

#include <QFont>
#include <QString>

class QLabel;
class QLayoutItem;
class QVBoxLayout;
class QWidget;

namespace qelt::diagramlook {

// The ground the diagram pages paint (fixed, whatever the theme).
QColor pageBackground(bool dark);
// The Mermaid error over the diagram's corner: danger on the elevated
// background, slightly see-through, rounded.
QString errorOverlayStyle(const ThemePalette &palette);
void setTextColour(QWidget *widget, const QColor &colour);
// Every diagram view's column: its header row over its framed drawing,
// named for screen readers; later rows are added to the column returned.
QVBoxLayout *stackView(QWidget *view, const QString &accessibleName, QWidget *chrome, QWidget *frame);
// The same, with something of the header row's height in its place until
// the row is made.
QVBoxLayout *stackView(QWidget *view, const QString &accessibleName, QLayoutItem *header, QWidget *frame);
// A render error's label: caption font, wrapping, selectable, hidden at first.
void prepareErrorLabel(QLabel *label);

} // namespace qelt::diagramlook
