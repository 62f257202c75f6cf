#pragma once

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>

// Replies may carry images inline as Markdown images with base64 data URLs;
// these rules move them into files of their own.
namespace qelt::inlineimages {

// The file extension for an image subtype such as "jpeg" or "svg+xml";
// anything not recognised is saved as "png".
QString imageExtension(const QString &mimeSubtype);

// Pictures that took a decoder helper to one of its limits, by the digest
// of their bytes: not read again. Shared by worker threads.
class SpentPictures
{
public:
    bool contains(const QByteArray &digest) const;
    void insert(const QByteArray &digest);

private:
    mutable QMutex m_lock;
    QSet<QByteArray> m_digests;
};

// What one reply may leave in the folder: distinct pictures and their bytes.
struct Limits
{
    int maxImages = 20;
    qint64 maxBytes = 32'000'000;
    // Whether a decoder helper must read a picture before it is saved; off
    // where nothing may wait on a helper (quitting): the header still must fit.
    bool decodeCheck = true;
    // The helpers' time for all of one reply's pictures: those not read
    // by then keep their data URLs.
    std::chrono::milliseconds decodeBudget{30'000};
    // Where pictures that took a helper to a limit are remembered (none: not at all).
    std::shared_ptr<SpentPictures> spent;
};

// The text with every such image pointing at a file in `directory` instead
// ("img-" + 32 hex digits of the bytes' SHA-256 + extension), written once.
// An image whose bytes are no picture of the format its URL names, or that
// cannot be written, keeps its data URL; pictures past the limits become
// placeholders and a note at the end says how many. The folder must exist.
// Equal pictures are read by a helper once; a picture that took a helper to
// one of its limits (remembered in `limits.spent`) is not read again, and
// keeps its data URL.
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
