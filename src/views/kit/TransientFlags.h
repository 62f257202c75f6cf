#pragma once

#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVariant>

#include <chrono>

namespace qelt {

// How long a "Copied" mark shows.
inline constexpr std::chrono::milliseconds kCopiedInterval{1200};

// The signal of TransientFlags<Key>, which as a template cannot declare one.
class TransientFlagsBase : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // A flag was set or cleared; `key` holds the Key.
    void changed(const QVariant &key);
};

// Flags that clear themselves ("Copied" for a while after a press), kept by
// key outside the widgets that show them, so a flag outlives a row that is
// built again. Each press schedules its own reset; the first reset to come
// clears the flag, so a later press does not push an earlier reset back.
template<typename Key>
class TransientFlags final : public TransientFlagsBase
{
public:
    explicit TransientFlags(std::chrono::milliseconds interval = kCopiedInterval, QObject *parent = nullptr)
        : TransientFlagsBase(parent), m_interval(interval)
    {
    }

    // How long a flag stays set; tests shorten it.
    std::chrono::milliseconds interval() const { return m_interval; }
    void setInterval(std::chrono::milliseconds interval) { m_interval = interval; }

    bool isSet(const Key &key) const { return m_set.contains(key); }

    void press(const Key &key)
    {
        m_set.insert(key);
        emit changed(QVariant::fromValue(key));
        QTimer::singleShot(m_interval, this, [this, key] {
            if (m_set.remove(key))
                emit changed(QVariant::fromValue(key));
        });
    }

    // Calls `slot(key)` on every change while `context` lives.
    template<typename Slot>
    QMetaObject::Connection onChanged(const QObject *context, Slot slot)
    {
        return connect(this, &TransientFlagsBase::changed, context,
                       [slot = std::move(slot)](const QVariant &key) { slot(key.value<Key>()); });
    }

private:
    std::chrono::milliseconds m_interval;
    QSet<Key> m_set;
};

} // namespace qelt
