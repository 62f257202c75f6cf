#include "views/chat/ChatPlaceholders.h"

namespace qelt {

MessageListView::MessageListView(const ViewContext &, const QString &bottomAnchorID, QWidget *parent)
    : ScreenPlaceholder(QStringLiteral("Transcript"), QStringLiteral("messageList"), parent),
      m_bottomAnchorID(bottomAnchorID)
{
}

InputBarView::InputBarView(const ViewContext &, QWidget *parent)
    : ScreenPlaceholder(QStringLiteral("Input bar"), QStringLiteral("inputBar"), parent)
{
    setMinimumHeight(44);
}

} // namespace qelt
