#include "services/BearerToken.h"

#include <QUuid>

#include <sys/random.h>

namespace qelt {

namespace {

bool systemRandom(QByteArray &buffer)
{
    // getrandom() hands out at most 256 bytes in one call without a short read.
    return getrandom(buffer.data(), size_t(buffer.size()), 0) == buffer.size();
}

} // namespace

QString generateBearerToken()
{
    return generateBearerToken(systemRandom);
}

QString generateBearerToken(const RandomSource &random)
{
    QByteArray bytes(32, '\0');
    if (random(bytes))
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    QString fallback;
    for (int i = 0; i < 2; ++i)
        fallback += QUuid::createUuid().toString(QUuid::WithoutBraces).remove(u'-').toUpper();
    return fallback;
}

} // namespace qelt
