#pragma once

#include "foundation/Error.h"
#include "foundation/SecretText.h"

namespace qelt {

// The gateway client's failures, each with the text the user sees. The
// gateway's own words may echo a request: a key in them never reaches a label.
namespace QELTAPIError {

inline Error badStatus(int status, const QString &message)
{
    return Error{Error::Kind::BadStatus,
                 QStringLiteral("Gateway error %1: %2").arg(status).arg(text::withoutSecrets(message)), status};
}

inline Error decoding(const Error &decoderError)
{
    return Error{Error::Kind::Decoding, QStringLiteral("Decode error: ") + decoderError.text, 0};
}

inline Error stream(const QString &message)
{
    return Error{Error::Kind::Stream, text::withoutSecrets(message), 0};
}

inline Error invalidURL()
{
    return Error{Error::Kind::InvalidURL, QStringLiteral("Invalid gateway URL"), 0};
}

} // namespace QELTAPIError

} // namespace qelt
