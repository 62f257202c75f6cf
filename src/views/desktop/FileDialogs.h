#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QFileDialog;

namespace qelt {

// The open and save dialogs. Both keep the event loop running while they are
// shown.
class FileDialogs
{
public:
    virtual ~FileDialogs() = default;

    // Existing files of the given MIME types (all files when none are given);
    // one, or several when `multiple`. The chosen paths in the dialog's
    // order; empty when cancelled.
    virtual QCoro::Task<QStringList> open(QString title, QStringList mimeTypes, bool multiple) = 0;
    // A path to write, proposing `suggestedName`, limited to the MIME types
    // when any are given, with `message` (when given) where the dialog can
    // show it; empty when cancelled.
    virtual QCoro::Task<QString> save(QString title, QString suggestedName, QStringList mimeTypes = {},
                                      QString message = {}) = 0;
};

// The desktop's own dialogs where the platform offers them (the XDG desktop
// portal, the GTK or KDE platform theme), else Qt's widget dialog, modal to
// their window. A dialog destroyed while shown counts as cancelled.
class DesktopFileDialogs final : public FileDialogs
{
public:
    // Whether the platform shows this dialog natively.
    using NativeCheck = std::function<bool(const QFileDialog &)>;

    // Modal to `window`; without one, to the window active when a dialog
    // opens. `offersNative` stands in for the platform's answer (tests).
    explicit DesktopFileDialogs(QWidget *window = nullptr, NativeCheck offersNative = {});

    QCoro::Task<QStringList> open(QString title, QStringList mimeTypes, bool multiple) override;
    QCoro::Task<QString> save(QString title, QString suggestedName, QStringList mimeTypes = {},
                              QString message = {}) override;

private:
    QFileDialog *makeDialog(const QString &title) const;

    QPointer<QWidget> m_window;
    NativeCheck m_offersNative;
};

} // namespace qelt
