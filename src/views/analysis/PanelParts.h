#pragma once

#include "models/rules/AnalysisMetrics.h"
#include "views/kit/ThemeColor.h"

#include <QString>

class QFont;
class QPushButton;
class QWidget;

namespace qelt {

class ElidedLabel;

// Small pieces the intelligence panel's parts share.
namespace panel {

// Parts of a reused judgement are drawn at this opacity.
inline constexpr qreal kGreyedOpacity = 0.55;

ThemeColor toneColor(analysis::MetricTone tone);

// Draws `widget` and its children at kGreyedOpacity, or as they are. The
// effect stays on the widget once made and is only switched on and off.
void setGreyed(QWidget *widget, bool greyed);
bool isGreyed(const QWidget *widget);

// The system font at 9 px, bold (badges) or semibold (metric titles).
QFont smallCapsFont(bool bold);

// A bordered push button of the small size, its help as tooltip.
QPushButton *smallButton(const QString &text, const QString &objectName, const QString &help, QWidget *parent);

// Setters that leave the widget alone when nothing changes.
void setShown(QWidget *widget, bool shown);
void setFullText(ElidedLabel *label, const QString &text);

} // namespace panel

} // namespace qelt
