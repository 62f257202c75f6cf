#pragma once

#include "views/kit/ThemeColor.h"

#include <QString>

#include <optional>

class QWidget;

namespace qelt {

class ElidedLabel;
class ThemeStore;

// What the preference tabs share: captions under a control, the optional
// result lines that appear only while there is something to say, plain rows.
namespace settingstexts {

// A wrapping caption in the caption font, dimmed unless `color` says otherwise.
ElidedLabel *caption(const ThemeStore &theme, const QString &text = {},
                     const ThemeColor &color = &ThemePalette::textMuted, QWidget *parent = nullptr);

// Shows `text` in `label`, or hides the label when there is none.
void showOptional(ElidedLabel *label, const std::optional<QString> &text);

// A form row holding `control` alone, with the rows' vertical padding.
QWidget *paddedRow(QWidget *control);

} // namespace settingstexts

} // namespace qelt
