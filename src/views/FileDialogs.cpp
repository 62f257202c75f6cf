#include "views/FileDialogs.h"

#include "foundation/NextSignal.h"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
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

// A line of explanation between the folder bar and the file list. Qt's own
// dialog is a grid whose rows from the list down move one row lower.
void addMessage(QFileDialog &dialog, const QString &message)
{
    auto *label = new QLabel(message, &dialog);
    label->setObjectName(QStringLiteral("fileDialog.message"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
    if (!grid) {
        if (auto *box = qobject_cast<QBoxLayout *>(dialog.layout()))
            box->insertWidget(0, label);
        return;
    }
    int listRow = 1;
    auto *list = dialog.findChild<QWidget *>(QStringLiteral("splitter"));
    if (const int index = list ? grid->indexOf(list) : -1; index >= 0) {
        int column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(index, &listRow, &column, &rowSpan, &columnSpan);
    }
    struct Placed
    {
        QLayoutItem *item;
        int row, column, rowSpan, columnSpan;
    };
    QList<Placed> moved;
    for (int index = grid->count() - 1; index >= 0; --index) {
        Placed placed{nullptr, 0, 0, 0, 0};
        grid->getItemPosition(index, &placed.row, &placed.column, &placed.rowSpan, &placed.columnSpan);
        if (placed.row < listRow)
            continue;
        placed.item = grid->takeAt(index);
        moved.append(placed);
    }
    for (const Placed &placed : moved)
        grid->addItem(placed.item, placed.row + 1, placed.column, placed.rowSpan, placed.columnSpan);
    grid->addWidget(label, listRow, 0, 1, grid->columnCount());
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

QCoro::Task<QString> DesktopFileDialogs::save(QString title, QString suggestedName, QStringList mimeTypes,
                                              QString message)
{
    QFileDialog *dialog = makeDialog(m_window, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    limitTo(*dialog, mimeTypes);
    dialog->selectFile(suggestedName);
    if (!message.isEmpty())
        addMessage(*dialog, message);
    const QStringList chosen = co_await run(dialog);
    co_return chosen.value(0);
}

} // namespace qelt
