#pragma once

#include <QString>

namespace qelt::SVGHTMLBuilder {

// The page that shows the (already cleaned) SVG markup on a dark or light
// ground; only its own script, carrying `nonce`, may run.
QString html(const QString &source, bool dark, const QString &nonce);

} // namespace qelt::SVGHTMLBuilder
