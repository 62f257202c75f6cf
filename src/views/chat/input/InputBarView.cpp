#include "views/chat/input/InputBarView.h"

#include "models/appstate/AppState.h"
#include "theme/FixedColours.h"
#include "theme/Spacing.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/chat/input/AttachmentChip.h"
#include "views/chat/input/CircleButton.h"
#include "views/chat/input/ModePicker.h"
#include "views/chat/input/ModelMenuButton.h"
#include "views/chat/input/PromptField.h"
#include "views/chat/input/SlashPalette.h"
#include "views/kit/FlowLayout.h"
#include "views/kit/RoundedCard.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qelt {

namespace {

constexpr int kShadowBlur = 12;
constexpr QPoint kShadowOffset(0, 4);
constexpr qreal kCardRadius = 14;

bool blank(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

QColor shadowColor(const ThemePalette &palette, qreal lightOpacity)
{
    return fixedcolour::shade(palette.colorScheme == ColorScheme::dark ? 0.35 : lightOpacity);
}

// The mode picker, category and "Web", wrapping onto further lines when the
// card is narrow, with the scroll-to-bottom button centred over them while
// that spot is clear of them, else in a place of its own after them.
class ControlRow final : public QWidget
{
public:
    static constexpr int kGap = spacing::kSmall; // kept between the button and a control

    explicit ControlRow(QWidget *parent)
        : QWidget(parent), m_flow(new FlowLayout(spacing::kGroup, spacing::kSmall, this))
    {
        m_flow->setContentsMargins(0, 0, 0, 0);
        m_slot = new QWidget(this);
        m_slot->setObjectName(QStringLiteral("input.scrollToBottomPlace"));
        m_slot->setFixedSize(CircleButton::kDiameter, CircleButton::kDiameter);
        m_slot->hide();
        // A parent layout asks the flow, not heightForWidth() below, for the
        // row's height: the least height keeps the button whole there too.
        setMinimumHeight(CircleButton::kDiameter);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void addControl(QWidget *control)
    {
        m_controls.append(control);
        m_flow->addWidget(control);
    }
    void setButton(QWidget *button)
    {
        m_button = button;
        m_flow->addWidget(m_slot);
        button->raise();
    }
    // Shown only while there is something to scroll.
    void setButtonWanted(bool wanted)
    {
        m_wanted = wanted;
        m_button->setVisible(wanted);
        place();
    }

    bool hasHeightForWidth() const override { return true; }
    // At least the button's height: it sits over the first line.
    int heightForWidth(int width) const override
    {
        return qMax(m_flow->heightForWidth(width), int(CircleButton::kDiameter));
    }
    QSize sizeHint() const override
    {
        const QSize flow = m_flow->sizeHint();
        return {flow.width(), qMax(flow.height(), int(CircleButton::kDiameter))};
    }

protected:
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
            place();
        return handled;
    }

private:
    void place()
    {
        if (!m_button || m_placing)
            return;
        m_placing = true;
        const QSize size(CircleButton::kDiameter, CircleButton::kDiameter);
        const int firstLine = m_controls.isEmpty() ? height() / 2 : m_controls.first()->geometry().center().y();
        const int top = qBound(0, firstLine - size.height() / 2, qMax(0, height() - size.height()));
        const QRect centred(QPoint((width() - size.width()) / 2, top), size);
        bool clear = true;
        for (const QWidget *control : std::as_const(m_controls)) {
            if (control->isVisibleTo(this)
                && control->geometry().adjusted(-kGap, 0, kGap, 0).intersects(centred))
                clear = false;
        }
        // The place of its own never moves the controls before it.
        const bool ownPlace = m_wanted && !clear;
        if (m_slot->isVisibleTo(this) != ownPlace) {
            m_slot->setVisible(ownPlace);
            m_flow->activate();
        }
        m_button->setGeometry(ownPlace ? m_slot->geometry() : centred);
        m_placing = false;
    }

    FlowLayout *m_flow;
    QList<QWidget *> m_controls;
    QWidget *m_slot;
    QWidget *m_button = nullptr;
    bool m_wanted = true;
    bool m_placing = false;
};

} // namespace

InputBarView::InputBarView(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_palette(new SlashPalette(context.state, context.theme, this)),
      m_card(new RoundedCard(context.theme, this)), m_cardShadow(kCardRadius, kShadowBlur, kShadowOffset),
      m_paletteShadow(SlashPalette::kCornerRadius, kShadowBlur, kShadowOffset)
{
    setObjectName(QStringLiteral("inputBar"));
    setAccessibleName(QStringLiteral("Input bar"));
    // As tall as its content at its width: its rows wrap in a narrow column.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    m_card->setObjectName(QStringLiteral("input.card"));
    m_card->setFill(&ThemePalette::inputFill);
    m_card->setStroke(&ThemePalette::hairline);
    m_card->setCornerRadius(kCardRadius);
    auto *cardColumn = new QVBoxLayout(m_card);
    cardColumn->setContentsMargins(kCardPadding, spacing::kCard, kCardPadding, spacing::kCard);
    cardColumn->setSpacing(spacing::kRow);
    cardColumn->addWidget(buildControlRow());

    m_attachmentRow = new QScrollArea(m_card);
    m_attachmentRow->setObjectName(QStringLiteral("input.attachments"));
    m_attachmentRow->setAccessibleName(QStringLiteral("Attachments"));
    m_attachmentRow->setFrameShape(QFrame::NoFrame);
    m_attachmentRow->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_attachmentRow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a stop itself: Tab reaches the chips, which scroll into view.
    m_attachmentRow->setFocusPolicy(Qt::NoFocus);
    m_attachmentRow->setWidgetResizable(true);
    m_attachmentRow->viewport()->setAutoFillBackground(false);
    auto *chips = new QWidget(m_attachmentRow);
    chips->setAutoFillBackground(false);
    m_chipRow = new QHBoxLayout(chips);
    m_chipRow->setContentsMargins(0, 0, 0, 0);
    m_chipRow->setSpacing(spacing::kRow);
    m_chipRow->addStretch(1);
    m_attachmentRow->setWidget(chips);
    // The scroll area paints its content's background; the card shows through.
    chips->setAutoFillBackground(false);
    m_attachmentRow->hide();
    cardColumn->addWidget(m_attachmentRow);
    cardColumn->addWidget(buildEntryRow());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kShadowSide, 0, kShadowSide, kBottomMargin);
    column->setSpacing(spacing::kRow);
    column->addWidget(m_palette, 0, Qt::AlignLeft);
    column->addWidget(m_card);
    m_palette->hide();

    const AppState &state = context.state;
    connect(&state, &AppState::draftChanged, this, &InputBarView::followDraft);
    connect(&state, &AppState::sendChanged, this, &InputBarView::followSend);
    connect(&state, &AppState::analysisChanged, this, &InputBarView::followAnalysis);
    connect(&state, &AppState::modelsChanged, m_mode, &ModePicker::follow);
    // Typing changes the draft without a signal of the state's.
    connect(m_prompt, &PromptField::localDraftChanged, this, &InputBarView::followDraft);
    connect(m_prompt, &PromptField::localDraftChanged, this, &InputBarView::followSendButton);
    connect(&context.theme, &ThemeStore::paletteChanged, this, &InputBarView::applyPalette);
    applyPalette();
    followDraft();
    followSend();
    followAnalysis();
}

QWidget *InputBarView::buildControlRow()
{
    AppState &state = m_context.state;
    auto *row = new ControlRow(m_card);
    row->setObjectName(QStringLiteral("input.controlRow"));
    m_controlRow = row;

    m_mode = new ModePicker(state, m_context.theme, row);
    row->addControl(m_mode);

    m_category = new QLabel(row);
    m_category->setObjectName(QStringLiteral("input.category"));
    m_category->setTextFormat(Qt::PlainText);
    m_category->setFont(QELTTheme::captionFont());
    m_category->setToolTip(QStringLiteral("Detected prompt category"));
    row->addControl(m_category);

    m_web = new QCheckBox(QStringLiteral("Web"), row);
    m_web->setObjectName(QStringLiteral("input.web"));
    m_web->setFont(QELTTheme::captionFont());
    m_web->setToolTip(QStringLiteral("Enable OpenRouter live web search for this send"));
    connect(m_web, &QCheckBox::toggled, this, [&state](bool on) { state.webSearchEnabled = on; });
    row->addControl(m_web);

    m_scroll = new CircleButton(m_context.theme, QStringLiteral("arrow.down"), 12, {&ThemePalette::accentStrong},
                                {&ThemePalette::background}, row);
    m_scroll->setObjectName(QStringLiteral("input.scrollToBottom"));
    m_scroll->setAccessibleName(QStringLiteral("Scroll to bottom"));
    m_scroll->setToolTip(QStringLiteral("Scroll to the latest message"));
    connect(m_scroll, &QAbstractButton::clicked, this,
            [&state] { state.scrollMessagesToBottomToken = state.scrollMessagesToBottomToken() + 1; });
    row->setButton(m_scroll);
    return row;
}

QWidget *InputBarView::scrollToBottomButton() const
{
    return m_scroll;
}

void InputBarView::setScrollToBottomShown(bool shown)
{
    static_cast<ControlRow *>(m_controlRow)->setButtonWanted(shown);
}

QWidget *InputBarView::buildEntryRow()
{
    AppState &state = m_context.state;
    auto *row = new QWidget(m_card);
    row->setObjectName(QStringLiteral("input.entryRow"));
    m_entryItems = new QGridLayout(row);
    m_entryItems->setContentsMargins(0, 0, 0, 0);
    m_entryItems->setHorizontalSpacing(spacing::kGroup);
    m_entryItems->setVerticalSpacing(spacing::kRow);
    m_entryItems->setColumnStretch(1, 1);

    m_attach = new QToolButton(row);
    m_attach->setObjectName(QStringLiteral("input.attach"));
    m_attach->setAccessibleName(QStringLiteral("Attach images or files"));
    m_attach->setToolTip(QStringLiteral("Attach images or files"));
    m_attach->setAutoRaise(true);
    m_attach->setCursor(Qt::PointingHandCursor);
    m_attach->setIconSize(QSize(16, 16));
    connect(m_attach, &QToolButton::clicked, this, [&state] { state.attachFiles(); });
    m_entryItems->addWidget(m_attach, 0, 0, Qt::AlignBottom);

    m_prompt = new PromptField(state, m_context.theme, row);
    // The model menu gives way first: the prompt keeps room for a few words.
    m_prompt->setMinimumWidth(kPromptLeastWidth);
    m_entryItems->addWidget(m_prompt, 0, 1, Qt::AlignBottom);

    m_trailing = new QWidget(row);
    m_trailing->setObjectName(QStringLiteral("input.trailing"));
    auto *trailing = new QHBoxLayout(m_trailing);
    trailing->setContentsMargins(0, 0, 0, 0);
    trailing->setSpacing(spacing::kRow);
    m_model = new ModelMenuButton(m_context, m_card, m_trailing);
    trailing->addWidget(m_model, 1, Qt::AlignBottom);
    m_send = new CircleButton(m_context.theme, QStringLiteral("arrow.up"), 12, {&ThemePalette::accentStrong},
                              {&ThemePalette::background}, m_trailing);
    m_send->setObjectName(QStringLiteral("input.send"));
    m_send->setAccessibleName(QStringLiteral("Send"));
    m_send->setToolTip(QStringLiteral("Send"));
    connect(m_send, &QAbstractButton::clicked, this, [&state] { state.send(); });
    trailing->addWidget(m_send, 0, Qt::AlignBottom);
    m_stop = new CircleButton(m_context.theme, QStringLiteral("stop.fill"), 10, {&ThemePalette::danger},
                              {Qt::white}, m_trailing);
    m_stop->setObjectName(QStringLiteral("input.stop"));
    m_stop->setAccessibleName(QStringLiteral("Stop generation"));
    m_stop->setToolTip(QStringLiteral("Stop generation"));
    // Escape reaches the same call through the window's one Escape handler.
    connect(m_stop, &QAbstractButton::clicked, this, [&state] { state.stopGeneration(); });
    trailing->addWidget(m_stop, 0, Qt::AlignBottom);
    m_entryItems->addWidget(m_trailing, 0, 2, Qt::AlignBottom);
    row->installEventFilter(this);
    return row;
}

void InputBarView::placeTrailing(int rowWidth)
{
    // Too narrow for the prompt's least width between the attach button and
    // the model menu at its least: the prompt takes the whole line, with
    // the attach button under it on the left and the model menu and Send on
    // the right.
    const int spacing = m_entryItems->horizontalSpacing();
    const int beside = m_attach->sizeHint().width() + spacing + kPromptLeastWidth + spacing
                       + m_trailing->minimumSizeHint().width();
    const bool below = rowWidth < beside;
    if (below == m_trailingBelow)
        return;
    m_trailingBelow = below;
    for (QWidget *item : {static_cast<QWidget *>(m_attach), static_cast<QWidget *>(m_prompt), m_trailing})
        m_entryItems->removeWidget(item);
    if (below) {
        m_entryItems->addWidget(m_prompt, 0, 0, 1, 3, Qt::AlignBottom);
        m_entryItems->addWidget(m_attach, 1, 0, Qt::AlignLeft | Qt::AlignBottom);
        m_entryItems->addWidget(m_trailing, 1, 1, 1, 2, Qt::AlignRight | Qt::AlignBottom);
    } else {
        m_entryItems->addWidget(m_attach, 0, 0, Qt::AlignBottom);
        m_entryItems->addWidget(m_prompt, 0, 1, Qt::AlignBottom);
        m_entryItems->addWidget(m_trailing, 0, 2, Qt::AlignBottom);
    }
    // Tab follows the lines: the prompt first once it has a line of its own.
    if (below)
        setTabOrder(m_prompt, m_attach);
    else
        setTabOrder(m_attach, m_prompt);
}

void InputBarView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A narrow card keeps less padding, so its controls keep their room.
    const int side = width() < kCompactWidth ? kCompactPadding : kCardPadding;
    QLayout *column = m_card->layout();
    if (column->contentsMargins().left() != side)
        column->setContentsMargins(side, spacing::kCard, side, spacing::kCard);
}

