#pragma once

#include <QObject>
#include <QSet>
#include <QUuid>

#include <chrono>

namespace qelt {

// Which replies show "Copied" now, kept by message id so that the flag
// outlives the bubble widget that was pressed.
class CopiedFlags final : public QObject
{
    Q_OBJECT

public:
    // How long "Copied" shows; tests shorten it.
    static inline std::chrono::milliseconds resetAfter{1200};

    using QObject::QObject;

    bool isCopied(const QUuid &messageID) const { return m_copied.contains(messageID); }
    // Sets the flag and schedules this press's own reset; a later press does
    // not push an earlier reset back.
    void press(const QUuid &messageID);

signals:
    void changed(const QUuid &messageID);

private:
    QSet<QUuid> m_copied;
};

} // namespace qelt
