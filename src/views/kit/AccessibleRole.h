#pragma once

#include <QAccessible>

class QWidget;

namespace qelt {

// Gives `widget` an accessible role other than the generic one Qt picks for
// a plain QWidget. Call before anything queries the widget's accessibility
// (setting its accessible name does), since Qt keeps the first answer.
void setAccessibleRole(QWidget *widget, QAccessible::Role role);

} // namespace qelt
