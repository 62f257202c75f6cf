#include "views/chat/input/InputBarView.h"

#include "models/appstate/AppState.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/chat/input/AttachmentChip.h"
#include "views/chat/input/CircleButton.h"
#include "views/chat/input/ModePicker.h"
#include "views/chat/input/ModelMenuButton.h"
#include "views/chat/input/PromptField.h"
#include "views/chat/input/SlashPalette.h"
#include "views/kit/RoundedCard.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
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
    return QColor::fromRgbF(0, 0, 0, palette.colorScheme == ColorScheme::dark ? 0.35f : float(lightOpacity));
}

} // namespace

InputBarView::InputBarView(const ViewContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_palette(new SlashPalette(context.state, context.theme, this)),
      m_card(new RoundedCard(context.theme, this)), m_cardShadow(kCardRadius, kShadowBlur, kShadowOffset),
      m_paletteShadow(SlashPalette::kCornerRadius, kShadowBlur, kShadowOffset)
{
    setObjectName(QStringLiteral("inputBar"));
    setAccessibleName(QStringLiteral("Input bar"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_card->setObjectName(QStringLiteral("input.card"));
    m_card->setFill(&ThemePalette::inputFill);
    m_card->setStroke(&ThemePalette::hairline);
    m_card->setCornerRadius(kCardRadius);
    auto *cardColumn = new QVBoxLayout(m_card);
    cardColumn->setContentsMargins(16, 12, 16, 12);
    cardColumn->setSpacing(8);
    cardColumn->addWidget(buildControlRow());

    m_attachmentRow = new QScrollArea(m_card);
    m_attachmentRow->setObjectName(QStringLiteral("input.attachments"));
    m_attachmentRow->setAccessibleName(QStringLiteral("Attachments"));
    m_attachmentRow->setFrameShape(QFrame::NoFrame);
    m_attachmentRow->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_attachmentRow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_attachmentRow->setWidgetResizable(true);
    m_attachmentRow->viewport()->setAutoFillBackground(false);
    auto *chips = new QWidget(m_attachmentRow);
    chips->setAutoFillBackground(false);
    m_chipRow = new QHBoxLayout(chips);
    m_chipRow->setContentsMargins(0, 0, 0, 0);
    m_chipRow->setSpacing(8);
    m_chipRow->addStretch(1);
    m_attachmentRow->setWidget(chips);
    // The scroll area paints its content's background; the card shows through.
    chips->setAutoFillBackground(false);
    m_attachmentRow->hide();
    cardColumn->addWidget(m_attachmentRow);
    cardColumn->addWidget(buildEntryRow());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kShadowSide, 0, kShadowSide, kBottomMargin);
    column->setSpacing(8);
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
    auto *row = new QWidget(m_card);
    row->setObjectName(QStringLiteral("input.controlRow"));
    auto *layers = new QGridLayout(row);
    layers->setContentsMargins(0, 0, 0, 0);

    auto *items = new QHBoxLayout;
    items->setSpacing(10);
    m_mode = new ModePicker(state, m_context.theme, row);
    items->addWidget(m_mode, 0, Qt::AlignVCenter);

    m_category = new QLabel(row);
    m_category->setObjectName(QStringLiteral("input.category"));
    m_category->setTextFormat(Qt::PlainText);
    m_category->setFont(QELTTheme::captionFont());
    m_category->setToolTip(QStringLiteral("Detected prompt category"));
    items->addWidget(m_category, 0, Qt::AlignVCenter);

    m_web = new QCheckBox(QStringLiteral("Web"), row);
    m_web->setObjectName(QStringLiteral("input.web"));
    m_web->setFont(QELTTheme::captionFont());
    m_web->setToolTip(QStringLiteral("Enable OpenRouter live web search for this send"));
    connect(m_web, &QCheckBox::toggled, this, [&state](bool on) { state.webSearchEnabled = on; });
    items->addWidget(m_web, 0, Qt::AlignVCenter);
    items->addStretch(1);
    layers->addLayout(items, 0, 0);

    // The upper layer: centred over the row, whatever the row holds.
    m_scroll = new CircleButton(m_context.theme, QStringLiteral("arrow.down"), 12, {&ThemePalette::accentStrong},
                                {&ThemePalette::background}, row);
    m_scroll->setObjectName(QStringLiteral("input.scrollToBottom"));
    m_scroll->setAccessibleName(QStringLiteral("Scroll to bottom"));
    m_scroll->setToolTip(QStringLiteral("Scroll to the latest message"));
    connect(m_scroll, &QAbstractButton::clicked, this,
            [&state] { state.scrollMessagesToBottomToken = state.scrollMessagesToBottomToken() + 1; });
    layers->addWidget(m_scroll, 0, 0, Qt::AlignCenter);
    return row;
}

QWidget *InputBarView::buildEntryRow()
{
    AppState &state = m_context.state;
    auto *row = new QWidget(m_card);
    row->setObjectName(QStringLiteral("input.entryRow"));
    auto *items = new QHBoxLayout(row);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(10);

    m_attach = new QToolButton(row);
    m_attach->setObjectName(QStringLiteral("input.attach"));
    m_attach->setAccessibleName(QStringLiteral("Attach images or files"));
    m_attach->setToolTip(QStringLiteral("Attach images or files"));
    m_attach->setAutoRaise(true);
    m_attach->setCursor(Qt::PointingHandCursor);
    m_attach->setIconSize(QSize(16, 16));
    connect(m_attach, &QToolButton::clicked, this, [&state] { state.attachFiles(); });
    items->addWidget(m_attach, 0, Qt::AlignBottom);

    m_prompt = new PromptField(state, m_context.theme, row);
    items->addWidget(m_prompt, 1, Qt::AlignBottom);

    auto *trailing = new QHBoxLayout;
    trailing->setSpacing(8);
    m_model = new ModelMenuButton(m_context, m_card, row);
    trailing->addWidget(m_model, 0, Qt::AlignBottom);
    m_send = new CircleButton(m_context.theme, QStringLiteral("arrow.up"), 12, {&ThemePalette::accentStrong},
                              {&ThemePalette::background}, row);
    m_send->setObjectName(QStringLiteral("input.send"));
    m_send->setAccessibleName(QStringLiteral("Send"));
    m_send->setToolTip(QStringLiteral("Send"));
    connect(m_send, &QAbstractButton::clicked, this, [&state] { state.send(); });
    trailing->addWidget(m_send, 0, Qt::AlignBottom);
    m_stop = new CircleButton(m_context.theme, QStringLiteral("stop.fill"), 10, {&ThemePalette::danger},
                              {Qt::white}, row);
    m_stop->setObjectName(QStringLiteral("input.stop"));
    m_stop->setAccessibleName(QStringLiteral("Stop generation"));
    m_stop->setToolTip(QStringLiteral("Stop generation"));
    // Escape reaches the same call through the window's one Escape handler.
    connect(m_stop, &QAbstractButton::clicked, this, [&state] { state.stopGeneration(); });
    trailing->addWidget(m_stop, 0, Qt::AlignBottom);
    items->addLayout(trailing);
    return row;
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
