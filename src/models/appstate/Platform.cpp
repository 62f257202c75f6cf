#include "models/appstate/Platform.h"

#include <QCoreApplication>

namespace qelt {

quint64 ProcessActivity::begin(const QString &)
{
    return m_next++;
}

void ProcessActivity::end(quint64)
{
}

ApplicationEvents::ApplicationEvents(QObject *parent)
    : QObject(parent)
{
    // By name: the core does not link the GUI module that declares it.
    auto *application = QCoreApplication::instance();
    if (application
        && application->metaObject()->indexOfSignal("applicationStateChanged(Qt::ApplicationState)") >= 0) {
        connect(application, SIGNAL(applicationStateChanged(Qt::ApplicationState)), this,
                SLOT(applicationStateChanged(Qt::ApplicationState)));
    }
}

void ApplicationEvents::requestQuit()
{
    QCoreApplication::quit();
}

void ApplicationEvents::applicationStateChanged(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive)
        emit becameActive();
}

namespace {

FilePicker::Chooser &defaultChooser()
{
    static FilePicker::Chooser chooser;
    return chooser;
}

} // namespace

QCoro::Task<QStringList> FilePicker::chooseFiles(QString title, QStringList mimeTypes)
{
    const auto chooser = defaultChooser();
    if (!chooser)
        co_return QStringList{};
    co_return co_await chooser(std::move(title), std::move(mimeTypes));
}

void FilePicker::setDefaultChooser(Chooser chooser)
{
    defaultChooser() = std::move(chooser);
}

} // namespace qelt
