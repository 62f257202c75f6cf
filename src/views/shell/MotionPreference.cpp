#include "views/shell/MotionPreference.h"

#include "theme/PortalSetting.h"
#include "views/shell/AfterFirstExpose.h"

#include <QPointer>

namespace qelt {

namespace {

std::optional<bool> animationsEnabled(const QVariant &value)
{
    if (value.userType() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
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
    auto *setting =
        new PortalSetting(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), this);
    connect(setting, &PortalSetting::valueChanged, this, [this](const QVariant &value) {
        if (const std::optional<bool> enabled = animationsEnabled(value))
            m_portal = !*enabled;
    });
    if (!setting->start())
        delete setting;
}

} // namespace qelt
