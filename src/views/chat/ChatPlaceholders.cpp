#include "views/chat/ChatPlaceholders.h"

namespace qelt {

MessageListView::MessageListView(const ViewContext &, const QString &bottomAnchorID, QWidget *parent)
    : ScreenPlaceholder(QStringLiteral("Transcript"), QStringLiteral("messageList"), parent),
      m_bottomAnchorID(bottomAnchorID)
{
}

} // namespace qelt
