#include "views/DesktopIntegration.h"

#include "foundation/NextSignal.h"
#include "models/appstate/Platform.h"
#include "services/OpenRouterOAuthCoordinator.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QPointer>

namespace qelt {

namespace {

// A window-modal open dialog that leaves the event loop running.
QCoro::Task<QStringList> chooseFilesWithDialog(QString title, QStringList mimeTypes)
{
    QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow(), title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setMimeTypeFilters(mimeTypes);
    dialog->open();
    co_await NextSignal(dialog.data(), &QDialog::finished);
    if (!dialog || dialog->result() != QDialog::Accepted)
        co_return QStringList{};
    co_return dialog->selectedFiles();
}

} // namespace

void installDesktopIntegration()
{
    OpenRouterOAuthCoordinator::setDefaultBrowserOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); });
    FilePicker::setDefaultChooser(&chooseFilesWithDialog);
}

} // namespace qelt
