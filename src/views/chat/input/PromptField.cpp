#include "views/chat/input/PromptField.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/chat/input/SlashPalette.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <utility>

namespace qelt {

namespace {

constexpr qreal kDocumentMargin = spacing::kNudge;

bool isReturn(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// No modifier but the keypad's.
bool plain(const QKeyEvent *event)
{
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Qt's word-boundary wrapping looks for a break opportunity across the whole
// rest of a run without one, once per line: a 400 KB base64 paste took
// seconds to lay out, again at every keystroke. Past this many characters
// between two opportunities the prompt wraps anywhere instead.
constexpr qsizetype kLongestWrappedRun = 1000;

// White space the line may break after; the no-break spaces join their run.
bool breakableSpace(QChar c)
{
    return c.isSpace() && c != u'\u00A0' && c != u'\u2007' && c != u'\u202F';
}

// The runs are those of Qt's own line breaking, so numbers joined by no-break
// spaces, a word joiner or U+FEFF count as the one run they are.
bool hasLongRun(const QString &text)
{
    if (text.size() <= kLongestWrappedRun)
        return false;
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    qsizetype from = 0;
    for (qsizetype at = lines.toNextBoundary(); at != -1; at = lines.toNextBoundary()) {
        // A run ends where its trailing spaces start: those hang at a line end.
        qsizetype end = at;
        while (end > from && breakableSpace(text[end - 1]))
            --end;
        if (end - from > kLongestWrappedRun)
            return true;
        from = at;
    }
    return false;
}

bool blank(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

} // namespace

PromptField::PromptField(AppState &state, const ThemeStore &theme, QWidget *parent)
    : QPlainTextEdit(parent), m_state(state), m_theme(theme)
{
    setObjectName(QStringLiteral("input.prompt"));
    setAccessibleName(QStringLiteral("Prompt"));
    setPlaceholderText(QStringLiteral("Describe what you need."));
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setFont(QELTTheme::bodyFont());
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(0);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(kDocumentMargin);

    // Before the layout sees the change, so a paste is laid out once, in the
    // mode it needs.
    connect(document(), &QTextDocument::contentsChange, this, &PromptField::chooseWrapMode);
    connect(this, &QPlainTextEdit::textChanged, this, &PromptField::followTyping);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &PromptField::fitHeight);
    connect(&state, &AppState::draftChanged, this, &PromptField::followRevision);
    connect(&theme, &ThemeStore::paletteChanged, this, &PromptField::applyPalette);
    applyPalette();
    loadDraft();
    fitHeight();
}

void PromptField::showEvent(QShowEvent *event)
{
    QPlainTextEdit::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        loadDraft();
    }
}

void PromptField::loadDraft()
{
    if (m_localDraft == m_state.draft && toPlainText() == m_state.draft)
        return;
    // A replacement by the state is not typing: it calls nothing back.
    m_reloading = true;
    setPlainText(m_state.draft);
    m_reloading = false;
    moveCursor(QTextCursor::End);
    m_localDraft = toPlainText();
    emit localDraftChanged();
}

void PromptField::followRevision()
{
    // draftChanged also carries palette and history writes; the comparison
    // makes those free.
    if (m_localDraft != m_state.draft)
        loadDraft();
}

void PromptField::followTyping()
{
    QString text = m_changedText ? *std::exchange(m_changedText, std::nullopt) : toPlainText();
    if (m_reloading)
        return;
    if (text == m_localDraft)
        return;
    m_localDraft = std::move(text);
    m_state.editDraftFromTyping(m_localDraft);
    emit localDraftChanged();
}

void PromptField::chooseWrapMode()
{
    // The plain text turns no-break spaces into spaces; the layout, and so
    // the check, sees the raw text.
    const QTextOption::WrapMode mode = hasLongRun(document()->toRawText())
                                           ? QTextOption::WrapAnywhere
                                           : QTextOption::WrapAtWordBoundaryOrAnywhere;
    m_changedText = document()->toPlainText();
    if (wordWrapMode() != mode)
        setWordWrapMode(mode);
}

void PromptField::fitHeight()
{
    const qreal documentLines = document()->documentLayout()->documentSize().height();
    const int lines = std::clamp(int(std::ceil(documentLines)), 1, kMaxLines);
    // Up to six lines the field grows instead; a bar would only cover text.
    const Qt::ScrollBarPolicy bar = documentLines > kMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != bar)
        setVerticalScrollBarPolicy(bar);
    if (lines == m_lines && height() > 0)
        return;
    m_lines = lines;
    const int height = int(std::ceil(lines * fontMetrics().lineSpacing() + 2 * kDocumentMargin)) +
                       contentsMargins().top() + contentsMargins().bottom();
    setFixedHeight(height);
}

void PromptField::applyPalette()
{
    const ThemePalette &palette = m_theme.palette();
    QPalette colours = this->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, palette.text);
    colours.setColor(QPalette::PlaceholderText, palette.textMuted);
    colours.setColor(QPalette::Highlight, palette.accent);
    setPalette(colours);
}

bool PromptField::composing() const
{
    const QTextLayout *layout = textCursor().block().layout();
    return layout && !layout->preeditAreaText().isEmpty();
}

bool PromptField::takeKey(QKeyEvent *event)
{
    const bool paletteShown = slashPaletteShown(m_state);
    const int key = event->key();

    if ((key == Qt::Key_Up || key == Qt::Key_Down) && plain(event)) {
        const int step = key == Qt::Key_Up ? -1 : 1;
        if (paletteShown) {
            m_state.slashMenuMove(step);
            return true;
        }
        // In a text of several lines the arrows move the caret.
        if (m_localDraft.contains(u'\n'))
            return false;
        return step < 0 ? m_state.recallPreviousPrompt() : m_state.recallNextPrompt();
    }
    if (key == Qt::Key_Tab && event->modifiers() == Qt::NoModifier) {
        if (!paletteShown)
            return false;
        m_state.insertSelectedSlash();
        return true;
    }
    if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (!paletteShown)
            return false;
        m_state.slashMenuDismissed = true;
        return true;
    }
    if (isReturn(event)) {
        if (composing())
            return false;
        if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
            textCursor().insertText(QStringLiteral("\n"));
            return true;
        }
        if (!plain(event))
            return false;
        if (paletteShown) {
            m_state.executeSelectedSlash();
            return true;
        }
        // Nothing to send: neither a send nor a stop of the running reply.
        if (blank(m_localDraft) && m_state.pendingAttachments().isEmpty())
            return true;
        m_state.send();
        return true;
    }
    return false;
}

bool PromptField::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // While the palette shows, Escape closes it rather than reaching the
        // window's Escape (which would stop a running reply).
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && slashPaletteShown(m_state)) {
            event->accept();
            return true;
        }
    }
    // Tab moves the focus in QWidget::event, before keyPressEvent sees it.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Tab) {
        if (takeKey(static_cast<QKeyEvent *>(event))) {
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void PromptField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Tab && takeKey(event)) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace qelt
