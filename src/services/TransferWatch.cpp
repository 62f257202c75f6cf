#include "services/TransferWatch.h"

#include "services/QELTAPIError.h"

#include <QNetworkReply>

namespace qelt {

TransferWatch::TransferWatch(QNetworkReply *reply, std::chrono::milliseconds total, const CancellationToken &cancel,
                             qint64 maxBodyBytes)
    : m_reply(reply)
    , m_cancel(cancel)
    , m_maxBodyBytes(maxBodyBytes)
{
    m_deadline.setSingleShot(true);
    QObject::connect(&m_deadline, &QTimer::timeout, reply, [this] {
        m_timedOut = !m_tooLarge;
        m_reply->abort();
    });
    m_deadline.start(total);
    m_cancelConnection = cancel.onCancel(reply, [this] { m_reply->abort(); });
    if (m_maxBodyBytes > 0) {
        // A declared length past the limit ends the transfer before its body
        // comes; an endless body ends as soon as what arrived passes it. (The
        // reply's progress signal is held back for its first 100 ms.)
        // Guarded by the watch's own timer: the reply may outlive the watch
        // and still signal.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_deadline, [this] {
            const QVariant declared = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (declared.isValid() && declared.toLongLong() > m_maxBodyBytes)
                refuseTooLarge();
        });
        QObject::connect(reply, &QNetworkReply::readyRead, &m_deadline, [this] {
            if (m_reply->bytesAvailable() > m_maxBodyBytes)
                refuseTooLarge();
        });
    }
}

void TransferWatch::refuseTooLarge()
{
    if (m_tooLarge)
        return;
    m_tooLarge = true;
    // Aborted from the event loop, not from inside the reply's own signal.
    m_deadline.start(0);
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

QString TransferWatch::sizeText(qint64 bytes)
{
    constexpr qint64 kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString TransferWatch::tooLargeText(qint64 maxBodyBytes)
{
    return QStringLiteral("The gateway sent an answer larger than %1; it was refused.").arg(sizeText(maxBodyBytes));
}

Error TransferWatch::tooLargeError() const
{
    return QELTAPIError::refused(tooLargeText(m_maxBodyBytes));
}

Error TransferWatch::transportError() const
{
    if (m_tooLarge)
        return tooLargeError();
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
