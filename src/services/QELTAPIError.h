#pragma once

#include "foundation/Error.h"

namespace qelt {

// The gateway client's failures, each with the text the user sees.
namespace QELTAPIError {

inline Error badStatus(int status, const QString &message)
{
    return Error{Error::Kind::BadStatus, QStringLiteral("Gateway error %1: %2").arg(status).arg(message), status};
}

inline Error decoding(const Error &decoderError)
{
    return Error{Error::Kind::Decoding, QStringLiteral("Decode error: ") + decoderError.text, 0};
}

inline Error stream(const QString &message)
{
    return Error{Error::Kind::Stream, message, 0};
}

inline Error invalidURL()
{
    return Error{Error::Kind::InvalidURL, QStringLiteral("Invalid gateway URL"), 0};
}

} // namespace QELTAPIError

} // namespace qelt
