#pragma once

#include "views/ViewContext.h"
#include "models/rules/MCPServerForm.h"

#include <QDialog>
#include <QHash>
#include <QUuid>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qelt {

class SettingsForm;

// The sheet that adds a remote MCP server (no id) or edits one. It edits a
// copy: nothing reaches the state until Save, Delete or Reset credentials,
// and Cancel drops the copy.
class MCPServerEditorView final : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 480;

    MCPServerEditorView(const ViewContext &context, std::optional<QUuid> serverID, QWidget *parent = nullptr);

    const std::optional<QUuid> &serverID() const { return m_serverID; }
    const MCPServerForm &form() const { return m_form; }
    bool canSave() const { return m_form.canSave(); }

    QLabel *titleLabel() const { return m_title; }
    SettingsForm *formArea() const { return m_formArea; }
    // Editable fields; null when shown locked.
    QLineEdit *nameField() const { return m_name; }
    QLineEdit *urlField() const { return m_url; }
    QComboBox *authPicker() const { return m_auth; }
    QLineEdit *headerField() const { return m_header; }
    QLineEdit *docsField() const { return m_docs; }
    // Locked rows' values; null when editable.
    QLabel *lockedValue(const QString &label) const;
    QCheckBox *enabledSwitch() const { return m_enabled; }
    QLineEdit *keyField() const { return m_key; }
    QLabel *keyCaption() const { return m_keyCaption; }
    QLabel *noKeyNote() const { return m_noKey; }
    QLabel *deferredNote() const { return m_deferredNote; }
    QPushButton *openDocsButton() const { return m_openDocs; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *resetButton() const { return m_reset; }
    QPushButton *saveButton() const { return m_save; }

private:
    void load();
    void build();
    void showForm();
    void save();

    AppState &m_state;
    const ThemeStore &m_theme;
    std::optional<QUuid> m_serverID;
    MCPServerForm m_form;
    bool m_didLoad = false;

    QLabel *m_title = nullptr;
    SettingsForm *m_formArea = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_url = nullptr;
    QComboBox *m_auth = nullptr;
    QWidget *m_headerRow = nullptr;
    QLineEdit *m_header = nullptr;
    QLineEdit *m_docs = nullptr;
    QHash<QString, QLabel *> m_locked;
    QWidget *m_lockedHeaderRow = nullptr;
    QCheckBox *m_enabled = nullptr;
    QWidget *m_keyRow = nullptr;
    QLineEdit *m_key = nullptr;
    QLabel *m_keyCaption = nullptr;
    QLabel *m_noKey = nullptr;
    QLabel *m_deferredNote = nullptr;
    QPushButton *m_openDocs = nullptr;
    QWidget *m_openDocsRow = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_reset = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace qelt
