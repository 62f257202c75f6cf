#pragma once

#include <QString>

// Shrinks transcript text before it is stored or sent: inline base64 images
// become placeholders and an over-long text is cut, keeping its cost footer.
namespace qelt::payload {

// Texts stored in the session cache and upserted to the gateway.
inline constexpr int kStorageLimit = 48000;
inline const QString kStorageMarker = QStringLiteral("\n\n…[truncated for storage]");
// Texts sent to the model as context.
inline constexpr int kContextLimit = 24000;
inline const QString kContextMarker = QStringLiteral("\n\n…[truncated for model context]");
// Marks a message whose image was left out.
inline const QString kPlaceholderWord = QStringLiteral("omitted-from-context");

// The cleaned text, at most `limit` characters (grapheme clusters) whenever
// the marker and footer fit; cleaning it again changes nothing.
QString sanitizeBulkyPayloads(const QString &text, int limit, const QString &marker);

} // namespace qelt::payload
