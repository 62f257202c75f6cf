#include "services/TransferWatch.h"

#include <QNetworkReply>

namespace qelt {

TransferWatch::TransferWatch(QNetworkReply *reply, std::chrono::milliseconds total, const CancellationToken &cancel)
    : m_reply(reply)
    , m_cancel(cancel)
{
    m_deadline.setSingleShot(true);
    QObject::connect(&m_deadline, &QTimer::timeout, reply, [this] {
        m_timedOut = true;
        m_reply->abort();
    });
    m_deadline.start(total);
    m_cancelConnection = cancel.onCancel(reply, [this] { m_reply->abort(); });
}

TransferWatch::~TransferWatch()
{
    QObject::disconnect(m_cancelConnection);
    m_deadline.stop();
}

QString TransferWatch::totalTimeoutText()
{
    return QStringLiteral("The request timed out.");
}

QString TransferWatch::idleTimeoutText()
{
    return QStringLiteral("The gateway stopped responding: no data arrived in time.");
}

Error TransferWatch::transportError() const
{
    // Our own aborts are the deadline and the token; any other "canceled"
    // is Qt ending a transfer that went quiet for too long.
    if (m_timedOut)
        return Error::transport(totalTimeoutText());
    const bool idleTimeout = m_reply->error() == QNetworkReply::TimeoutError
        || (m_reply->error() == QNetworkReply::OperationCanceledError && !m_cancel.isCancelled());
    if (idleTimeout)
        return Error::transport(idleTimeoutText());
    return Error::transport(m_reply->errorString());
}

} // namespace qelt
