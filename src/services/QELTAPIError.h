#pragma once

#include "foundation/Error.h"
#include "foundation/ErrorText.h"
#include "foundation/SecretText.h"

#include <QUrl>

#include <algorithm>

namespace qelt {

// The gateway client's failures, each with the text the user sees. The
// gateway's own words may echo a request: a key in them never reaches a label.
namespace QELTAPIError {

// The gateway's words as an error text tells them: without keys, and cut.
// Only a head of a huge body is searched for keys; the cut keeps less.
inline QString gatewayWords(const QString &message)
{
    const qsizetype head = text::kErrorWordsLimit * 8;
    if (message.size() <= head)
        return text::boundedErrorText(text::withoutSecrets(message));
    // A key the head's end runs through is not found: what of it is in the
    // head goes too, and the cut is shown.
    QString words = text::withoutSecrets(message.left(head));
    words.chop(std::min(words.size(), text::longestSecretSpelling()));
    QString shown = text::boundedErrorText(words);
    if (shown == words)
        shown += QChar(0x2026);
    return shown;
}

inline Error badStatus(int status, const QString &message)
{
    return Error{Error::Kind::BadStatus,
                 QStringLiteral("Gateway error %1: %2").arg(status).arg(gatewayWords(message)), status};
}

inline Error decoding(const Error &decoderError)
{
    return Error{Error::Kind::Decoding, QStringLiteral("Decode error: ") + gatewayWords(decoderError.text), 0};
}

inline Error stream(const QString &message)
{
    return Error{Error::Kind::Stream, gatewayWords(message), 0};
}

inline Error invalidURL()
{
    return Error{Error::Kind::InvalidURL, QStringLiteral("Invalid gateway URL"), 0};
}

// The client stopped reading what the gateway sent (past one of its limits,
// or a redirect away from the gateway): resending would only repeat it.
inline Error refused(const QString &message)
{
    return Error{Error::Kind::Refused, text::withoutSecrets(message), 0};
}

// Whatever a request carries stays with the gateway.
inline Error redirectRefused(const QUrl &target)
{
    return refused(QStringLiteral("The gateway redirected the request to %1, another address; the redirect was refused.")
                       .arg(target.toDisplayString(QUrl::RemoveUserInfo)));
}

inline Error tooManyRedirects(int followed)
{
    return refused(QStringLiteral("The gateway redirected the request more than %1 times; it was stopped.").arg(followed));
}

} // namespace QELTAPIError

} // namespace qelt
