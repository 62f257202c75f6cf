#pragma once

#include "foundation/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace qelt::AppUpdateService {

// The newest published release, as far as the updater needs it.
struct LatestRelease
{
    QString tag;                 // "tag_name" as published
    QString version;             // the tag with every "v" and "V" trimmed from both ends
    QUrl archiveURL;             // "browser_download_url" of the chosen asset
    QString archiveName;         // "name" of the chosen asset, as published
    std::optional<QUrl> htmlURL; // "html_url" when present and parseable
    // The chosen asset's "digest" when the feed gives one ("sha256:<hex>" on
    // GitHub). A value that is not text is kept as "", which never verifies.
    std::optional<QString> digest;
    // The chosen asset's "size" in bytes, when the feed gives a whole positive number.
    std::optional<qint64> size;

    bool operator==(const LatestRelease &) const = default;

    // Reads the body of GitHub's latest-release answer and picks the first
    // asset built for `architecture`. Fails with noRelease or noArchive.
    static Result<LatestRelease> fromFeed(const QByteArray &body, const QString &architecture);
};

// The tag with every "v" and "V" trimmed from both ends.
QString versionFromTag(const QString &tag);

// "qelt-" … "-linux-<architecture>.tar.gz", compared in lower case.
bool isArchiveName(const QString &name, const QString &architecture);

// A name that can only be a file directly inside the staging folder.
bool isSafeFileName(const QString &name);

// https to any host; http only to this machine (127.0.0.0/8, localhost, ::1).
bool isAllowedArchiveURL(const QUrl &url);

// The lower-case hex of a "sha256:" + 64 hex digits digest, in either case;
// none for any other form.
std::optional<QByteArray> sha256FromDigest(const QString &digest);

enum class Ordering {
    ascending,  // the first version is older
    same,
    descending, // the first version is newer
};

// "v1.10.0-beta.2" gives 1, 10, 0: the text before the first "-", split at
// ".", each segment read from its digits (0 when it has none or too many).
QList<qint64> parseVersion(const QString &text);

// Missing components count 0, so "1.2" and "1.2.0" are the same.
Ordering compareVersions(const QString &first, const QString &second);

} // namespace qelt::AppUpdateService
