#include "views/desktop/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace qelt {

namespace {

const QString kPngType = QStringLiteral("image/png");

} // namespace

void DesktopClipboard::setText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

bool DesktopClipboard::setPngImage(const QByteArray &png)
{
    const QImage image = QImage::fromData(png, "PNG");
    if (image.isNull())
        return false;
    auto *data = new QMimeData;
    data->setImageData(image);
    data->setData(kPngType, png);
    QGuiApplication::clipboard()->setMimeData(data);
    return true;
}

QString DesktopClipboard::text() const
{
    return QGuiApplication::clipboard()->text();
}

QByteArray DesktopClipboard::pngImage() const
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data ? data->data(kPngType) : QByteArray();
}

} // namespace qelt
