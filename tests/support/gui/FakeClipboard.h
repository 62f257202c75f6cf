#pragma once

#include "views/desktop/Clipboard.h"

#include <QList>
#include <QStringList>

namespace qelt::test {

// A clipboard of its own that records every write; the desktop's is never touched.
class FakeClipboard final : public Clipboard
{
public:
    void setText(const QString &text) override;
    bool setPngImage(const QByteArray &png) override;
    QString text() const override { return m_text; }
    QByteArray pngImage() const override { return m_png; }

    QStringList textWrites;
    // Every image asked for, decodable or not.
    QList<QByteArray> imageWrites;

private:
    QString m_text;
    QByteArray m_png;
};

} // namespace qelt::test
