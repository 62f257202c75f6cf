#pragma once

#include <QString>
#include <QUrl>

namespace qelt::MermaidHTMLBuilder {

// The source as a JavaScript string literal that cannot end or disturb the
// script element holding it: JSON with "/" written "\/" and "<" as "\u003c".
QString sourceLiteral(const QString &source);

// The page that draws `source` with the library under `webRoot` (a folder
// URL), in dark or light colours; its scripts carry `nonce`.
QString html(const QString &source, bool dark, const QString &nonce, const QUrl &webRoot);

} // namespace qelt::MermaidHTMLBuilder
