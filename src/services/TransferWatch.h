#pragma once

#include "foundation/Cancellation.h"
#include "foundation/Error.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>

class QNetworkReply;

namespace qelt {

// Watches one transfer: aborts it when the token is cancelled, when the
// whole-transfer limit passes or when the answer grows past its size limit,
// and names what ended it. Lives as long as the coroutine that awaits the reply.
class TransferWatch
{
public:
    // `maxBodyBytes` 0: the answer's size is not watched (a stream read as it comes).
    TransferWatch(QNetworkReply *reply, std::chrono::milliseconds total, const CancellationToken &cancel,
                  qint64 maxBodyBytes = 0);
    ~TransferWatch();
    TransferWatch(const TransferWatch &) = delete;
    TransferWatch &operator=(const TransferWatch &) = delete;

    // The failure of a reply that ended without a usable answer: the total
    // limit, the idle limit (Qt aborts those as "canceled"), or the transport's own text.
    Error transportError() const;
    // The answer was longer than its limit and stopped being read.
    bool tooLarge() const { return m_tooLarge; }
    Error tooLargeError() const;

    // "1 MiB", "64 MiB": a limit as the refusal names it.
    static QString sizeText(qint64 bytes);
    static QString tooLargeText(qint64 maxBodyBytes);

    static QString totalTimeoutText();
    static QString idleTimeoutText();

private:
    void refuseTooLarge();

    QNetworkReply *m_reply;
    CancellationToken m_cancel;
    QTimer m_deadline;
    QMetaObject::Connection m_cancelConnection;
    qint64 m_maxBodyBytes;
    bool m_timedOut = false;
    bool m_tooLarge = false;
};

} // namespace qelt
