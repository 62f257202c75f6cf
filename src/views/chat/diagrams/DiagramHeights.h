#pragma once

#include <QHash>
#include <QObject>
#include <QUuid>

#include <optional>

namespace qelt {

// A diagram's place in the transcript: its message and segment position.
// Without a message id it names nothing, and nothing is remembered.
struct DiagramKey
{
    QUuid messageID;
    int index = -1;

    bool isValid() const { return !messageID.isNull() && index >= 0; }
    bool operator==(const DiagramKey &) const = default;
};

inline size_t qHash(const DiagramKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.messageID, key.index);
}

// The last measured height of each diagram, so that a view the virtualised
// transcript creates again starts at the height its page reported before.
class DiagramHeights final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    std::optional<double> height(const DiagramKey &key) const;
    void remember(const DiagramKey &key, double height);

private:
    QHash<DiagramKey, double> m_heights;
};

} // namespace qelt
