#include "foundation/StrictDecoding.h"

#include <QStringDecoder>

namespace qelt::strict {

namespace {

bool inBase64Alphabet(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+'
        || c == u'/' || c == u'=';
}

} // namespace

std::optional<QString> utf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QByteArray> base64SkippingOthers(QStringView payload)
{
    QByteArray kept;
    kept.reserve(payload.size());
    for (const QChar c : payload) {
        if (inBase64Alphabet(c.unicode()))
            kept.append(char(c.unicode()));
    }
    if (kept.size() % 4 != 0)
        return std::nullopt;
    const qsizetype firstPad = kept.indexOf('=');
    if (firstPad >= 0) {
        if (firstPad < kept.size() - 2)
            return std::nullopt;
        for (qsizetype i = firstPad; i < kept.size(); ++i) {
            if (kept[i] != '=')
                return std::nullopt;
        }
    }
    auto decoded = QByteArray::fromBase64Encoding(kept, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

} // namespace qelt::strict
