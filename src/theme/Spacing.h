#pragma once

#include "theme/Spacing.h"

// The gaps and margins of the screens, in device-independent pixels: the
// few steps every layout picks from.
namespace qelt::spacing {

inline constexpr int kHairline = 1; // a hairline's own width
inline constexpr int kNudge = 2;    // a title and its subtitle
inline constexpr int kLine = 3;     // the lines of one block of text
inline constexpr int kTight = 4;    // a label and its help mark, an icon and its text
inline constexpr int kSmall = 6;    // lines of one group
inline constexpr int kRow = 8;      // controls on one row
inline constexpr int kGroup = 10;   // the groups of a card
inline constexpr int kCard = 12;    // inside a card's edge
inline constexpr int kBlock = 14;   // the blocks of a sheet or popover
inline constexpr int kScreen = 16;  // inside a screen's edge
inline constexpr int kSection = 18; // between the sections of a screen or sheet
inline constexpr int kSheet = 20;   // inside a sheet's or form's edge, between its sections
inline constexpr int kInset = 24;   // a hint set in from the screen's edge
inline constexpr int kEmpty = 32;   // an empty state's text set in from the edge

} // namespace qelt::spacing
