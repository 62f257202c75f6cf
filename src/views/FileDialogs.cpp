#include "views/FileDialogs.h"

#include "foundation/NextSignal.h"

#include <QApplication>
#include <QFileDialog>
#include <QMimeDatabase>

namespace qelt {

namespace {

QFileDialog *makeDialog(QWidget *window, const QString &title)
{
    auto *dialog = new QFileDialog(window ? window : QApplication::activeWindow(), title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    return dialog;
}

// One filter per type, led by one that shows every allowed file at once.
void limitTo(QFileDialog &dialog, const QStringList &mimeTypes)
{
    if (mimeTypes.isEmpty())
        return;
    dialog.setMimeTypeFilters(mimeTypes);
    if (mimeTypes.size() < 2)
        return;
    const QMimeDatabase database;
    QStringList patterns;
    for (const QString &name : mimeTypes) {
        for (const QString &pattern : database.mimeTypeForName(name).globPatterns()) {
            if (!patterns.contains(pattern))
                patterns.append(pattern);
        }
    }
    QStringList filters = dialog.nameFilters();
    filters.prepend(QStringLiteral("Supported files (%1)").arg(patterns.join(u' ')));
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.first());
}

// Shows the dialog window-modally (open(), not exec()) and waits for it.
QCoro::Task<QStringList> run(QPointer<QFileDialog> dialog)
{
    dialog->open();
    co_await NextSignal(dialog.data(), &QDialog::finished);
    if (!dialog || dialog->result() != QDialog::Accepted)
        co_return QStringList{};
    co_return dialog->selectedFiles();
}

} // namespace

DesktopFileDialogs::DesktopFileDialogs(QWidget *window)
    : m_window(window)
{
}

QCoro::Task<QStringList> DesktopFileDialogs::open(QString title, QStringList mimeTypes, bool multiple)
{
    QFileDialog *dialog = makeDialog(m_window, title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    limitTo(*dialog, mimeTypes);
    co_return co_await run(dialog);
}

QCoro::Task<QString> DesktopFileDialogs::save(QString title, QString suggestedName, QStringList mimeTypes)
{
    QFileDialog *dialog = makeDialog(m_window, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    limitTo(*dialog, mimeTypes);
    dialog->selectFile(suggestedName);
    const QStringList chosen = co_await run(dialog);
    co_return chosen.value(0);
}

} // namespace qelt
