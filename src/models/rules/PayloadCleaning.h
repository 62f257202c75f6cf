#pragma once

#include <QString>

#include <optional>

// Shrinks transcript text before it is stored or sent: inline base64 images
// become placeholders and an over-long text is cut, keeping its cost footer.
namespace qelt::payload {

// Ends a text cut to the gateway's per-message limit for its session store.
inline const QString kStorageMarker = QStringLiteral("\n\n…[truncated for storage]");
// Texts sent to the model as context.
inline constexpr int kContextLimit = 24000;
inline const QString kContextMarker = QStringLiteral("\n\n…[truncated for model context]");
// Marks a message whose image was left out.
inline const QString kPlaceholderWord = QStringLiteral("omitted-from-context");

// The cleaned text, at most `limit` characters (grapheme clusters) whenever
// the marker and footer fit; cleaning it again changes nothing.
QString sanitizeBulkyPayloads(const QString &text, int limit, const QString &marker);

// The text as the session cache keeps it: inline base64 images become
// placeholders, the text itself is never cut. Shares the text when nothing
// changes.
QString storageForm(const QString &text);
// Whether the storage form loses something of the text (an image).
bool storageFormIsLossy(const QString &text);
// Whether the text is a storage form that lost an image: it holds the placeholder.
bool holdsPlaceholder(const QString &text);
// The text as the gateway's session store gets it: the storage form, cut to
// the per-message limit the gateway reported (none: not cut).
struct Upload
{
    QString text;
    bool cut = false; // the limit shortened it
};
Upload uploadForm(const QString &text, std::optional<int> gatewayMessageLimit);

} // namespace qelt::payload
