#pragma once

#include "foundation/Result.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace qelt {

// One service's items in the user's secret store, by account name. The
// keyring is asynchronous, and so is this interface.
class SecretBackend
{
public:
    struct ReadResult
    {
        enum class Status { found, notFound, failed };
        Status status = Status::notFound;
        QString text;  // when found
        QString error; // when failed
    };

    virtual ~SecretBackend() = default;
    virtual QCoro::Task<ReadResult> read(QString account) = 0;
    virtual QCoro::Task<Result<void>> write(QString account, QString text) = 0;
    // A missing item counts as removed.
    virtual QCoro::Task<Result<void>> remove(QString account) = 0;
};

// The Secret Service through QtKeychain.
std::unique_ptr<SecretBackend> makeKeyringBackend(const QString &service);

} // namespace qelt