bool InputBarView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched == m_prompt->parentWidget())
        placeTrailing(static_cast<QWidget *>(watched)->width());
    return QWidget::eventFilter(watched, event);
}

void InputBarView::followDraft()
{
    m_palette->follow();
    const bool shown = !m_palette->rows().isEmpty();
    if (shown != m_palette->isVisibleTo(this)) {
        m_palette->setVisible(shown);
        update();
    }
}

void InputBarView::followSend()
{
    const AppState &state = m_context.state;
    if (m_web->isChecked() != state.webSearchEnabled()) {
        const QSignalBlocker quiet(m_web);
        m_web->setChecked(state.webSearchEnabled());
    }
    const bool sending = state.isSending();
    if (m_stop->isVisibleTo(this) != sending || m_send->isVisibleTo(this) == sending) {
        const bool focused = m_send->hasFocus() || m_stop->hasFocus();
        m_send->setVisible(!sending);
        m_stop->setVisible(sending);
        if (focused)
            (sending ? m_stop : m_send)->setFocus();
    }
    followAttachments();
    followSendButton();
}

void InputBarView::followAnalysis()
{
    const AppState &state = m_context.state;
    const bool shown = state.preview() && state.analysisStatus().kind == AnalysisStatus::Kind::ready;
    if (shown)
        m_category->setText(title(state.preview()->classification.primary).toUpper());
    m_category->setVisible(shown);
}

