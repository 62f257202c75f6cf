#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QVariant>

namespace qelt {

// One key of the freedesktop settings portal: start() asks the session bus
// without waiting for the answer, then follows the key's changes. Each value
// arrives through valueChanged() with its D-Bus variant wrapping removed.
// Without a session bus nothing arrives.
class PortalSetting final : public QObject
{
    Q_OBJECT

public:
    PortalSetting(QString nameSpace, QString key, QObject *parent = nullptr);

    // Returns false when there is no session bus to ask.
    bool start();

signals:
    void valueChanged(const QVariant &value);

private slots:
    void settingChanged(const QString &space, const QString &key, const QDBusVariant &value);

private:
    QString m_nameSpace;
    QString m_key;
};

} // namespace qelt
