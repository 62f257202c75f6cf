#include "theme/SystemAppearance.h"

#include "theme/PortalSetting.h"

#include <QGuiApplication>
#include <QPalette>

#include <optional>

namespace qelt {

namespace {

// The portal's values: 1 prefers dark, 2 prefers light, 0 says nothing.
std::optional<bool> darkFromPortal(const QVariant &value)
{
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok || (scheme != 1 && scheme != 2))
        return std::nullopt;
    return scheme == 1;
}

} // namespace

DesktopAppearance::DesktopAppearance(QObject *parent) : SystemAppearance(parent)
{
    const QByteArray forced = qgetenv("QELT_APPEARANCE");
    if (forced == "dark" || forced == "light") {
        m_forced = forced == "dark";
        return;
    }
    // The palette Qt chose from the platform theme, before ours replaces it.
    m_fallback = QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

bool DesktopAppearance::isDark() const
{
    return m_forced.value_or(m_portal.value_or(m_fallback));
}

void DesktopAppearance::watchPortal()
{
    if (m_forced || m_watching)
        return;
    auto *setting = new PortalSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), this);
    connect(setting, &PortalSetting::valueChanged, this, [this](const QVariant &value) { apply(darkFromPortal(value)); });
    m_watching = setting->start();
    if (!m_watching)
        delete setting;
}

void DesktopAppearance::apply(std::optional<bool> dark)
{
    const bool before = isDark();
    m_portal = dark;
    if (isDark() != before)
        emit changed();
}

} // namespace qelt

