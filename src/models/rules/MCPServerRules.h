#pragma once

#include "models/MCPServerConfig.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// What a server of the MCP list shows, decided from the server alone.
namespace qelt::mcp {

// The word beside a server's name; first match wins: deferred, managed,
// any other preset, none.
enum class Badge { none, soon, managed, preset };
Badge badge(const MCPServerConfig &server);

// The status pill, from the last check; unchecked servers say whether
// they are ready.
enum class Pill { ready, notReady, ok, failed, deferred };
Pill statusPill(const MCPServerConfig &server);

enum class Tone { neutral, success, failure };
Tone tone(Pill pill);

// Which of the two managed servers; none for any other. "codescan-local"
// is the Code-Scan server, every other managed id the Nmap one.
enum class Managed { nmap, codeScan };
std::optional<Managed> managed(const MCPServerConfig &server);

// The key field's placeholder; the header name as stored, "header" when none.
QString keyPlaceholder(const MCPServerConfig &server);

// The link a documentation URL opens: only http and https with a host. The
// list is stored and hand-editable, and the desktop would hand any other
// scheme to some program.
std::optional<QUrl> docsLink(const std::optional<QString> &docsURL);

struct Counts
{
    qsizetype ready = 0;
    qsizetype enabled = 0; // deferred ones included
    bool operator==(const Counts &) const = default;
};
Counts counts(const QList<MCPServerConfig> &servers);

} // namespace qelt::mcp
