#include "models/PendingAttachment.h"

#include "foundation/TextFormat.h"

namespace qelt {

QString PendingAttachment::displaySize() const
{
    const double kilobytes = double(data.size()) / 1024.0;
    if (kilobytes < 1024.0)
        return text::fixed(kilobytes, 0) + QStringLiteral(" KB");
    return text::fixed(kilobytes / 1024.0, 1) + QStringLiteral(" MB");
}

} // namespace qelt
