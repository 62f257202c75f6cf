#include "support/gui/FakeFileDialogs.h"

namespace qelt::test {

QCoro::Task<QStringList> FakeFileDialogs::open(QString title, QStringList mimeTypes, bool multiple)
{
    openRequests.append({title, mimeTypes, multiple});
    co_return openAnswers.isEmpty() ? QStringList{} : openAnswers.takeFirst();
}

QCoro::Task<QString> FakeFileDialogs::save(QString title, QString suggestedName, QStringList mimeTypes,
                                           QString message)
{
    saveRequests.append({title, suggestedName, mimeTypes, message});
    co_return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
}

} // namespace qelt::test
