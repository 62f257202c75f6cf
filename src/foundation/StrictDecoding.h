#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// Decoders that fail instead of guessing, for text that may come from anywhere
// (model replies, downloads): Qt's own are laxer.
namespace qelt::strict {

// UTF-8 to text; none for any malformed sequence.
std::optional<QString> utf8(const QByteArray &bytes);

// Base64 that skips characters outside the alphabet (line breaks, spaces);
// none when what is left is not whole groups of four or an '=' sits anywhere
// but in the last two places.
std::optional<QByteArray> base64SkippingOthers(QStringView payload);

} // namespace qelt::strict
