#include "webdiagram/MermaidHTMLBuilder.h"

#include "theme/FixedColours.h"
#include "webdiagram/DiagramPageText.h"
#include "webdiagram/DiagramWebRoot.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace qelt::MermaidHTMLBuilder {

QString sourceLiteral(const QString &source)
{
    // The JSON writer takes no bare string: write a one-element array and
    // keep what lies between the brackets.
    QString json = QString::fromUtf8(QJsonDocument(QJsonArray{source}).toJson(QJsonDocument::Compact));
    json = json.mid(1, json.size() - 2);
    json.replace(u'/', QStringLiteral("\\/"));
    // "<!--" and "<script" change how the HTML parser looks for the end of
    // the script element.
    json.replace(u'<', QStringLiteral("\\u003c"));
    return json;
}

QString html(const QString &source, bool dark, const QString &nonce, const QUrl &webRoot)
{
    const QString background = fixedcolour::diagramPageBackground(dark).name();
    const QString text = fixedcolour::diagramPageText(dark).name();
    const QString library = webRoot.resolved(QUrl(QString::fromLatin1(kMermaidLibraryPath))).toString(QUrl::FullyEncoded);

    QString page = diagrampage::head(nonce);
    page += QStringLiteral(
                "<style>\n"
                "html, body { margin: 0; padding: 8px; background: %1; color: %2; "
                "font-family: -apple-system, BlinkMacSystemFont, sans-serif; overflow: hidden; }\n"
                "#wrap { width: 100%; display: flex; justify-content: center; }\n"
                "#wrap svg { max-width: 100%; height: auto; }\n"
                ".err { color: #c44; font: 12px/1.4 -apple-system, sans-serif; padding: 8px; white-space: pre-wrap; }\n"
                "</style>\n")
                .arg(background, text);
    page += QStringLiteral(
                "<script nonce=\"%1\">\n"
                "var current;\n"
                "function report(h, err) {\n"
                "  try {\n"
                "    var body = { height: h || 120 };\n"
                "    if (err !== undefined) body.error = err;\n"
                "    if (current !== undefined) body.serial = current;\n"
                "    window.qeltDiagram.postMessage(body);\n"
                "  } catch (e) {}\n"
                "}\n"
                "function fail(msg) {\n"
                "  var wrap = document.getElementById('wrap');\n"
                "  if (wrap) {\n"
                "    var block = document.createElement('div');\n"
                "    block.className = 'err';\n"
                "    block.textContent = msg;\n"
                "    wrap.replaceChildren(block);\n"
                "  }\n"
                "  report(80, msg);\n"
                "}\n"
                "window.addEventListener('error', function (event) {\n"
                "  if (event.target && event.target.id === 'mermaid-library')\n"
                "    fail('Could not load Mermaid library (network required).');\n"
                "}, true);\n"
                "</script>\n"
                "<script nonce=\"%1\" id=\"mermaid-library\" src=\"%2\"></script>\n")
                .arg(nonce, library.toHtmlEscaped());
    // Measured: the content's own bottom plus the bottom paddings, not the
    // document, which is never shorter than the view and so could not shrink.
    // The page draws one diagram at load and, through qeltRun, each next one
    // its helper gives it: the library is read once for many diagrams. Each
    // drawing starts from a page as built, with the library's settings reset,
    // and its reports carry its serial, so nothing of one reaches the next.
    page += QStringLiteral(
                "<script nonce=\"%1\">\n"
                "const SOURCE = %2;\n"
                "const LOOKS = {\n"
                "  dark: { theme: 'dark', background: '%3', text: '%4' },\n"
                "  light: { theme: 'default', background: '%5', text: '%6' }\n"
                "};\n"
                "let pageNodes = null;\n"
                "function measure() {\n"
                "  var wrap = document.getElementById('wrap');\n"
                "  var h = 0;\n"
                "  if (wrap) {\n"
                "    var box = wrap.getBoundingClientRect();\n"
                "    if (box.height > 0) {\n"
                "      h = box.bottom + window.scrollY\n"
                "        + parseFloat(getComputedStyle(document.body).paddingBottom)\n"
                "        + parseFloat(getComputedStyle(document.documentElement).paddingBottom);\n"
                "    }\n"
                "  }\n"
                "  return Math.ceil(h || 160);\n"
                "}\n"
                "function measureFor(serial) {\n"
                "  return function () { if (serial === current) report(measure()); };\n"
                "}\n"
                "function clearLeftovers() {\n"
                "  if (!pageNodes)\n"
                "    pageNodes = new Set([...document.documentElement.childNodes, ...document.head.childNodes,\n"
                "                         ...document.body.childNodes]);\n"
                "  for (const parent of [document.documentElement, document.head, document.body])\n"
                "    for (const node of Array.from(parent.childNodes))\n"
                "      if (!pageNodes.has(node) && node !== window.qeltFrameMark) node.remove();\n"
                "  const wrap = document.getElementById('wrap');\n"
                "  if (wrap) wrap.replaceChildren();\n"
                "}\n"
                "async function draw(source, serial, look) {\n"
                "  current = serial;\n"
                "  clearLeftovers();\n"
                "  for (const element of [document.documentElement, document.body]) {\n"
                "    element.style.background = look.background;\n"
                "    element.style.color = look.text;\n"
                "  }\n"
                "  if (typeof mermaid === 'undefined') { fail('Mermaid library did not load.'); return; }\n"
                "  try {\n"
                "    mermaid.initialize({ startOnLoad: false, theme: look.theme, securityLevel: 'strict',\n"
                "                         suppressErrorRendering: true,\n"
                "                         fontFamily: '-apple-system, BlinkMacSystemFont, sans-serif' });\n"
                "    const id = 'mmd-' + (serial === undefined ? '' : serial + '-') + Math.random().toString(36).slice(2);\n"
                "    const result = await mermaid.render(id, source);\n"
                "    if (serial !== current) return;\n"
                "    clearLeftovers();\n"
                "    document.getElementById('wrap').innerHTML = (result && result.svg) ? result.svg : result;\n"
                "    requestAnimationFrame(measureFor(serial));\n"
                "    setTimeout(measureFor(serial), 80);\n"
                "    setTimeout(measureFor(serial), 300);\n"
                "  } catch (e) {\n"
                "    if (serial !== current) return;\n"
                "    clearLeftovers();\n"
                "    fail('Mermaid render failed: ' + ((e && e.message) ? e.message : e));\n"
                "  }\n"
                "}\n"
                "function run() { draw(SOURCE, undefined, %7 ? LOOKS.dark : LOOKS.light); }\n"
                "Object.defineProperty(window, 'qeltRun', { value: function (source, serial, dark) {\n"
                "  draw(String(source), serial, dark ? LOOKS.dark : LOOKS.light);\n"
                "} });\n"
                "Object.defineProperty(window, 'qeltMeasure', { value: measure });\n"
                "if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);\n"
                "else run();\n"
                "</script>\n"
                "</head>\n<body><div id=\"wrap\"></div></body>\n</html>\n")
                .arg(nonce, sourceLiteral(source), fixedcolour::diagramPageBackground(true).name(),
                     fixedcolour::diagramPageText(true).name(), fixedcolour::diagramPageBackground(false).name(),
                     fixedcolour::diagramPageText(false).name(), dark ? QStringLiteral("true") : QStringLiteral("false"));
    return page;
}

} // namespace qelt::MermaidHTMLBuilder
