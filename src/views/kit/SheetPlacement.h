#pragma once

class QWidget;

namespace qelt {

// Each time `sheet` (a dialog window) is shown, it is centred on the window
// of its parent widget, whichever control inside that window it was made
// for, and kept inside the available area of that window's screen.
void centreOnParentWindow(QWidget *sheet);

} // namespace qelt
