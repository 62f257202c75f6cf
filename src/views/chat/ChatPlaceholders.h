#pragma once

#include "views/ViewContext.h"
#include "views/chat/ScreenPlaceholder.h"

namespace qelt {

// The transcript; it scrolls to the invisible row named `bottomAnchorID`.
class MessageListView final : public ScreenPlaceholder
{
    Q_OBJECT

public:
    MessageListView(const ViewContext &context, const QString &bottomAnchorID, QWidget *parent = nullptr);
    QString bottomAnchorID() const { return m_bottomAnchorID; }

private:
    QString m_bottomAnchorID;
};

} // namespace qelt
