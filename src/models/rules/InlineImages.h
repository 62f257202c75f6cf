#pragma once

#include <QString>

// Replies may carry images inline as Markdown images with base64 data URLs;
// these rules move them into files of their own.
namespace qelt::inlineimages {

// The file extension for an image subtype such as "jpeg" or "svg+xml";
// anything not recognised is saved as "png".
QString imageExtension(const QString &mimeSubtype);

// The text with every such image pointing at a file in `directory` instead
// ("img-" + 32 hex digits of the bytes' SHA-256 + extension), written once.
// An image that cannot be decoded or written keeps its data URL. The
// folder must exist.
QString rewriteToFiles(const QString &text, const QString &directory);

} // namespace qelt::inlineimages
