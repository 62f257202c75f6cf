#include "views/shell/MotionPreference.h"

#include "views/AfterFirstExpose.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace qelt {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString kKey = QStringLiteral("enable-animations");

std::optional<bool> animationsEnabled(const QVariant &value)
{
    QVariant inner = value;
    while (inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    if (inner.userType() != QMetaType::Bool)
        return std::nullopt;
    return inner.toBool();
}

} // namespace

DesktopMotionPreference::DesktopMotionPreference(QObject *parent) : MotionPreference(parent)
{
    const QByteArray forced = qgetenv("QELT_REDUCE_MOTION");
    if (forced == "1" || forced == "0") {
        m_forced = forced == "1";
        return;
    }
    // The bus is asked after the first frame, which never waits for it.
    afterFirstExpose([self = QPointer(this)] {
        if (self)
            self->watch();
    });
}

void DesktopMotionPreference::watch()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    read << kNamespace << kKey;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError()) {
            if (const std::optional<bool> enabled = animationsEnabled(QVariant::fromValue(reply.value())))
                m_portal = !*enabled;
        }
        call->deleteLater();
    });
}

void DesktopMotionPreference::settingChanged(const QString &space, const QString &key, const QDBusVariant &value)
{
    if (space != kNamespace || key != kKey)
        return;
    if (const std::optional<bool> enabled = animationsEnabled(value.variant()))
        m_portal = !*enabled;
}

} // namespace qelt
