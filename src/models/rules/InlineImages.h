#pragma once

#include <QSet>
#include <QString>

// Replies may carry images inline as Markdown images with base64 data URLs;
// these rules move them into files of their own.
namespace qelt::inlineimages {

// The file extension for an image subtype such as "jpeg" or "svg+xml";
// anything not recognised is saved as "png".
QString imageExtension(const QString &mimeSubtype);

// What one reply may leave in the folder: distinct pictures and their bytes.
struct Limits
{
    int maxImages = 20;
    qint64 maxBytes = 32'000'000;
    // Whether a decoder helper must read a picture before it is saved; off
    // where nothing may wait on a helper (quitting): the header still must fit.
    bool decodeCheck = true;
};

// The text with every such image pointing at a file in `directory` instead
// ("img-" + 32 hex digits of the bytes' SHA-256 + extension), written once.
// An image whose bytes are no picture of the format its URL names, or that
// cannot be written, keeps its data URL; pictures past the limits become
// placeholders and a note at the end says how many. The folder must exist.
// Slow for a large reply: meant for a worker thread.
QString rewriteToFiles(const QString &text, const QString &directory, const Limits &limits = {});

// Whether a file name is one rewriteToFiles gives.
bool isGeneratedImageName(const QString &name);

// The names of generated pictures the text mentions.
QSet<QString> linkedImageNames(const QString &text);

// Removes from `directory` the regular files of `names` named as
// rewriteToFiles names them; nothing else there is touched.
void removeGeneratedImages(const QString &directory, const QSet<QString> &names);

} // namespace qelt::inlineimages
