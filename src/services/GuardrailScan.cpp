#include "services/GuardrailScan.h"

#include <QList>
#include <QObject>
#include <QThreadPool>

#include <optional>
#include <utility>

namespace qelt {

struct GuardrailScan::Scan
{
    QString text;
    bool sensitiveInfo = false;
    bool promptInjection = false;
    std::optional<LocalGuardrailScanner::Result> result;
    // Callers waiting for a scan still on the worker.
    QList<OneShot<LocalGuardrailScanner::Result>> waiting;

    bool isOf(const QString &other, bool sensitive, bool injection) const
    {
        return sensitiveInfo == sensitive && promptInjection == injection && text == other;
    }
};

namespace {

// Never deleted, so quitting does not wait for a scan still running.
QThreadPool &guardrailWorkers()
{
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        created->setObjectName(QStringLiteral("guardrailScan"));
        created->setMaxThreadCount(2);
        return created;
    }();
    return *pool;
}

// Where a worker hands its result back; made on the main thread by the first
// long scan and never deleted, so a late result always has a living target.
QObject *guardrailResultReceiver()
{
    static QObject *const receiver = new QObject;
    return receiver;
}

} // namespace

OneShot<LocalGuardrailScanner::Result> GuardrailScan::scan(const QString &text, bool sensitiveInfo, bool promptInjection)
{
    const OneShot<LocalGuardrailScanner::Result> answer;
    if (!m_last || !m_last->isOf(text, sensitiveInfo, promptInjection)) {
        auto started = std::make_shared<Scan>();
        started->text = text;
        started->sensitiveInfo = sensitiveInfo;
        started->promptInjection = promptInjection;
        if (text.size() <= kInlineLimit) {
            started->result = LocalGuardrailScanner::apply(text, sensitiveInfo, promptInjection);
        } else {
            QObject *receiver = guardrailResultReceiver();
            guardrailWorkers().start([started, receiver, text, sensitiveInfo, promptInjection] {
                LocalGuardrailScanner::Result result = LocalGuardrailScanner::apply(text, sensitiveInfo, promptInjection);
                QMetaObject::invokeMethod(
                    receiver,
                    [started, result = std::move(result)] {
                        started->result = result;
                        for (const auto &waiter : std::exchange(started->waiting, {}))
                            waiter.set(result);
                    },
                    Qt::QueuedConnection);
            });
        }
        m_last = std::move(started);
    }
    if (m_last->result)
        answer.set(*m_last->result);
    else
        m_last->waiting.append(answer);
    return answer;
}

} // namespace qelt
