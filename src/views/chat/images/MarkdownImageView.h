#pragma once

#include "theme/Spacing.h"

#include <QCoroTask>
#include <QImage>
#include <QWidget>

#include <optional>

class QAction;
class QToolButton;

namespace qelt {

class Clipboard;
class ElidedLabel;
class FileDialogs;
class ImageLoader;
class LoadOnRequestRow;
class RoundedImage;
class ThemeStore;
class TranscriptText;

// What an image in a reply reads and writes through; any may be null (no
// image loads, Copy or Save does nothing).
struct MessageImageServices
{
    ImageLoader *loader = nullptr;
    Clipboard *clipboard = nullptr;
    FileDialogs *fileDialogs = nullptr;
};

// One image a reply references: the image at most 480 px wide with a button
// row (Copy, Save and the last save error) under it; while it loads, or when
// it cannot be read or decoded, only its caption. An image on another host is
// not read until the person presses "Load image" in the row standing in for
// it (for an ".svg" link, "Load drawing").
class MarkdownImageView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kRowSpacing = spacing::kRow;
    static constexpr int kButtonSpacing = spacing::kCard;
    static constexpr int kCopiedResetMs = 1200;

    MarkdownImageView(const ThemeStore &theme, const MessageImageServices &services, const QString &urlString,
                      const QString &alt, QWidget *parent = nullptr);

    QString urlString() const { return m_urlString; }
    QString alt() const { return m_alt; }
    // Loads again when the URL differs.
    void setUrlString(const QString &urlString);

    bool hasImage() const { return !m_image.isNull(); }
    const QImage &image() const { return m_image; }
    const std::optional<QByteArray> &imageData() const { return m_imageData; }
    QString fileExtension() const { return m_fileExtension; }
    bool isCopied() const { return m_copied; }
    const std::optional<QString> &saveError() const { return m_saveError; }
    // True once the current URL's read and decoding have ended.
    bool isSettled() const { return m_settled; }
    // The URL waits for the person to ask for it.
    bool isAwaitingRequest() const { return m_awaitingRequest; }
    // The person's "Load image": the URL is read from now on, in every view;
    // nothing for a URL that is not read on request.
    void loadOnRequest();

    // The bytes to save: the loaded ones, else the image as PNG; none
    // without an image.
    std::optional<QByteArray> exportData() const;
    void copyImage();
    QCoro::Task<> saveImage();

    TranscriptText *caption() const { return m_caption; }
    LoadOnRequestRow *requestRow() const { return m_requestRow; }
    RoundedImage *imageView() const { return m_imageView; }
    QToolButton *copyButton() const { return m_copy; }
    QToolButton *saveButton() const { return m_save; }
    ElidedLabel *errorLabel() const { return m_error; }
    QAction *copyAction() const { return m_copyAction; }
    QAction *saveAction() const { return m_saveAction; }

signals:
    // The current URL's load ended, with an image or without.
    void settled();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void load();
    void apply(const std::optional<QByteArray> &bytes, const QImage &image);
    void keepBytes(const std::optional<QByteArray> &bytes);
    void refresh();
    void applyColors();

    const ThemeStore &m_theme;
    MessageImageServices m_services;
    QString m_urlString;
    QString m_alt;
    QImage m_image;
    std::optional<QByteArray> m_imageData;
    QString m_fileExtension = QStringLiteral("png");
    bool m_copied = false;
    std::optional<QString> m_saveError;
    bool m_loadStarted = false;
    bool m_awaitingRequest = false;
    bool m_settled = false;
    bool m_saving = false;
    quint64 m_generation = 0;

    TranscriptText *m_caption;
    LoadOnRequestRow *m_requestRow;
    RoundedImage *m_imageView;
    QWidget *m_buttonRow;
    QToolButton *m_copy;
    QToolButton *m_save;
    ElidedLabel *m_error;
    QAction *m_copyAction;
    QAction *m_saveAction;
};

} // namespace qelt
