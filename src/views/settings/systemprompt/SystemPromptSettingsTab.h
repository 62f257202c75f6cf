#pragma once

#include "views/ViewContext.h"
#include "views/settings/SettingsForm.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qelt {

class ElidedLabel;
class RoundedTextFrame;

// The "System Prompt" tab of the preferences: the global system prompt,
// switched on and edited, or shown read-only while it is off. The text
// being edited is the state's; every edit goes straight to it.
class SystemPromptSettingsTab final : public SettingsForm
{
    Q_OBJECT

public:
    SystemPromptSettingsTab(const ViewContext &context, QWidget *parent = nullptr);

private:
    void sync();
    void edited();

    ViewContext m_context;
    QCheckBox *m_enable;
    QWidget *m_tokensRow;
    QLabel *m_tokens;
    ElidedLabel *m_tokensCaption;
    QPlainTextEdit *m_editor;
    RoundedTextFrame *m_editorFrame;
    QWidget *m_buttonsRow;
    QPushButton *m_default;
    QPushButton *m_save;
    QPlainTextEdit *m_shadow;
    RoundedTextFrame *m_shadowFrame;
    ElidedLabel *m_shadowCaption;
    // What the editor, the estimate and the read-only view show, so a change
    // elsewhere in the state costs no comparison with the documents.
    QString m_editorText;
    QString m_estimatedText;
    QString m_shadowText;
};

} // namespace qelt
