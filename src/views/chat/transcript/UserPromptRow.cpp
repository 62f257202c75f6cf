#include "views/chat/transcript/UserPromptRow.h"

#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/chat/transcript/FormattedTextBlock.h"
#include "views/chat/transcript/TranscriptText.h"
#include "views/chat/transcript/UnbrokenRuns.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace qelt {

namespace {

constexpr int kReuseIconSize = 13;
constexpr qsizetype kMaxRunChars = 2000;

bool isClick(QPoint from, QPoint to)
{
    return (to - from).manhattanLength() < QApplication::startDragDistance();
}

} // namespace

UserPromptRow::UserPromptRow(const ThemeStore &theme, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_textColumn(new QVBoxLayout),
      m_text(new TranscriptText(theme, &ThemePalette::text, QELTTheme::bodyFont(), this)), m_reuse(new QToolButton(this))
{
    setObjectName(QStringLiteral("bubble.userRow"));
    setToolTip(QStringLiteral("Click or use ↓ to reuse this prompt"));
    setAttribute(Qt::WA_Hover);
    m_textColumn->setContentsMargins(0, 0, 0, 0);
    m_textColumn->setSpacing(0);
    m_text->setObjectName(QStringLiteral("bubble.userText"));
    m_text->installEventFilter(this);
    m_textColumn->addWidget(m_text);

    m_reuse->setObjectName(QStringLiteral("bubble.reuse"));
    m_reuse->setAutoRaise(true);
    m_reuse->setIconSize(QSize(kReuseIconSize, kReuseIconSize));
    m_reuse->setToolTip(QStringLiteral("Reuse this prompt in the entry field"));
    m_reuse->setAccessibleName(QStringLiteral("Reuse prompt"));
    m_reuse->setFocusPolicy(Qt::NoFocus);
    m_reuse->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    connect(m_reuse, &QToolButton::clicked, this, &UserPromptRow::reuseRequested);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing::kSmall);
    row->addLayout(m_textColumn, 1);
    row->addWidget(m_reuse, 0, Qt::AlignTop);
    setHovered(false);
    connect(&theme, &ThemeStore::paletteChanged, this, &UserPromptRow::applyIcon);
}

void UserPromptRow::setText(const QString &text)
{
    if (!hasUnbrokenRun(text, kMaxRunChars)) {
        m_text->setPlainText(text);
        m_text->show();
        delete m_runText;
        m_runText = nullptr;
        return;
    }
    if (!m_runText) {
        m_runText = new FormattedTextBlock(m_theme, &ThemePalette::text, this);
        m_runText->setObjectName(QStringLiteral("bubble.userText"));
        m_runText->viewport()->installEventFilter(this);
        m_textColumn->addWidget(m_runText);
    }
    QList<FormattedReply::Line> lines;
    for (const QString &line : text.split(u'\n')) {
        AssistantReadableText::TextRun run;
        run.text = line;
        lines.append(line.isEmpty() ? FormattedReply::Line{} : FormattedReply::Line{run});
    }
    m_runText->setLines(lines);
    m_text->setPlainText(QString());
    m_text->hide();
}

QString UserPromptRow::shownText() const
{
    return m_runText ? m_runText->shownLines().join(u'\n') : m_text->text();
}

bool UserPromptRow::hasSelectedText() const
{
    return m_runText ? m_runText->textCursor().hasSelection() : m_text->hasSelectedText();
}

void UserPromptRow::setHovered(bool hovered)
{
    m_hovered = hovered;
    // Invisible and out of the way of clicks until the pointer is over the row.
    m_reuse->setEnabled(hovered);
    m_reuse->setAttribute(Qt::WA_TransparentForMouseEvents, !hovered);
    applyIcon();
}

void UserPromptRow::applyIcon()
{
    m_reuse->setIcon(m_hovered ? symbolIcon(QStringLiteral("arrow.down.circle.fill"), m_theme.palette().accent)
                               : QIcon());
}

void UserPromptRow::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

void UserPromptRow::leaveEvent(QEvent *event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void UserPromptRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_pressAt = event->position().toPoint();
    }
    event->accept();
}

void UserPromptRow::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        emit reuseRequested();
    event->accept();
}

bool UserPromptRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_text || (m_runText && watched == m_runText->viewport())) {
        // The selectable text takes the mouse itself; a press and release in
        // place that left nothing selected is a click on the row.
        if (event->type() == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton) {
                m_pressed = true;
                m_pressAt = mouse->globalPosition().toPoint();
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            const bool click = m_pressed && mouse->button() == Qt::LeftButton &&
                               isClick(m_pressAt, mouse->globalPosition().toPoint());
            m_pressed = false;
            if (click) {
                // Judged after the label has handled the release.
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (!hasSelectedText())
                            emit reuseRequested();
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qelt
