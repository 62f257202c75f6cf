#include "views/settings/systemprompt/SystemPromptSettingsTab.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/kit/DigitFont.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/FormSection.h"
#include "views/settings/systemprompt/RoundedTextFrame.h"
#include "views/settings/SettingsTexts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTextDocument>

namespace qelt {

namespace {

// The document's own text: toPlainText() would turn no-break spaces into
// plain ones; only the paragraph and line separators become line breaks.
QString documentText(const QPlainTextEdit *editor)
{
    QString text = editor->document()->toRawText();
    for (QChar &c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\n';
    }
    return text;
}

// A view with no background of its own: the frame under it shows through.
void clearBackground(QPlainTextEdit *view)
{
    view->setFrameShape(QFrame::NoFrame);
    view->viewport()->setAutoFillBackground(false);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    view->setPalette(palette);
}

void setTextColor(const ThemeStore &theme, QWidget *widget, const ThemeColor &color)
{
    const auto paint = [widget, &theme, color] {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Text, color.resolve(theme.palette()));
        palette.setColor(QPalette::WindowText, color.resolve(theme.palette()));
        widget->setPalette(palette);
    };
    paint();
    QObject::connect(&theme, &ThemeStore::paletteChanged, widget, paint);
}

} // namespace

SystemPromptSettingsTab::SystemPromptSettingsTab(const ViewContext &context, QWidget *parent)
    : SettingsForm(parent), m_context(context)
{
    setObjectName(QStringLiteral("systemPromptSettingsTab"));
    AppState &state = context.state;
    const ThemeStore &theme = context.theme;
    auto *section = addSection(new FormSection(theme, QStringLiteral("Global system prompt")));

    m_enable = new QCheckBox(QStringLiteral("Enable"));
    m_enable->setObjectName(QStringLiteral("systemPrompt.enable"));
    connect(m_enable, &QCheckBox::toggled, this, [this, &state](bool on) {
        state.setSystemPromptEnabled(on);
        sync();
    });
    section->addRow(settingstexts::paddedRow(m_enable));
    section->addRow(settingstexts::caption(
        theme, QStringLiteral("When enabled, this instruction is sent as a system message with every chat request. It "
                              "is not shown in the session transcript, and its tokens are included in cost analysis.")));

    // While on: the estimate, the editor and its buttons.
    m_tokensRow = new QWidget;
    m_tokensRow->setObjectName(QStringLiteral("systemPrompt.tokensRow"));
    auto *tokensLine = new QHBoxLayout(m_tokensRow);
    tokensLine->setContentsMargins(0, 7, 0, 7);
    auto *tokensTitle = new QLabel(QStringLiteral("Approximate tokens"));
    tokensTitle->setFont(QELTTheme::bodyFont());
    m_tokens = new QLabel;
    m_tokens->setObjectName(QStringLiteral("systemPrompt.tokens"));
    m_tokens->setTextFormat(Qt::PlainText);
    m_tokens->setFont(tabularDigitFont(QELTTheme::bodyFont()));
    setTextColor(theme, m_tokens, &ThemePalette::textMuted);
    tokensLine->addWidget(tokensTitle);
    tokensLine->addStretch(1);
    tokensLine->addWidget(m_tokens);
    section->addRow(m_tokensRow);
    m_tokensCaption = settingstexts::caption(
        theme, QStringLiteral("Rough estimate (~4 characters per token), aligned with gateway analysis."));
    section->addRow(m_tokensCaption);

    m_editor = new QPlainTextEdit;
    m_editor->setObjectName(QStringLiteral("systemPrompt.editor"));
    m_editor->setAccessibleName(QStringLiteral("System prompt"));
    m_editor->setFont(QELTTheme::bodyFont());
    m_editor->setTabChangesFocus(true);
    clearBackground(m_editor);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &SystemPromptSettingsTab::edited);
    m_editorFrame = new RoundedTextFrame(theme, m_editor,
                                         {std::nullopt, ThemeColor(&ThemePalette::textMuted, 0.35), 4, 220, 320});
    section->addRow(m_editorFrame);

    m_buttonsRow = new QWidget;
    auto *buttons = new QHBoxLayout(m_buttonsRow);
    buttons->setContentsMargins(0, spacing::kSmall, 0, spacing::kSmall);
    m_default = new QPushButton(QStringLiteral("Default"));
    m_default->setObjectName(QStringLiteral("systemPrompt.default"));
    m_default->setToolTip(QStringLiteral("Restore the original built-in system prompt"));
    connect(m_default, &QPushButton::clicked, this, [&state] { state.restoreDefaultSystemPrompt(); });
    m_save = new QPushButton(QStringLiteral("Save"));
    m_save->setObjectName(QStringLiteral("systemPrompt.save"));
    connect(m_save, &QPushButton::clicked, this, [&state] { state.saveSystemPrompt(); });
    // On the button, so it answers only while the button is shown and enabled.
    auto *saveKey = new QShortcut(QKeySequence::Save, m_save);
    saveKey->setContext(Qt::WindowShortcut);
    connect(saveKey, &QShortcut::activated, this, [&state] { state.saveSystemPrompt(); });
    buttons->addWidget(m_default);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    section->addRow(m_buttonsRow);

    // While off: the text that would be used, read-only.
    m_shadow = new QPlainTextEdit;
    m_shadow->setObjectName(QStringLiteral("systemPrompt.shadow"));
    m_shadow->setAccessibleName(QStringLiteral("Saved system prompt"));
    m_shadow->setReadOnly(true);
    m_shadow->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_shadow->setFont(QELTTheme::captionFont());
    m_shadow->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_shadow->document()->setDocumentMargin(0);
    clearBackground(m_shadow);
    setTextColor(theme, m_shadow, ThemeColor(&ThemePalette::textMuted, 0.75));
    m_shadowFrame = new RoundedTextFrame(theme, m_shadow,
                                         {ThemeColor(&ThemePalette::textMuted, 0.08), std::nullopt, 8, 160, 240});
    section->addRow(m_shadowFrame);
    m_shadowCaption = settingstexts::caption(
        theme, QStringLiteral("Shadow text is your saved prompt (or the built-in default). Turn the toggle on to edit."));
    section->addRow(m_shadowCaption);

    connect(&state, &AppState::contextChanged, this, &SystemPromptSettingsTab::sync);
    sync();
}

