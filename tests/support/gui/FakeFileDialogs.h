#pragma once

#include "views/desktop/FileDialogs.h"

#include <QList>

namespace qelt::test {

// Dialogs that answer from a script, in order, and record each request. With
// no answer left a dialog counts as cancelled.
class FakeFileDialogs final : public FileDialogs
{
public:
    struct OpenRequest
    {
        QString title;
        QStringList mimeTypes;
        bool multiple = false;
    };
    struct SaveRequest
    {
        QString title;
        QString suggestedName;
        QStringList mimeTypes;
        QString message;
    };

    QCoro::Task<QStringList> open(QString title, QStringList mimeTypes, bool multiple) override;
    QCoro::Task<QString> save(QString title, QString suggestedName, QStringList mimeTypes = {},
                              QString message = {}) override;

    QList<QStringList> openAnswers;
    QStringList saveAnswers;
    QList<OpenRequest> openRequests;
    QList<SaveRequest> saveRequests;
};

} // namespace qelt::test
