#include "views/chat/transcript/CopiedFlags.h"

#include <QTimer>

namespace qelt {

void CopiedFlags::press(const QUuid &messageID)
{
    m_copied.insert(messageID);
    emit changed(messageID);
    QTimer::singleShot(resetAfter, this, [this, messageID] {
        if (m_copied.remove(messageID))
            emit changed(messageID);
    });
}

} // namespace qelt
