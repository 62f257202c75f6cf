#include "views/chat/transcript/MessageBubble.h"

#include "models/appstate/AppState.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/desktop/Clipboard.h"
#include "views/chat/transcript/AssistantMarkdownContent.h"
#include "views/chat/transcript/TranscriptText.h"
#include "views/chat/transcript/UserPromptRow.h"
#include "views/kit/DigitFont.h"
#include "views/kit/ElidedLabel.h"
#include "views/kit/QELTLogoAvatar.h"
#include "views/kit/QELTLogoPalette.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace qelt {

namespace {

QFont costFont()
{
    QFont font = QELTTheme::captionFont();
    font.setWeight(QFont::DemiBold);
    return tabularDigitFont(font);
}

} // namespace

MessageBubble::MessageBubble(const ViewContext &context, CopiedFlags &copied, const ChatMessage &message,
                             const Look &look, QWidget *parent)
    : QWidget(parent), m_context(context), m_copied(copied), m_message(message), m_look(look),
      m_role(new ElidedLabel(context.theme, {}, this))
{
    setObjectName(QStringLiteral("messageBubble"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    const bool assistant = message.role == ChatMessage::Role::assistant;
    const bool user = message.role == ChatMessage::Role::user;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kBodySpacing);
    auto *header = new QHBoxLayout;
    header->setSpacing(kHeaderSpacing);
    column->addLayout(header);

    if (assistant) {
        m_avatar = new QELTLogoAvatar(look.waiting, QELTLogoPalette::gold(), kAvatarSize, this);
        m_avatar->setObjectName(QStringLiteral("bubble.avatar"));
        header->addWidget(m_avatar, 0, Qt::AlignVCenter);
    }
    m_role->setObjectName(QStringLiteral("bubble.role"));
    m_role->setFont(QELTTheme::captionFont());
    m_role->setColor(&ThemePalette::accent);
    m_role->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    header->addWidget(m_role, 0, Qt::AlignVCenter);
    header->addStretch(1);
    if (assistant) {
        m_copy = new QToolButton(this);
        m_copy->setObjectName(QStringLiteral("bubble.copy"));
        m_copy->setAutoRaise(true);
        m_copy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_copy->setFont(QELTTheme::captionFont());
        m_copy->setToolTip(QStringLiteral("Copy response to clipboard"));
        m_copy->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        connect(m_copy, &QToolButton::clicked, this, &MessageBubble::copy);
        copied.onChanged(this, [this](const QUuid &id) {
            if (id == m_message.id)
                applyCopyLook();
        });
        connect(&context.theme, &ThemeStore::paletteChanged, this, &MessageBubble::applyCopyLook);
        header->addWidget(m_copy, 0, Qt::AlignVCenter);
    }

    if (user) {
        m_userRow = new UserPromptRow(context.theme, this);
        connect(m_userRow, &UserPromptRow::reuseRequested, this,
                [this] { m_context.state.reusePrompt(m_message.content); });
        column->addWidget(m_userRow);
    } else {
        auto *body = new QVBoxLayout;
        body->setContentsMargins(kReplyIndent, 0, 0, 0);
        body->setSpacing(spacing::kRow);
        m_content = new AssistantMarkdownContent(context.theme, {}, &ThemePalette::assistantText, false, this);
        m_content->setReplyMedia(context.replyMedia);
        // A long reply shows without laying out all of it first, and is
        // formatted over a few turns, the streamed text shown until then.
        m_content->setPacedLayout(true);
        m_content->setFormatOnLaterTurns(true);
        m_content->setShowWhenFormatted(true);
        m_cost = new TranscriptText(context.theme, &ThemePalette::costFooter, costFont(), this);
        m_cost->setObjectName(QStringLiteral("bubble.cost"));
        body->addWidget(m_content);
        body->addWidget(m_cost);
        column->addLayout(body);
    }
    m_message.content = QStringLiteral("\x01"); // differs from any stored text, so all is set below
    setMessage(message, look);
}

QString MessageBubble::displayText(const ChatMessage &message, bool waiting, GenerationPhase phase)
{
    return shownText(ChatMessage::stripActualCostFooter(message.content), waiting, phase);
}

QString MessageBubble::shownText(const QString &stripped, bool waiting, GenerationPhase phase)
{
    if (!stripped.isEmpty() || !waiting)
        return stripped;
    return phase == GenerationPhase::streaming ? QStringLiteral("…") : QStringLiteral("Thinking…");
}

QString MessageBubble::costLine(const QString &content)
{
    const std::optional<double> cost = ChatMessage::actualCostUsd(content);
    if (!cost)
        return {};
    const std::optional<ChatMessage::TokenCounts> tokens = ChatMessage::actualTokenCounts(content);
    return ChatMessage::formatActualCostLabel(*cost, ChatMessage::actualModelLeaf(content),
                                              tokens ? std::optional(tokens->input) : std::nullopt,
                                              tokens ? std::optional(tokens->output) : std::nullopt);
}

void MessageBubble::setMessage(const ChatMessage &message, const Look &look)
{
    const bool contentChanged = message.content != m_message.content;
    if (!contentChanged && look == m_look && message.id == m_message.id)
        return;
    const bool user = message.role == ChatMessage::Role::user;
    // A change of look alone (the send ended) keeps the text: a long reply is
    // not copied again.
    if (contentChanged)
        m_stripped = ChatMessage::stripActualCostFooter(message.content);
    m_message = message;
    m_look = look;

    const QString role = user ? look.userLabel : QStringLiteral("QELT");
    if (role != m_role->fullText())
        m_role->setFullText(role);
    if (m_avatar)
        m_avatar->setAnimated(look.waiting);
    if (m_copy) {
        m_copy->setVisible(!message.content.isEmpty());
        applyCopyLook();
    }
    if (m_userRow) {
        m_userRow->setText(message.content);
        return;
    }
    const QString shown = shownText(m_stripped, look.waiting, look.phase);
    // Showing a widget lays it out at the size it has then: shown before its
    // rows are set, the text is first laid out at the width it is given.
    if (!shown.isEmpty())
        m_content->setVisible(true);
    m_content->setMessage(message.id, shown, look.waiting);
    if (shown.isEmpty())
        m_content->setVisible(false);
    if (contentChanged) {
        const QString cost = costLine(message.content);
        m_cost->setPlainText(cost);
        m_cost->setVisible(!cost.isEmpty());
    }
}

void MessageBubble::copy()
{
    m_context.clipboard.setText(m_message.content);
    m_copied.press(m_message.id);
}

void MessageBubble::applyCopyLook()
{
    const bool copied = m_copied.isSet(m_message.id);
    const QColor muted = m_context.theme.palette().textMuted;
    m_copy->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    m_copy->setIcon(symbolIcon(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), muted));
    QPalette colours = m_copy->palette();
    colours.setColor(QPalette::ButtonText, muted);
    m_copy->setPalette(colours);
}

} // namespace qelt
