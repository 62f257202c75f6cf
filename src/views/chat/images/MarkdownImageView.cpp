#include "views/chat/images/MarkdownImageView.h"

#include "foundation/SaveFile.h"
#include "models/content/MessageContentParser.h"
#include "services/MessageImageFormat.h"
#include "services/ImageLoader.h"
#include "theme/SymbolIcons.h"
#include "theme/ThemeApplier.h"
#include "theme/ThemeStore.h"
#include "views/desktop/Clipboard.h"
#include "views/desktop/FileDialogs.h"
#include "views/chat/images/ImageDecoding.h"
#include "views/chat/images/LoadOnRequestRow.h"
#include "views/chat/images/RoundedImage.h"
#include "views/chat/transcript/TranscriptText.h"
#include "views/kit/AccessibleRole.h"
#include "views/kit/ElidedLabel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qelt {

namespace {

QToolButton *plainButton(const QString &objectName, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFont(QELTTheme::captionFont());
    button->setToolTip(toolTip);
    // The symbol at the caption's size, as a label in that font draws it.
    button->setIconSize(QSize(12, 12));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    return button;
}

} // namespace

MarkdownImageView::MarkdownImageView(const ThemeStore &theme, const MessageImageServices &services,
                                     const QString &urlString, const QString &alt, QWidget *parent)
    : QWidget(parent), m_theme(theme), m_services(services), m_urlString(urlString), m_alt(alt),
      m_caption(new TranscriptText(theme, &ThemePalette::textMuted, QELTTheme::captionFont(), this)),
      m_requestRow(new LoadOnRequestRow(theme, this)),
      m_imageView(new RoundedImage(this)), m_buttonRow(new QWidget(this)),
      m_copy(plainButton(QStringLiteral("image.copy"), QStringLiteral("Copy image to clipboard"), m_buttonRow)),
      m_save(plainButton(QStringLiteral("image.save"), QStringLiteral("Save image to a file"), m_buttonRow)),
      m_error(new ElidedLabel(theme, {}, m_buttonRow)),
      m_copyAction(new QAction(QStringLiteral("Copy Image"), m_imageView)),
      m_saveAction(new QAction(QStringLiteral("Save Image…"), m_imageView))
{
    setObjectName(QStringLiteral("markdownImage"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRowSpacing);

    m_caption->setObjectName(QStringLiteral("image.caption"));
    m_caption->setPlainText(alt.isEmpty() ? QStringLiteral("Loading image…") : alt);
    column->addWidget(m_caption);
    column->addWidget(m_requestRow);
    connect(m_requestRow, &LoadOnRequestRow::requested, this, &MarkdownImageView::loadOnRequest);

    m_imageView->setObjectName(QStringLiteral("image.picture"));
    setAccessibleRole(m_imageView, QAccessible::Graphic);
    m_imageView->setAccessibleName(alt.isEmpty() ? QStringLiteral("Generated image") : alt);
    m_imageView->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_imageView->addAction(m_copyAction);
    m_imageView->addAction(m_saveAction);
    connect(m_copyAction, &QAction::triggered, this, &MarkdownImageView::copyImage);
    connect(m_saveAction, &QAction::triggered, this, [this] { saveImage(); });
    column->addWidget(m_imageView);

    auto *row = new QHBoxLayout(m_buttonRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kButtonSpacing);
    m_save->setText(QStringLiteral("Save…"));
    m_save->setAccessibleName(QStringLiteral("Save…"));
    m_error->setObjectName(QStringLiteral("image.saveError"));
    m_error->setFont(QELTTheme::captionFont());
    m_error->setColor(&ThemePalette::danger);
    row->addWidget(m_copy, 0, Qt::AlignVCenter);
    row->addWidget(m_save, 0, Qt::AlignVCenter);
    // Its own width when there is room, cut off when there is not; the
    // buttons stay at the leading edge either way.
    row->addWidget(m_error, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addWidget(m_buttonRow);
    connect(m_copy, &QToolButton::clicked, this, &MarkdownImageView::copyImage);
    connect(m_save, &QToolButton::clicked, this, [this] { saveImage(); });

    if (ImageLoader *loader = m_services.loader) {
        connect(loader, &ImageLoader::allowedOnRequest, this, [this, loader] {
            if (m_awaitingRequest && loader->fetchWhen(m_urlString) == ReplyFetchPolicy::When::now)
                load();
        });
    }

    connect(&theme, &ThemeStore::paletteChanged, this, &MarkdownImageView::applyColors);
    applyColors();
    refresh();
}

void MarkdownImageView::setUrlString(const QString &urlString)
{
    if (urlString == m_urlString)
        return;
    m_urlString = urlString;
    if (m_loadStarted)
        load();
}

void MarkdownImageView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loadStarted)
        load();
}

void MarkdownImageView::loadOnRequest()
{
    // Every view of this URL that waits loads on the loader's signal, this
    // one included; one not shown yet loads when it is.
    if (m_services.loader)
        m_services.loader->allowOnRequest(m_urlString);
}

