#include "models/appstate/TaskHandle.h"

#include "foundation/OneShot.h"

#include <QTimer>

namespace qelt {

QCoro::Task<bool> cancellableSleep(std::chrono::milliseconds duration, CancellationToken token)
{
    if (token.isCancelled())
        co_return false;
    const OneShot<bool> woke;
    QObject context; // the timer and the cancel hook die with this frame
    QTimer::singleShot(duration, &context, [woke] { woke.set(true); });
    token.onCancel(&context, [woke] { woke.set(false); });
    const bool slept = co_await woke;
    co_return slept;
}

} // namespace qelt
