#include "support/TestEnvironment.h"

#include <QDir>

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

} // namespace qelt::test
