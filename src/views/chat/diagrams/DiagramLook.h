#pragma once

#include "theme/ThemePalette.h"

#include <QFont>
#include <QString>

class QWidget;

namespace qelt::diagramlook {

// The ground the diagram pages paint (fixed, whatever the theme).
QColor pageBackground(bool dark);
// The system's fixed-pitch font at `pixelSize`.
QFont monospaceFont(int pixelSize);
// The Mermaid error over the diagram's corner: danger on the elevated
// background, slightly see-through, rounded.
QString errorOverlayStyle(const ThemePalette &palette);
void setTextColour(QWidget *widget, const QColor &colour);

} // namespace qelt::diagramlook