void SystemPromptSettingsTab::edited()
{
    m_editorText = documentText(m_editor);
    m_context.state.updateSystemPromptDraft(m_editorText);
}

void SystemPromptSettingsTab::sync()
{
    const AppState &state = m_context.state;
    const bool on = state.systemPromptEnabled();
    {
        const QSignalBlocker blocker(m_enable);
        m_enable->setChecked(on);
    }
    for (QWidget *row : {static_cast<QWidget *>(m_tokensRow), static_cast<QWidget *>(m_tokensCaption),
                         static_cast<QWidget *>(m_editorFrame), m_buttonsRow})
        row->setVisible(on);
    m_shadowFrame->setVisible(!on);
    m_shadowCaption->setVisible(!on);

    if (on) {
        const QString &text = state.systemPrompt();
        // Only a change from elsewhere is put back, so typing keeps the cursor.
        if (text != m_editorText) {
            const QSignalBlocker blocker(m_editor);
            m_editor->setPlainText(text);
            m_editorText = text;
        }
        if (text != m_estimatedText || m_tokens->text().isEmpty()) {
            m_estimatedText = text;
            m_tokens->setText(u'~' + QString::number(AppState::estimateTokens(text)));
        }
        const bool dirty = state.systemPromptDirty();
        m_save->setEnabled(dirty);
        m_save->setToolTip(dirty ? QStringLiteral("Save system prompt") : QStringLiteral("No changes to save"));
    } else {
        const QString shadow = state.systemPromptShadowText();
        if (shadow != m_shadowText || m_shadow->document()->isEmpty()) {
            m_shadowText = shadow;
            m_shadow->setPlainText(shadow);
        }
    }
}

} // namespace qelt