void InputBarView::followSendButton()
{
    const QString &text = m_prompt->localDraft();
    const bool noFiles = m_context.state.pendingAttachments().isEmpty();
    m_send->setEnabled(!(noFiles && blank(text)));
    m_send->setOpacity(noFiles && text.isEmpty() ? 0.5 : 1.0);
}

void InputBarView::followAttachments()
{
    const QList<PendingAttachment> &attachments = m_context.state.pendingAttachments();
    QList<QUuid> ids;
    ids.reserve(attachments.size());
    for (const PendingAttachment &attachment : attachments)
        ids.append(attachment.id);
    if (ids == m_chipIDs)
        return;
    m_chipIDs = ids;
    qDeleteAll(m_chips);
    m_chips.clear();
    for (const PendingAttachment &attachment : attachments) {
        auto *chip = new AttachmentChip(m_context.state, m_context.theme, attachment, m_attachmentRow->widget());
        m_chipRow->insertWidget(m_chipRow->count() - 1, chip, 0, Qt::AlignVCenter);
        m_chips.append(chip);
    }
    // New chips join the end of the focus chain; Tab reaches them between
    // the controls above (the button last: it never reads before them) and
    // the prompt below, as they show.
    QWidget *previous = m_scroll;
    for (AttachmentChip *chip : std::as_const(m_chips)) {
        setTabOrder(previous, chip->removeButton());
        previous = chip->removeButton();
    }
    if (!m_chips.isEmpty())
        m_attachmentRow->setFixedHeight(m_chips.first()->sizeHint().height());
    m_attachmentRow->setVisible(!m_chips.isEmpty());
}

void InputBarView::applyPalette()
{
    const ThemePalette &palette = m_context.theme.palette();
    m_attach->setIcon(symbolIcon(QStringLiteral("paperclip"), palette.textMuted));
    QPalette colours = m_category->palette();
    colours.setColor(QPalette::WindowText, palette.accent);
    m_category->setPalette(colours);
    update();
}

void InputBarView::paintEvent(QPaintEvent *)
{
    const ThemePalette &palette = m_context.theme.palette();
    QPainter painter(this);
    if (m_palette->isVisible())
        m_paletteShadow.paint(painter, m_palette->geometry(), shadowColor(palette, 0.1), devicePixelRatioF());
    m_cardShadow.paint(painter, m_card->geometry(), shadowColor(palette, 0.08), devicePixelRatioF());
}

} // namespace qelt
