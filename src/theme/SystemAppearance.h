#pragma once

#include <QObject>

#include <optional>

namespace qelt {

// Whether the desktop asks for a dark appearance, and when that changes.
class SystemAppearance : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool isDark() const = 0;

signals:
    void changed();
};

// The desktop's setting: QELT_APPEARANCE=dark|light when set (for tests and
// screenshots), else the freedesktop portal's "color-scheme" once
// watchPortal() was called, followed while the program runs, else the
// platform theme's palette as Qt found it. Create it before any theme is
// applied to the application.
class DesktopAppearance final : public SystemAppearance
{
    Q_OBJECT

public:
    explicit DesktopAppearance(QObject *parent = nullptr);
    bool isDark() const override;

    // Asks the session bus's portal without waiting for it (after the first
    // window, so that window never waits for the bus), then follows it.
    void watchPortal();

private:
    void apply(std::optional<bool> dark);

    std::optional<bool> m_forced;
    std::optional<bool> m_portal;
    bool m_fallback = true;
    bool m_watching = false;
};

} // namespace qelt
