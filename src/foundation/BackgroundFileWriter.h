#pragma once

#include "foundation/Result.h"
#include "foundation/SaveFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFileDevice>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace qelt {

// Writes whole files atomically on one thread of its own, so a large file
// never stalls the thread that asked. While a write runs, only the newest
// file handed in waits for its turn; older ones are dropped unwritten.
class BackgroundFileWriter
{
public:
    using WriteFunction = std::function<Result<void>(const QString &path, const QList<QByteArrayView> &pieces,
                                                     std::optional<QFileDevice::Permissions> permissions)>;

    struct Job
    {
        QString path;
        // Views into `held` (or into data `held` keeps alive); written one after another.
        QList<QByteArrayView> pieces;
        QList<QByteArray> held;
        std::optional<QFileDevice::Permissions> permissions;
        quint64 tag = 0;
    };
    struct Outcome
    {
        quint64 tag = 0;
        Result<void> result;
        // The file right after a successful write.
        std::optional<FileStamp> stamp;
    };

    // `done` runs on `context`'s thread, once per job actually written.
    // `write` defaults to writeFileAtomically.
    BackgroundFileWriter(QObject *context, std::function<void(const Outcome &)> done, WriteFunction write = {});
    // Waits for the job running and the one pending, at most `bound`; a write
    // that takes longer goes on unwatched (the old file stays whole until it ends).
    ~BackgroundFileWriter();
    BackgroundFileWriter(const BackgroundFileWriter &) = delete;
    BackgroundFileWriter &operator=(const BackgroundFileWriter &) = delete;

    void submit(Job job);
    // Whether a job is pending, running or its outcome not yet handed to `done`.
    bool busy() const;
    // Waits until every job handed in is written, at most `bound`, and hands
    // their outcomes to `done` right here. False when the bound ran out.
    bool finish(std::chrono::milliseconds bound);
    void setDestructionBound(std::chrono::milliseconds bound) { m_destructionBound = bound; }

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::chrono::milliseconds m_destructionBound{std::chrono::seconds(10)};
};

} // namespace qelt
