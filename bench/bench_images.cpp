#include "BenchHarness.h"

#include "models/appstate/AppState.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// A finished reply with prose around one inline image of about 5 MB of
// base64, wrapped at 76 characters the way many encoders emit it.
QString replyWithLargeImage()
{
    QByteArray bytes(3'750'000, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    // A PNG's signature and header (1000 x 1000), so it is saved as a picture.
    static const char header[] = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x03\xe8\x00\x00\x03\xe8\x08\x02\x00\x00\x00";
    std::copy(header, header + sizeof header - 1, bytes.begin());
    const QByteArray base64 = bytes.toBase64();
    QString wrapped;
    wrapped.reserve(base64.size() + base64.size() / 76 + 1);
    for (qsizetype i = 0; i < base64.size(); i += 76)
        wrapped += QString::fromLatin1(base64.mid(i, 76)) + u'\n';
    const QString prose = QStringLiteral("Here is the poster you asked for, at full resolution. ").repeated(20);
    return prose + QStringLiteral("\n\n![Poster](data:image/png;base64,") + wrapped + QStringLiteral(")\n\n") + prose;
}

const qelt::bench::Register rewrite("images/rewrite-5mb", [] {
    const QString reply = replyWithLargeImage();
    QTemporaryDir root;
    int run = 0;
    qsizetype length = 0;
    // A fresh folder each run, so every run decodes, hashes and writes the file.
    const double ms = qelt::bench::medianMs(9, [&] {
        const QString folder = root.filePath(QString::number(run++));
        QDir().mkpath(folder);
        length += qelt::AppState::rewriteInlineImagesToFiles(reply, folder).size();
    });
    (void)length;
    return qelt::bench::report("rewrite of a reply with a 5 MB base64 image (file written)", ms, 200.0);
});

} // namespace
