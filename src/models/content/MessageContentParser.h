#pragma once

#include "models/content/MessageSegment.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Splits a finished reply into what is shown: text runs, inline images and
// Mermaid, SVG and ASCII diagrams. Pure: the result depends on the text and,
// for links to ".svg" files, on what the reader answers.
namespace qelt::MessageContentParser {

// Answers with the text of an SVG link from what is already at hand; it must
// not block. Empty, or std::nullopt: nothing known, the link stays an image.
using SvgLinkReader = std::function<std::optional<QString>(const QUrl &url)>;

// The segments of `text` in text order; text runs are trimmed, never empty.
// Positions count UTF-16 units.
QList<MessageSegment> segments(const QString &text, const SvgLinkReader &readSvgLink = {});

// The pieces, for their own tests.

// A fenced block's segment by its info string ("lang") and body, or none
// when the block stays text.
std::optional<MessageSegment> classifyFence(QStringView lang, QStringView body);
// A block with no telling language: SVG, Mermaid, ASCII art or none.
std::optional<MessageSegment> autoDetect(QStringView body);
bool looksLikeASCIIArt(QStringView text);
// Script elements, event-handler attributes and "javascript:" taken out.
QString cleanSvg(QString markup);
// Whether an image link's target is a URL whose path ends in ".svg": one
// that `svgPayload` asks `readSvgLink` for.
bool isSvgLink(const QString &target);
// The SVG text an image link points to: a data URL decoded, any other
// target asked of `readSvgLink`.
std::optional<QString> svgPayload(const QString &target, const SvgLinkReader &readSvgLink);

} // namespace qelt::MessageContentParser
