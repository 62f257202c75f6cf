#include "services/GuardrailScan.h"

#include <QList>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <utility>

namespace qelt {

struct GuardrailScan::Scan
{
    QString text;
    bool sensitiveInfo = false;
    bool promptInjection = false;
    std::optional<LocalGuardrailScanner::Result> result;
    struct Waiter
    {
        OneShot<Answer> answer;
        CancellationToken wanted;
    };
    // Callers waiting for a scan still on the worker.
    QList<Waiter> waiting;
    // A newer text was asked for; main thread only.
    bool superseded = false;
    // Read by the worker between rules.
    std::atomic<bool> givenUp = false;

    bool isOf(const QString &other, bool sensitive, bool injection) const
    {
        return sensitiveInfo == sensitive && promptInjection == injection && text == other;
    }

    // A superseded scan that nobody waits for any longer is given up, and its
    // cancelled callers are let go.
    void giveUpIfUnwanted()
    {
        if (result || !superseded || givenUp)
            return;
        for (const Waiter &waiter : waiting) {
            if (!waiter.wanted.isCancelled())
                return;
        }
        givenUp = true;
        for (const Waiter &waiter : std::exchange(waiting, {}))
            waiter.answer.set(std::nullopt);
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

GuardrailScan::GuardrailScan()
    : GuardrailScan([](const QString &text, bool sensitiveInfo, bool promptInjection,
                       const std::function<bool()> &stopped) {
          return LocalGuardrailScanner::apply(text, sensitiveInfo, promptInjection, stopped);
      })
{
}

GuardrailScan::GuardrailScan(Scanner scanner) : m_scanner(std::move(scanner)) {}

OneShot<GuardrailScan::Answer> GuardrailScan::scan(const QString &text, bool sensitiveInfo, bool promptInjection,
                                                   CancellationToken wanted)
{
    const OneShot<Answer> answer;
    if (!m_last || !m_last->isOf(text, sensitiveInfo, promptInjection)) {
        if (m_last) {
            m_last->superseded = true;
            m_last->giveUpIfUnwanted();
        }
        auto started = std::make_shared<Scan>();
        started->text = text;
        started->sensitiveInfo = sensitiveInfo;
        started->promptInjection = promptInjection;
        if (text.size() <= kInlineLimit) {
            started->result = LocalGuardrailScanner::apply(text, sensitiveInfo, promptInjection);
        } else {
            QObject *receiver = guardrailResultReceiver();
            guardrailWorkers().start([started, receiver, scanner = m_scanner, text, sensitiveInfo, promptInjection] {
                if (started->givenUp)
                    return;
                Answer result = scanner(text, sensitiveInfo, promptInjection, [started] { return started->givenUp.load(); });
                if (!result)
                    return;
                QMetaObject::invokeMethod(
                    receiver,
                    [started, result = std::move(*result)] {
                        if (started->givenUp)
                            return;
                        started->result = result;
                        for (const auto &waiter : std::exchange(started->waiting, {}))
                            waiter.answer.set(result);
                    },
                    Qt::QueuedConnection);
            });
        }
        m_last = std::move(started);
    }
    if (m_last->result) {
        answer.set(*m_last->result);
        return answer;
    }
    m_last->waiting.append({answer, wanted});
    // A caller that stops waiting may leave a superseded scan unwanted; the
    // pending scan is kept alive by its worker until then.
    std::weak_ptr<Scan> pending = m_last;
    wanted.onCancel(guardrailResultReceiver(), [pending] {
        if (const auto scan = pending.lock())
            scan->giveUpIfUnwanted();
    });
    return answer;
}

} // namespace qelt
