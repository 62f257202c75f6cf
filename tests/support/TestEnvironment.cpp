#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace qelt::test {

TemporaryHome::TemporaryHome()
{
    const QList<QPair<QByteArray, QString>> variables{
        {"HOME", path()},
        {"XDG_CONFIG_HOME", configHome()},
        {"XDG_DATA_HOME", dataHome()},
        {"XDG_CACHE_HOME", path() + QStringLiteral("/.cache")},
        {"XDG_STATE_HOME", path() + QStringLiteral("/.local/state")},
    };
    for (const auto &[name, value] : variables) {
        m_saved.append({name, qEnvironmentVariableIsSet(name.constData())
                                  ? std::optional<QByteArray>(qgetenv(name.constData()))
                                  : std::nullopt});
        QDir().mkpath(value);
        qputenv(name.constData(), value.toLocal8Bit());
    }
}

TemporaryHome::~TemporaryHome()
{
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

bool TemporaryHome::writeGatewaySettings(const QString &gatewayURL) const
{
    const QString folder = configHome() + QStringLiteral("/QELT");
    QFile settings(folder + QStringLiteral("/QELT.json"));
    const QJsonObject values{{QStringLiteral("qelt.soloMode"), false}, {QStringLiteral("qelt.gatewayURL"), gatewayURL}};
    return QDir().mkpath(folder) && settings.open(QIODevice::WriteOnly)
           && settings.write(QJsonDocument(values).toJson()) >= 0 && settings.flush();
}

} // namespace qelt::test
