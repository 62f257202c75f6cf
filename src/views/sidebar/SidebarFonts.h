#pragma once

#include <QFont>

// The few sizes the sidebar draws its small texts in, in pixels.
namespace qelt::SidebarFonts {

const QFont &title();      // the body font
const QFont &caption();    // the caption font
const QFont &costDigits(); // the caption font with digits of one width
const QFont &snippet();    // 10 px regular
const QFont &percent();    // 9 px medium, digits of one width

} // namespace qelt::SidebarFonts
