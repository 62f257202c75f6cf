#pragma once

#include <QSet>
#include <QString>

namespace qelt {

// When the address of an image or drawing in a reply may be read. A reply is
// text a model wrote, and a model can be steered by what it read: reading a
// remote address on sight would send whatever the address carries to any
// host. Inline data and the generated-images folder are read at once; http(s)
// only once the person asks, and from then on for the rest of the run;
// anything else never.
class ReplyFetchPolicy
{
public:
    enum class When { now, onRequest, never };

    explicit ReplyFetchPolicy(QString generatedImagesDir) : m_root(std::move(generatedImagesDir)) {}

    // The rule alone, by the kind of URL; touches no disk.
    static When classify(const QString &urlString, const QString &generatedImagesDir);
    // The host to name to the person: no user info, no port; empty when the
    // text is no URL with a host.
    static QString shownHost(const QString &urlString);

    // The rule with what the person has asked for in this run.
    When when(const QString &urlString) const;
    // The person asked for this URL (any spelling of it); a URL that is not
    // read on request is left as it is.
    void allow(const QString &urlString);

private:
    QString m_root;
    QSet<QString> m_allowed;
};

} // namespace qelt