void MarkdownImageView::load()
{
    m_loadStarted = true;
    m_settled = false;
    m_awaitingRequest = false;
    const quint64 generation = ++m_generation;
    ImageLoader *loader = m_services.loader;
    if (!loader) {
        apply(std::nullopt, {});
        return;
    }
    if (loader->fetchWhen(m_urlString) == ReplyFetchPolicy::When::onRequest) {
        // Whatever was shown before belongs to another URL.
        m_image = {};
        m_imageData.reset();
        m_imageView->setImage({});
        m_copied = false;
        m_saveError.reset();
        m_awaitingRequest = true;
        m_requestRow->setUrl(m_urlString, MessageContentParser::isSvgLink(m_urlString)
                                              ? LoadOnRequestRow::Kind::drawing
                                              : LoadOnRequestRow::Kind::image);
        refresh();
        return;
    }
    // Kept at the size it is shown, decoded in a helper process; one decoded
    // before at this size shows at once, as a reopened session's pictures do.
    const QSize box = displayBox(devicePixelRatioF());
    PictureDecoder *decoder = loader->decoder();
    // One that took its helper to a limit before fails as it did then, at
    // once and without another helper.
    if (decoder->spentItsLimits(m_urlString)) {
        apply(std::nullopt, {});
        return;
    }
    if (const PictureDecoder::Result picture = decoder->cached(m_urlString, box)) {
        const std::optional<LoadedImageData> read = loader->cached(m_urlString);
        apply(read ? read->bytes : std::nullopt, toImage(*picture));
        if (!read) {
            // Save and Copy want the bytes as they came.
            loader->load(m_urlString, this, [this, generation](const LoadedImageData &result) {
                if (generation == m_generation && result.bytes && !m_image.isNull())
                    keepBytes(result.bytes);
            });
        }
        return;
    }
    loader->load(m_urlString, this, [this, generation, box, decoder](const LoadedImageData &result) {
        if (generation != m_generation)
            return;
        if (!result.bytes) {
            apply(std::nullopt, {});
            return;
        }
        decoder->decode(m_urlString, *result.bytes, box, this,
                        [this, generation, bytes = result.bytes](const PictureDecoder::Result &picture) {
                            if (generation == m_generation)
                                apply(bytes, picture ? toImage(*picture) : QImage());
                        });
    });
}

void MarkdownImageView::apply(const std::optional<QByteArray> &bytes, const QImage &image)
{
    m_image = image;
    keepBytes(bytes);
    m_copied = false;
    m_saveError.reset();
    m_settled = true;
    m_imageView->setImage(image);
    refresh();
    emit settled();
}

void MarkdownImageView::keepBytes(const std::optional<QByteArray> &bytes)
{
    m_imageData = bytes;
    // What the bytes turned out to be, never what the URL claims: a name
    // like "Alt.desktop" would make a saved picture something else.
    const QString decoded = m_image.isNull() || !bytes ? QString() : picturebytes::extension(picturebytes::sniff(*bytes));
    m_fileExtension = decoded.isEmpty() ? QStringLiteral("png") : decoded;
}

std::optional<QByteArray> MarkdownImageView::exportData() const
{
    if (m_imageData && !m_imageData->isEmpty())
        return m_imageData;
    if (m_image.isNull())
        return std::nullopt;
    QByteArray png = encodePng(m_image);
    if (png.isEmpty())
        return std::nullopt;
    return png;
}

void MarkdownImageView::copyImage()
{
    if (m_image.isNull())
        return;
    // Programs that read "image/png" expect PNG, whatever the reply carried.
    const bool png = m_imageData && startsWithPngSignature(*m_imageData);
    if (m_services.clipboard)
        m_services.clipboard->setPngImage(png ? *m_imageData : encodePng(m_image));
    m_copied = true;
    m_saveError.reset();
    refresh();
    // Each press resets on its own schedule; a later press does not extend it.
    QTimer::singleShot(kCopiedResetMs, this, [this] {
        m_copied = false;
        refresh();
    });
}

QCoro::Task<> MarkdownImageView::saveImage()
{
    if (m_saving)
        co_return;
    const std::optional<QByteArray> bytes = exportData();
    if (!bytes) {
        m_saveError = QStringLiteral("Could not export image");
        refresh();
        co_return;
    }
    m_saveError.reset();
    refresh();
    if (!m_services.fileDialogs)
        co_return;
    m_saving = true;
    QPointer<MarkdownImageView> self(this);
    const QString path = co_await m_services.fileDialogs->save(
        QStringLiteral("Save Image"), messageimage::suggestedFilename(m_alt, m_fileExtension),
        messageimage::contentTypes(m_fileExtension), QStringLiteral("Choose where to save the generated image."));
    if (!self)
        co_return;
    m_saving = false;
    if (path.isEmpty())
        co_return;
    if (!writeFileAtomically(path, *bytes)) {
        m_saveError = QStringLiteral("Save failed");
        refresh();
    }
}

void MarkdownImageView::refresh()
{
    const bool shown = !m_image.isNull();
    m_caption->setVisible(!shown && !m_awaitingRequest);
    m_requestRow->setVisible(m_awaitingRequest);
    m_imageView->setVisible(shown);
    m_buttonRow->setVisible(shown);
    m_copyAction->setEnabled(shown);
    m_saveAction->setEnabled(shown);
    const QString copyText = m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy image");
    m_copy->setText(copyText);
    m_copy->setAccessibleName(copyText);
    m_copy->setIcon(symbolIcon(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                               m_theme.palette().textMuted));
    m_error->setFullText(m_saveError.value_or(QString()));
    m_error->setVisible(m_saveError.has_value());
}

void MarkdownImageView::applyColors()
{
    const QColor muted = m_theme.palette().textMuted;
    for (QToolButton *button : {m_copy, m_save}) {
        QPalette colours = button->palette();
        colours.setColor(QPalette::ButtonText, muted);
        button->setPalette(colours);
    }
    m_save->setIcon(symbolIcon(QStringLiteral("square.and.arrow.down"), muted));
    refresh();
}

} // namespace qelt
