#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

namespace qelt::test {

// Points HOME and the XDG folders at a fresh temporary folder for as long as
// it lives, so no test reads or writes a real user's files.
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome &) = delete;
    TemporaryHome &operator=(const TemporaryHome &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString configHome() const { return path() + QStringLiteral("/.config"); }
    QString dataHome() const { return path() + QStringLiteral("/.local/share"); }

    // Settings for a program started in this home: Voze mode off (so no
    // gateway is launched) and the gateway at `gatewayURL`.
    bool writeGatewaySettings(const QString &gatewayURL) const;

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, std::optional<QByteArray>>> m_saved;
};

} // namespace qelt::test
