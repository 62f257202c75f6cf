#pragma once

#include <QString>
#include <QUrl>

class QWebEngineProfile;

namespace qelt {

// The diagram pages, and the script library they read, come through the
// scheme "qelt-web" rather than file:, so no page needs access to local
// files, and none has it: the scheme is not a local one. The renderer keeps what a custom scheme served in its memory cache,
// so each page after the first takes the 3.5 MB library from there instead
// of reading and decoding it again; local files are read afresh every time.
namespace webrootscheme {

inline constexpr char kScheme[] = "qelt-web";

// Registers the scheme; it takes effect only before the web engine starts.
void registerScheme();

// Serves the folders given to folderUrl() on `profile`, when the scheme is
// registered.
void install(QWebEngineProfile *profile);

// The address of `folder` (with a trailing slash) for a page: under the
// scheme, which from then on serves that folder's files, or the folder's
// file: URL when the scheme could not be registered.
QUrl folderUrl(const QString &folder);

// `folder` (as given to folderUrl()) is served no longer; a folder still
// in use by another page stays served for it.
void forget(const QString &folder);

// The file that `url` names inside a served folder; empty for anything else.
QString servedFile(const QUrl &url);

} // namespace webrootscheme

} // namespace qelt
