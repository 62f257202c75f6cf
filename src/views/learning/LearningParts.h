#pragma once

#include "views/kit/FormSection.h"
#include "views/kit/ThemeColor.h"

#include <QString>

class QFont;

namespace qelt {

class ElidedLabel;
class ThemeStore;

// Small pieces the learning-store screen's sections share.
namespace learningparts {

// The caption font at semibold weight.
QFont captionSemibold();

// A wrapping description in the caption font, dimmed.
ElidedLabel *description(const ThemeStore &theme, const QString &text, QWidget *parent = nullptr);
// A dimmed line in the body font ("No eval runs yet.").
ElidedLabel *secondaryText(const ThemeStore &theme, const QString &text, QWidget *parent = nullptr);
ElidedLabel *label(const ThemeStore &theme, const QFont &font, const ThemeColor &color, int lines = 1,
                   QWidget *parent = nullptr);

} // namespace learningparts

} // namespace qelt
