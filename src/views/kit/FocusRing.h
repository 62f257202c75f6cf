#pragma once

#include <QColor>

class QPalette;
class QWidget;

namespace qelt {

// The one focus mark of the program. Once installed, the control that takes
// the keyboard's focus by the keyboard (Tab, Shift+Tab, a shortcut, or any
// focus in a window the keyboard is walking) shows a ring along its edge,
// over its whole area, in a colour that stands out by 3:1 from the theme's
// surfaces; a click anywhere in the window takes the ring away until the
// keyboard moves the focus again. Whatever way a control gets the focus, each
// scrolling view around it scrolls it into sight. Idempotent.
void installFocusRules();

// For a control that marks its own focus (a ring round one segment, a circle
// round a round button): the common ring leaves it alone.
void drawsOwnFocusRing(QWidget *widget);
bool hasOwnFocusRing(const QWidget *widget);

// The control the ring goes round for the focus widget `focused`: the widget
// that hands its focus to it (a spin box for its text field), else itself.
QWidget *focusRingHost(QWidget *focused);

// The ring's colour: the palette's accent where it stands out clearly from
// every surface of the palette, else black or white.
QColor focusRingColour(const QPalette &palette);

// Scrolls each scrolling view that holds `widget` until the widget shows
// whole, with a margin, when it fits; else its top.
void bringIntoView(QWidget *widget);

} // namespace qelt
