#pragma once

#include "models/ChatMessage.h"
#include "models/appstate/StateTypes.h"
#include "theme/Spacing.h"
#include "views/ViewContext.h"
#include "views/kit/TransientFlags.h"

#include <QUuid>
#include <QWidget>

class QLabel;
class QToolButton;

namespace qelt {

class AssistantMarkdownContent;
class ElidedLabel;
class QELTLogoAvatar;
class TranscriptText;
class UserPromptRow;

// Which replies show "Copied" now, kept by message id so that the flag
// outlives the bubble widget that was pressed.
using CopiedFlags = TransientFlags<QUuid>;

// One message of the transcript: a header (avatar, role label, Copy) over
// the prompt as stored, or over the reply with its cost line.
class MessageBubble final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeaderSpacing = spacing::kRow;
    static constexpr int kBodySpacing = spacing::kSmall;
    static constexpr int kAvatarSize = 18;
    // The reply starts under the name, past the avatar and its gap.
    static constexpr int kReplyIndent = kAvatarSize + kHeaderSpacing;

    // What a bubble shows besides the message.
    struct Look
    {
        bool waiting = false; // the pending reply while a send runs
        GenerationPhase phase = GenerationPhase::idle;
        QString userLabel;
        bool operator==(const Look &) const = default;
    };

    MessageBubble(const ViewContext &context, CopiedFlags &copied, const ChatMessage &message, const Look &look,
                  QWidget *parent = nullptr);

    // Same role; changes only what differs.
    void setMessage(const ChatMessage &message, const Look &look);
    const ChatMessage &message() const { return m_message; }
    const Look &look() const { return m_look; }

    // The reply text without its cost footer; the placeholder for the
    // pending reply while that is empty.
    static QString displayText(const ChatMessage &message, bool waiting, GenerationPhase phase);
    // The same from the text already without its cost footer.
    static QString shownText(const QString &stripped, bool waiting, GenerationPhase phase);
    // The cost line, or empty when the stored text carries no cost.
    static QString costLine(const QString &content);

    QELTLogoAvatar *avatar() const { return m_avatar; }
    ElidedLabel *roleLabel() const { return m_role; }
    QToolButton *copyButton() const { return m_copy; }
    UserPromptRow *userRow() const { return m_userRow; }
    AssistantMarkdownContent *content() const { return m_content; }
    TranscriptText *costLabel() const { return m_cost; }

private:
    void copy();
    void applyCopyLook();

    ViewContext m_context;
    CopiedFlags &m_copied;
    ChatMessage m_message;
    QString m_stripped; // m_message's text without its cost footer
    Look m_look;
    QELTLogoAvatar *m_avatar = nullptr;
    ElidedLabel *m_role;
    QToolButton *m_copy = nullptr;
    UserPromptRow *m_userRow = nullptr;
    AssistantMarkdownContent *m_content = nullptr;
    TranscriptText *m_cost = nullptr;
};

} // namespace qelt
