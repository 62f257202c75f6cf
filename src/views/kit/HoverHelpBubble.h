#pragma once

#include <QString>

class QWidget;

namespace qelt {

// "title — detail"; the title alone when the detail is empty.
QString hoverHelpText(const QString &title, const QString &detail);

// Hover help for a control: the tooltip shows hoverHelpText() literally,
// the accessible name is the title and the description the detail (the
// title when there is none). The control keeps its clicks. Call again to
// change the texts.
void hoverHelpBubble(QWidget *widget, const QString &title, const QString &detail);

} // namespace qelt
