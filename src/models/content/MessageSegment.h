#pragma once

#include <QString>

namespace qelt {

// One piece of a finished reply as it is shown: a run of text, an inline
// image, or a diagram of one of three kinds.
struct MessageSegment
{
    enum class Kind { text, image, mermaid, svg, ascii };

    Kind kind = Kind::text;
    QString text; // text, Mermaid source, cleaned SVG markup or the art
    QString url;  // image only: the link target as written
    QString alt;  // image only

    static MessageSegment textRun(QString text) { return {Kind::text, std::move(text), {}, {}}; }
    static MessageSegment image(QString url, QString alt) { return {Kind::image, {}, std::move(url), std::move(alt)}; }
    static MessageSegment mermaid(QString source) { return {Kind::mermaid, std::move(source), {}, {}}; }
    static MessageSegment svg(QString markup) { return {Kind::svg, std::move(markup), {}, {}}; }
    static MessageSegment ascii(QString art) { return {Kind::ascii, std::move(art), {}, {}}; }

    bool operator==(const MessageSegment &) const = default;
};

} // namespace qelt
