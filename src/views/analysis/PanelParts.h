#pragma once

#include "models/rules/AnalysisMetrics.h"
#include "views/kit/ThemeColor.h"

#include <QString>

class QFont;
class QPushButton;
class QWidget;

namespace qelt {

// Small pieces the intelligence panel's parts share.
namespace panel {

ThemeColor toneColor(analysis::MetricTone tone);

// The micro text style, bold (badges) or semibold (metric titles).
QFont smallCapsFont(bool bold);

// A bordered push button of the small size, its help as tooltip.
QPushButton *smallButton(const QString &text, const QString &objectName, const QString &help, QWidget *parent);

// Leaves the widget alone when nothing changes.
void setShown(QWidget *widget, bool shown);

} // namespace panel

} // namespace qelt
