#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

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
    // when any are given, with `message` (when given) above the file list;
    // empty when cancelled.
    virtual QCoro::Task<QString> save(QString title, QString suggestedName, QStringList mimeTypes = {},
                                      QString message = {}) = 0;
};

// Qt's own dialogs (not the desktop's native ones, so they look the same
// everywhere and tests can drive them), modal to their window.
class DesktopFileDialogs final : public FileDialogs
{
public:
    // Modal to `window`; without one, to the window active when a dialog opens.
    explicit DesktopFileDialogs(QWidget *window = nullptr);

    QCoro::Task<QStringList> open(QString title, QStringList mimeTypes, bool multiple) override;
    QCoro::Task<QString> save(QString title, QString suggestedName, QStringList mimeTypes = {},
                              QString message = {}) override;

private:
    QPointer<QWidget> m_window;
};

} // namespace qelt
