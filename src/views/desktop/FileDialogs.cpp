#include "views/desktop/FileDialogs.h"

#include "foundation/NextSignal.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QLabel>
#include <QLayout>
#include <QMimeDatabase>
#include <QVBoxLayout>

namespace qelt {

namespace {

// Icons and type names from the file's name alone. Qt's own provider sniffs
// a file's first bytes to tell its type, on the UI thread: a FIFO or a file
// of /proc (kmsg) holds the window in that read for good.
class NameOnlyIconProvider final : public QAbstractFileIconProvider
{
public:
    QIcon icon(IconType type) const override { return m_plain.icon(type); }

    QIcon icon(const QFileInfo &info) const override
    {
        if (info.isDir())
            return m_plain.icon(Folder);
        const QMimeType type = typeByName(info);
        QIcon themed = QIcon::fromTheme(type.iconName());
        if (themed.isNull())
            themed = QIcon::fromTheme(type.genericIconName());
        return themed.isNull() ? m_plain.icon(File) : themed;
    }

    QString type(const QFileInfo &info) const override
    {
        if (info.isDir())
            return QStringLiteral("Folder");
        return typeByName(info).comment();
    }

private:
    QMimeType typeByName(const QFileInfo &info) const
    {
        return m_database.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }

    QFileIconProvider m_plain;
    QMimeDatabase m_database;
};

QAbstractFileIconProvider *nameOnlyIcons()
{
    // Kept for the whole run: every dialog of it uses the one provider.
    static auto *provider = new NameOnlyIconProvider;
    return provider;
}

// Qt builds its own dialog's widgets only when the platform has no native
// dialog to show instead, so a dialog without a layout is a native one.
bool platformOffersNative(const QFileDialog &dialog)
{
    return dialog.layout() == nullptr;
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

// Qt's widget dialog with a line of explanation above it, in a window of its
// own: the file dialog sits inside as a plain child, its layout as Qt built it.
class MessageFileDialog final : public QDialog
{
public:
    MessageFileDialog(QFileDialog *dialog, const QString &message)
        : QDialog(dialog->parentWidget())
    {
        setObjectName(QStringLiteral("fileDialog.window"));
        setWindowTitle(dialog->windowTitle());
        setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->setParent(this, Qt::Widget);

        auto *label = new QLabel(message, this);
        label->setObjectName(QStringLiteral("fileDialog.message"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        // In line with the dialog's own content.
        const QMargins margins = dialog->layout()->contentsMargins();
        label->setContentsMargins(margins.left(), margins.top(), margins.right(), 0);

        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(label);
        column->addWidget(dialog, 1);
        connect(dialog, &QDialog::finished, this, &QDialog::done);
        dialog->show(); // the name field takes the focus
    }
};

// Shows `window` window-modally (open(), not exec()) and waits until it is
// answered or destroyed; `dialog` holds the choice.
QCoro::Task<QStringList> run(QPointer<QDialog> window, QPointer<QFileDialog> dialog)
{
    window->open();
    co_await NextSignal(window.data(), &QDialog::finished, &QObject::destroyed);
    if (!window || !dialog || window->result() != QDialog::Accepted)
        co_return QStringList{};
    co_return dialog->selectedFiles();
}

// The dialog the platform shows: the native one carries the message in its
// title, the widget one in a row above its own.
QCoro::Task<QStringList> show(QFileDialog *dialog, bool native, const QString &message)
{
    if (native) {
        if (!message.isEmpty())
            dialog->setWindowTitle(QStringLiteral("%1 — %2").arg(dialog->windowTitle(), message));
        return run(dialog, dialog);
    }
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setIconProvider(nameOnlyIcons());
    if (message.isEmpty())
        return run(dialog, dialog);
    return run(new MessageFileDialog(dialog, message), dialog);
}

} // namespace

DesktopFileDialogs::DesktopFileDialogs(QWidget *window, NativeCheck offersNative)
    : m_window(window), m_offersNative(offersNative ? std::move(offersNative) : NativeCheck(platformOffersNative))
{
}

QFileDialog *DesktopFileDialogs::makeDialog(const QString &title) const
{
    auto *dialog = new QFileDialog(m_window ? m_window.data() : QApplication::activeWindow(), title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

QCoro::Task<QStringList> DesktopFileDialogs::open(QString title, QStringList mimeTypes, bool multiple)
{
    QFileDialog *dialog = makeDialog(title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    limitTo(*dialog, mimeTypes);
    co_return co_await show(dialog, m_offersNative(*dialog), {});
}

QCoro::Task<QString> DesktopFileDialogs::save(QString title, QString suggestedName, QStringList mimeTypes,
                                              QString message)
{
    QFileDialog *dialog = makeDialog(title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    limitTo(*dialog, mimeTypes);
    dialog->selectFile(suggestedName);
    const QStringList chosen = co_await show(dialog, m_offersNative(*dialog), message);
    co_return chosen.value(0);
}

} // namespace qelt
