#include "webdiagram/DiagramPageText.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <array>

namespace qelt::diagrampage {

QString contentSecurityPolicy(const QString &nonce)
{
    return QStringLiteral("default-src 'none'; script-src 'nonce-%1'; style-src 'unsafe-inline'; "
                          "img-src data:; font-src data:")
        .arg(nonce);
}

QString head(const QString &nonce)
{
    return QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta http-equiv=\"Content-Security-Policy\" content=\"%1\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n")
        .arg(contentSecurityPolicy(nonce));
}

QString newNonce()
{
    std::array<quint32, 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words)).toBase64());
}

} // namespace qelt::diagrampage
