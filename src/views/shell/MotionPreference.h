#pragma once

#include <QObject>

#include <optional>

namespace qelt {

// Whether the user asked the desktop for less motion.
class MotionPreference : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool reduceMotion() const = 0;
};

// QELT_REDUCE_MOTION=1|0 when set, else the desktop's "enable-animations"
// switch (GNOME's Reduce Animation) as the settings portal reports it,
// asked without waiting and followed while the program runs; full motion
// until it answers.
class DesktopMotionPreference final : public MotionPreference
{
    Q_OBJECT

public:
    explicit DesktopMotionPreference(QObject *parent = nullptr);
    bool reduceMotion() const override { return m_forced.value_or(m_portal); }

private:
    void watch();

    std::optional<bool> m_forced;
    bool m_portal = false;
};

} // namespace qelt
