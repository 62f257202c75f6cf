#pragma once

#include "models/PendingAttachment.h"

#include <QWidget>

class QLabel;
class QToolButton;

namespace qelt {

class AppState;
class ThemeStore;

// One file waiting for the next send: a photo or document symbol, the file
// name, its size and a button that removes it.
class AttachmentChip final : public QWidget
{
    Q_OBJECT

public:
    AttachmentChip(AppState &state, const ThemeStore &theme, const PendingAttachment &attachment,
                   QWidget *parent = nullptr);

    QUuid attachmentID() const { return m_id; }
    QToolButton *removeButton() const { return m_remove; }
    // "photo" for an image type, else "doc".
    static QString symbolFor(const QString &mimeType);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyPalette();

    const ThemeStore &m_theme;
    QUuid m_id;
    QString m_symbol;
    QLabel *m_icon;
    QLabel *m_name;
    QLabel *m_size;
    QToolButton *m_remove;
};

} // namespace qelt
