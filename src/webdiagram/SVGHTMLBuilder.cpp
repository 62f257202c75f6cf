#include "webdiagram/SVGHTMLBuilder.h"

#include "theme/FixedColours.h"
#include "webdiagram/DiagramPageText.h"
#include "webdiagram/MermaidHTMLBuilder.h"

namespace qelt::SVGHTMLBuilder {

QString html(const QString &source, bool dark, const QString &nonce)
{
    QString page = diagrampage::head(nonce);
    page += QStringLiteral("<style>\n"
                           "html, body { margin: 0; padding: 8px; background: %1; overflow: hidden; }\n"
                           "</style>\n</head>\n<body>")
                .arg(fixedcolour::diagramPageBackground(dark).name());
    // The drawing is placed through the DOM, parsed apart from the page: an
    // element it leaves open (a <style>, a comment, a <textarea>) swallows
    // the rest of the drawing, never this script. A template runs nothing.
    // It lives in a shadow root, so its own styles (":root", "html", "*",
    // written for a drawing that stands alone) reach neither the page nor
    // the helper's frame mark.
    // The drawing's own extent (everything before this script) plus the
    // bottom paddings, so the view can shrink as well as grow.
    page += QStringLiteral(
                "<script nonce=\"%1\">\n"
                "(function () {\n"
                "  var self = document.currentScript;\n"
                "  var holder = document.createElement('template');\n"
                "  holder.innerHTML = %2;\n"
                "  var host = document.createElement('div');\n"
                "  var root = host.attachShadow({ mode: 'closed' });\n"
                "  var fit = document.createElement('style');\n"
                "  fit.textContent = 'svg { max-width: 100%; height: auto; display: block; margin: 0 auto; }';\n"
                "  root.append(fit, holder.content);\n"
                "  self.before(host);\n"
                "  function measure() {\n"
                "    var range = document.createRange();\n"
                "    range.setStart(document.body, 0);\n"
                "    range.setEndBefore(self);\n"
                "    var box = range.getBoundingClientRect();\n"
                "    var h = 0;\n"
                "    if (box.height > 0) {\n"
                "      h = box.bottom + window.scrollY\n"
                "        + parseFloat(getComputedStyle(document.body).paddingBottom)\n"
                "        + parseFloat(getComputedStyle(document.documentElement).paddingBottom);\n"
                "    }\n"
                "    return Math.ceil(h || 120);\n"
                "  }\n"
                "  function report() {\n"
                "    if (window.qeltDiagram) window.qeltDiagram.postMessage({ height: measure() });\n"
                "  }\n"
                "  Object.defineProperty(window, 'qeltMeasure', { value: measure });\n"
                "  report();\n"
                "  requestAnimationFrame(report);\n"
                "  setTimeout(report, 50);\n"
                "  setTimeout(report, 250);\n"
                "})();\n"
                "</script>\n</body>\n</html>\n")
                .arg(nonce, MermaidHTMLBuilder::sourceLiteral(source));
    return page;
}

} // namespace qelt::SVGHTMLBuilder
