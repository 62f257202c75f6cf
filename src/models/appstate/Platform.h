#pragma once

#include "models/VersionInfo.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qelt {

// Keeps the system from throttling the client while it serves the gateway.
// Linux has no such request for a desktop program, so the default does
// nothing but hand out tokens; tests record the calls.
class ProcessActivity
{
public:
    virtual ~ProcessActivity() = default;
    virtual quint64 begin(const QString &reason);
    virtual void end(quint64 token);

private:
    quint64 m_next = 1;
};

// What the state hears from, and asks of, the running application.
class ApplicationEvents : public QObject
{
    Q_OBJECT

public:
    // Follows QGuiApplication::applicationStateChanged when the application
    // object has that signal (a widget program); stays silent otherwise.
    explicit ApplicationEvents(QObject *parent = nullptr);

    // Ends the event loop; the state's shutdown() runs on the way out.
    virtual void requestQuit();

    // Asks the application to open (or raise) the preferences window.
    void requestOpenPreferences() { emit openPreferencesRequested(); }

signals:
    void openPreferencesRequested();
    // The application became the active one (the user came back to it).
    void becameActive();

private slots:
    void applicationStateChanged(Qt::ApplicationState state);
};

// The open dialog for attachments. The widget library installs the
// desktop's dialog; without one nothing is ever chosen.
class FilePicker
{
public:
    using Chooser = std::function<QCoro::Task<QStringList>(QString title, QStringList mimeTypes)>;

    virtual ~FilePicker() = default;
    // The chosen files' paths, in the dialog's order; empty when cancelled.
    virtual QCoro::Task<QStringList> chooseFiles(QString title, QStringList mimeTypes);

    static void setDefaultChooser(Chooser chooser);
};

} // namespace qelt
