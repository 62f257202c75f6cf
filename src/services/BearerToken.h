#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace qelt {

// Fills the buffer with secure random bytes; false when the source fails.
using RandomSource = std::function<bool(QByteArray &buffer)>;

// A new bearer token for a managed MCP server: 32 random bytes as unpadded
// base64url (43 characters); when the random source fails, two random UUIDs
// without dashes (64 upper-case hex digits).
QString generateBearerToken();
QString generateBearerToken(const RandomSource &random);

} // namespace qelt
