#pragma once

#include <QPlainTextEdit>

#include <optional>

namespace qelt {

class AppState;
class ThemeStore;

// The prompt: a working copy of the state's draft that grows from one line
// to six and scrolls beyond. Typing writes the draft key by key; a draft the
// state replaces comes back through its revision. The keys Up, Down, Tab,
// Escape and Return drive the slash palette, the prompt history and the send.
class PromptField final : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr int kMaxLines = 6;

    PromptField(AppState &state, const ThemeStore &theme, QWidget *parent = nullptr);

    // The working copy: what the field shows.
    const QString &localDraft() const { return m_localDraft; }
    int visibleLines() const { return m_lines; }

    // Handles one key press as the prompt's key table says; true when the
    // key went no further, false when the field and the window treat it as
    // usual.
    bool takeKey(QKeyEvent *event);

signals:
    void localDraftChanged();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void loadDraft();
    void followTyping();
    void followRevision();
    void chooseWrapMode();
    void fitHeight();
    void applyPalette();
    bool composing() const;

    AppState &m_state;
    const ThemeStore &m_theme;
    QString m_localDraft;
    // The text as the wrap check read it, for the textChanged that follows:
    // one copy of a large prompt per keystroke, not two.
    std::optional<QString> m_changedText;
    bool m_reloading = false;
    bool m_shownOnce = false;
    int m_lines = 0;
};

} // namespace qelt
