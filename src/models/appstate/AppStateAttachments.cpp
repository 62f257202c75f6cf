// Files attached to the next send.
#include "models/appstate/AppState.h"

namespace qelt {

QCoro::Task<> AppState::attachFiles()
{
    co_return;
}

void AppState::removeAttachment(QUuid)
{
}

QString AppState::rewriteInlineImagesToFiles(const QString &text, const QString &)
{
    return text;
}

} // namespace qelt
