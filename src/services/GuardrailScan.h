#pragma once

#include "foundation/OneShot.h"
#include "services/LocalGuardrailScanner.h"

#include <memory>

namespace qelt {

// The guardrail scan of a prompt as the analysis after a typing pause and the
// send ask for it: the same text with the same switches is scanned once (the
// send of the text just analysed takes that scan, also while it still runs),
// and a long text is scanned on a worker so the window keeps answering. The
// answer arrives on the main thread. Quitting never waits on a worker; its
// result is dropped.
class GuardrailScan
{
public:
    // Texts longer than this many UTF-16 units are scanned on a worker.
    static constexpr qsizetype kInlineLimit = 32 * 1024;

    OneShot<LocalGuardrailScanner::Result> scan(const QString &text, bool sensitiveInfo, bool promptInjection);

private:
    struct Scan;
    std::shared_ptr<Scan> m_last;
};

} // namespace qelt
