#pragma once

#include "foundation/Cancellation.h"
#include "foundation/Error.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>

class QNetworkReply;

namespace qelt {

// Watches one transfer: aborts it when the token is cancelled or when the
// whole-transfer limit passes, and names what ended it. Lives as long as the
// coroutine that awaits the reply.
class TransferWatch
{
public:
    TransferWatch(QNetworkReply *reply, std::chrono::milliseconds total, const CancellationToken &cancel);
    ~TransferWatch();
    TransferWatch(const TransferWatch &) = delete;
    TransferWatch &operator=(const TransferWatch &) = delete;

    // The failure of a reply that ended without a usable answer: the total
    // limit, the idle limit (Qt aborts those as "canceled"), or the transport's own text.
    Error transportError() const;

    static QString totalTimeoutText();
    static QString idleTimeoutText();

private:
    QNetworkReply *m_reply;
    CancellationToken m_cancel;
    QTimer m_deadline;
    QMetaObject::Connection m_cancelConnection;
    bool m_timedOut = false;
};

} // namespace qelt
