#include "theme/PortalSetting.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace qelt {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The portal wraps a value in one variant or more, depending on its version.
QVariant unwrapped(const QVariant &value)
{
    QVariant inner = value;
    while (inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    return inner;
}

} // namespace

PortalSetting::PortalSetting(QString nameSpace, QString key, QObject *parent)
    : QObject(parent), m_nameSpace(std::move(nameSpace)), m_key(std::move(key))
{
}

bool PortalSetting::start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    read << m_nameSpace << m_key;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError())
            emit valueChanged(unwrapped(QVariant::fromValue(reply.value())));
        call->deleteLater();
    });
    return true;
}

void PortalSetting::settingChanged(const QString &space, const QString &key, const QDBusVariant &value)
{
    if (space == m_nameSpace && key == m_key)
        emit valueChanged(unwrapped(value.variant()));
}

} // namespace qelt
