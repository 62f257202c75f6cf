#include "support/gui/FakeClipboard.h"

#include <QImage>

namespace qelt::test {

void FakeClipboard::setText(const QString &text)
{
    textWrites.append(text);
    m_text = text;
    m_png.clear();
}

bool FakeClipboard::setPngImage(const QByteArray &png)
{
    imageWrites.append(png);
    if (QImage::fromData(png, "PNG").isNull())
        return false;
    m_png = png;
    m_text.clear();
    return true;
}

} // namespace qelt::test
