#pragma once

class QWebEngineProfile;

namespace qelt {

// The one off-the-record profile every diagram page shares: it may read
// local files (the library) and nothing remote, and carries the script that
// gives pages their "qeltDiagram" handler.
QWebEngineProfile *diagramProfile();

} // namespace qelt
