#include "views/chat/diagrams/MermaidHTMLBuilder.h"

#include "theme/FixedColours.h"
#include "views/chat/diagrams/DiagramPageText.h"
#include "views/chat/diagrams/DiagramWebRoot.h"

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
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("default");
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
                "function report(h, err) {\n"
                "  try {\n"
                "    var body = { height: h || 120 };\n"
                "    if (err !== undefined) body.error = err;\n"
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
    page += QStringLiteral(
                "<script nonce=\"%1\">\n"
                "const SOURCE = %2;\n"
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
                "  report(Math.ceil(h || 160));\n"
                "}\n"
                "async function run() {\n"
                "  if (typeof mermaid === 'undefined') { fail('Mermaid library did not load.'); return; }\n"
                "  try {\n"
                "    mermaid.initialize({ startOnLoad: false, theme: '%3', securityLevel: 'strict',\n"
                "                         fontFamily: '-apple-system, BlinkMacSystemFont, sans-serif' });\n"
                "    const id = 'mmd-' + Math.random().toString(36).slice(2);\n"
                "    const result = await mermaid.render(id, SOURCE);\n"
                "    document.getElementById('wrap').innerHTML = (result && result.svg) ? result.svg : result;\n"
                "    requestAnimationFrame(measure);\n"
                "    setTimeout(measure, 80);\n"
                "    setTimeout(measure, 300);\n"
                "  } catch (e) {\n"
                "    fail('Mermaid render failed: ' + ((e && e.message) ? e.message : e));\n"
                "  }\n"
                "}\n"
                "if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);\n"
                "else run();\n"
                "</script>\n"
                "</head>\n<body><div id=\"wrap\"></div></body>\n</html>\n")
                .arg(nonce, sourceLiteral(source), theme);
    return page;
}

} // namespace qelt::MermaidHTMLBuilder
