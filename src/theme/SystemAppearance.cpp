#include "theme/SystemAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

#include <optional>

namespace qelt {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal's values: 1 prefers dark, 2 prefers light, 0 says nothing.
std::optional<bool> darkFromPortal(const QVariant &value)
{
    QVariant inner = value;
    while (inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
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
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (m_forced || m_watching || !bus.isConnected())
        return;
    m_watching = true;
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    // Asked without waiting for the answer.
    QDBusMessage read =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    read << kNamespace << kKey;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError())
            apply(darkFromPortal(QVariant::fromValue(reply.value())));
        call->deleteLater();
    });
}

void DesktopAppearance::settingChanged(const QString &space, const QString &key, const QDBusVariant &value)
{
    if (space == kNamespace && key == kKey)
        apply(darkFromPortal(value.variant()));
}

void DesktopAppearance::apply(std::optional<bool> dark)
{
    const bool before = isDark();
    m_portal = dark;
    if (isDark() != before)
        emit changed();
}

} // namespace qelt

