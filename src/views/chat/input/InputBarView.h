#pragma once

#include "theme/Spacing.h"
#include "views/ViewContext.h"
#include "views/chat/input/CardShadow.h"

#include <QList>
#include <QUuid>
#include <QWidget>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QGridLayout;
class QToolButton;

namespace qelt {

class AttachmentChip;
class CircleButton;
class ModePicker;
class ModelMenuButton;
class PromptField;
class RoundedCard;
class SlashPalette;

// The prompt entry at the foot of the chat pane: the slash palette while it
// shows, above a card holding the mode picker, the detected category, web
// search and scroll-to-bottom; the attachments; and the attach button, the
// prompt, the model menu and Send or Stop. Everything it shows is the
// state's, apart from the prompt's working copy.
class InputBarView final : public QWidget
{
    Q_OBJECT

public:
    // Room around the card for its shadow: the chat pane's margins count
    // from the card, not from this view.
    static constexpr int kShadowSide = 12;
    static constexpr int kBottomMargin = spacing::kGroup;
    // The prompt's least width beside the model menu; narrower, the menu
    // and Send move under it.
    static constexpr int kPromptLeastWidth = 120;
    static constexpr int kCardPadding = spacing::kScreen;
    // Narrower than this, the card's side padding shrinks to kCompactPadding.
    static constexpr int kCompactWidth = 300;
    static constexpr int kCompactPadding = spacing::kGroup;

    explicit InputBarView(const ViewContext &context, QWidget *parent = nullptr);

    RoundedCard *card() const { return m_card; }
    SlashPalette *slashPalette() const { return m_palette; }
    PromptField *prompt() const { return m_prompt; }
    ModePicker *modePicker() const { return m_mode; }
    ModelMenuButton *modelMenu() const { return m_model; }
    CircleButton *sendButton() const { return m_send; }
    CircleButton *stopButton() const { return m_stop; }
    QList<AttachmentChip *> attachmentChips() const { return m_chips; }
    QWidget *scrollToBottomButton() const;
    bool trailingIsBelowPrompt() const { return m_trailingBelow; }

    // The scroll-to-bottom button shows only while the transcript can scroll.
    void setScrollToBottomShown(bool shown);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildControlRow();
    QWidget *buildEntryRow();
    void placeTrailing(int rowWidth);
    void followDraft();
    void followSend();
    void followAnalysis();
    void followSendButton();
    void followAttachments();
    void applyPalette();

    ViewContext m_context;
    SlashPalette *m_palette;
    RoundedCard *m_card;
    ModePicker *m_mode = nullptr;
    QLabel *m_category = nullptr;
    QCheckBox *m_web = nullptr;
    CircleButton *m_scroll = nullptr;
    QWidget *m_controlRow = nullptr;
    QGridLayout *m_entryItems = nullptr;
    QWidget *m_trailing = nullptr;
    bool m_trailingBelow = false;
    QScrollArea *m_attachmentRow = nullptr;
    QHBoxLayout *m_chipRow = nullptr;
    QList<AttachmentChip *> m_chips;
    QList<QUuid> m_chipIDs;
    QToolButton *m_attach = nullptr;
    PromptField *m_prompt = nullptr;
    ModelMenuButton *m_model = nullptr;
    CircleButton *m_send = nullptr;
    CircleButton *m_stop = nullptr;
    CardShadow m_cardShadow;
    CardShadow m_paletteShadow;
};

} // namespace qelt
