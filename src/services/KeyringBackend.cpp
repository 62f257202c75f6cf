#include "services/SecretBackend.h"

#include "foundation/NextSignal.h"

#include <qt6keychain/keychain.h>

namespace qelt {

namespace {

QString describe(const QKeychain::Job &job)
{
    return QStringLiteral("The keyring refused access: %1").arg(job.errorString());
}

// Jobs live on the heap and delete themselves (auto-delete): the waiting
// coroutine resumes inside the job's `finished` signal and may end there, and
// QtKeychain still reads the job after that signal returns.
class KeyringBackend final : public SecretBackend
{
public:
    explicit KeyringBackend(QString service) : m_service(std::move(service)) {}

    QCoro::Task<ReadResult> read(QString account) override
    {
        auto &job = *new QKeychain::ReadPasswordJob(m_service);
        job.setKey(account);
        job.start();
        co_await NextSignal(&job, &QKeychain::Job::finished);
        if (job.error() == QKeychain::NoError)
            co_return ReadResult{ReadResult::Status::found, job.textData(), {}};
        if (job.error() == QKeychain::EntryNotFound)
            co_return ReadResult{ReadResult::Status::notFound, {}, {}};
        co_return ReadResult{ReadResult::Status::failed, {}, describe(job)};
    }

    QCoro::Task<Result<void>> write(QString account, QString text) override
    {
        auto &job = *new QKeychain::WritePasswordJob(m_service);
        job.setKey(account);
        job.setTextData(text);
        job.start();
        co_await NextSignal(&job, &QKeychain::Job::finished);
        if (job.error() != QKeychain::NoError)
            co_return Error::io(describe(job));
        co_return Result<void>{};
    }

    QCoro::Task<Result<void>> remove(QString account) override
    {
        auto &job = *new QKeychain::DeletePasswordJob(m_service);
        job.setKey(account);
        job.start();
        co_await NextSignal(&job, &QKeychain::Job::finished);
        if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
            co_return Error::io(describe(job));
        co_return Result<void>{};
    }

private:
    QString m_service;
};

} // namespace

std::unique_ptr<SecretBackend> makeKeyringBackend(const QString &service)
{
    return std::make_unique<KeyringBackend>(service);
}

} // namespace qelt
