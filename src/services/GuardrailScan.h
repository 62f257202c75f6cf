#pragma once

#include "foundation/Cancellation.h"
#include "foundation/OneShot.h"
#include "services/LocalGuardrailScanner.h"

#include <functional>
#include <memory>
#include <optional>

namespace qelt {

// The guardrail scan of a prompt as the analysis after a typing pause and the
// send ask for it: the same text with the same switches is scanned once (the
// send of the text just analysed takes that scan, also while it still runs),
// and a long text is scanned on a worker so the window keeps answering. The
// answer arrives on the main thread. Quitting never waits on a worker; its
// result is dropped.
//
// Once a newer text is asked for, an older scan whose every caller has been
// cancelled is given up: not started when still queued, stopped between two
// rules when running. Its callers then get no result.
class GuardrailScan
{
public:
    // Texts longer than this many UTF-16 units are scanned on a worker.
    static constexpr qsizetype kInlineLimit = 32 * 1024;

    using Answer = std::optional<LocalGuardrailScanner::Result>;
    // What runs on the worker; the default is LocalGuardrailScanner::apply.
    using Scanner = std::function<Answer(const QString &text, bool sensitiveInfo, bool promptInjection,
                                         const std::function<bool()> &stopped)>;

    GuardrailScan();
    explicit GuardrailScan(Scanner scanner);

    // `wanted` is the caller's: once cancelled, the caller no longer waits.
    OneShot<Answer> scan(const QString &text, bool sensitiveInfo, bool promptInjection,
                         CancellationToken wanted = CancellationToken());

private:
    struct Scan;
    Scanner m_scanner;
    std::shared_ptr<Scan> m_last;
};

} // namespace qelt
