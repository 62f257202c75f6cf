#pragma once

#include <QByteArray>
#include <QString>

namespace qelt {

// The desktop's clipboard, as the copy buttons use it.
class Clipboard
{
public:
    virtual ~Clipboard() = default;

    virtual void setText(const QString &text) = 0;
    // Puts the image there both as its PNG bytes ("image/png") and as an
    // image, for programs that take either. False, with the clipboard left
    // alone, when the bytes are no image.
    virtual bool setPngImage(const QByteArray &png) = 0;

    virtual QString text() const = 0;
    // The "image/png" bytes on the clipboard; empty when there are none.
    virtual QByteArray pngImage() const = 0;
};

// QGuiApplication::clipboard().
class DesktopClipboard final : public Clipboard
{
public:
    void setText(const QString &text) override;
    bool setPngImage(const QByteArray &png) override;
    QString text() const override;
    QByteArray pngImage() const override;
};

} // namespace qelt
